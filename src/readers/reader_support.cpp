// Checks that the option readers share.
#include "readers/reader_support.h"

#include <cstdio>
#include <limits>

#include "host/status.h"
#include "host/services.h"

namespace tavro {

void refuse_step(ProcContext* ctx, std::int32_t code) {
    // The code is raised first because the exit below takes its value from ctx->returnCode.
    raise_return_code(ctx, code);
    stop_after_purging(ctx, ctx->returnCode);
}

void refuse_step(ProcContext* ctx, std::int32_t code, Message message, std::initializer_list<MsgArg> args) {
    // Logging has to come first, since the call below does not return.
    xpmlog(message, args);
    refuse_step(ctx, code);
}

std::string range_text(const OptionRange& range) {
    char text[128];
    const bool bounded = range.high < std::numeric_limits<double>::infinity();
    // An infinite upper end is left out of the text, so only the lower bound is named.
    if (!bounded) {
        std::snprintf(text, sizeof text, "%s %.17g", range.lowOpen ? "above" : "at least", range.low);
    } else if (range.lowOpen || range.highOpen) {
        std::snprintf(text, sizeof text, "%s %.17g and %s %.17g", range.lowOpen ? "above" : "at least", range.low,
                      range.highOpen ? "below" : "at most", range.high);
    } else {
        // With 17 significant digits a bound such as 2147483647 is printed in full, not rounded to
        // an exponent form.
        std::snprintf(text, sizeof text, "from %.17g to %.17g", range.low, range.high);
    }
    return text;
}

bool in_range(const OptionRange& range, double value) {
    // A NaN fails the comparisons at both ends, so it lies outside every range.
    const bool aboveLow = range.lowOpen ? value > range.low : value >= range.low;
    const bool belowHigh = range.highOpen ? value < range.high : value <= range.high;
    return aboveLow && belowHigh;
}

void reject_option_value(ProcContext* ctx, const char* option, double value, const char* statement, const char* rule) {
    refuse_step(ctx, kExitFatalUser, msg::kOptionValueInvalid, {MsgArg(option), MsgArg(value), MsgArg(statement), MsgArg(rule)});
}

void require_in_range(ProcContext* ctx, const StatementNode* node, const char* statement, const OptionRange& range) {
    // An absent option passes unchecked; a default that the caller substitutes is not tested here.
    if (!slot_present(node, range.slot)) return;
    const double v = slot_number(node, range.slot, range.low);
    // The temporary string from range_text lives until the full call ends, so its c_str stays
    // valid while the message is logged.
    if (!in_range(range, v)) reject_option_value(ctx, range.option, v, statement, range_text(range).c_str());
}

void require_positive(ProcContext* ctx, const StatementNode* node, int slot, const char* option, const char* statement,
                      bool allowZero) {
    require_in_range(ctx, node, statement,
                     OptionRange{slot, option, 0.0, std::numeric_limits<double>::infinity(), !allowZero, false});
}

void floor_alpha(double* alpha, const char* statement) {
    // The 1e-12 margin lets a value that misses 0.0001 by rounding alone pass unchanged and
    // without a note.
    if (!(*alpha < kAlphaLowest - 1e-12)) return;
    // The note is logged before the value is overwritten, so it shows the alpha that was given.
    xpmlog(msg::kStatementAlphaBelowLowest, {MsgArg(*alpha), MsgArg(statement)});
    *alpha = kAlphaLowest;
}

void clamp_alpha(ProcContext* ctx, double* alpha) {
    // An alpha of 0.99995 becomes 0.9999 in the caller's variable. The second test then fails, so
    // at most one message is logged.
    if (*alpha > kAlphaHighest + 1e-12) {
        *alpha = kAlphaHighest;
        xpmlog(msg::kAlphaAboveHighest);
        raise_return_code(ctx, kExitWarning);
    }
    if (*alpha < kAlphaLowest - 1e-12) {
        *alpha = kAlphaLowest;
        xpmlog(msg::kAlphaBelowLowest);
        raise_return_code(ctx, kExitWarning);
    }
}

}  // namespace tavro
