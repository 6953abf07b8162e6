// Checks that the option readers share.
#include "driver/reader_support.h"

#include "host/status.h"
#include "driver/messages.h"
#include "host/services.h"

namespace tavro {

// The purge has to come first, because xexit does not return.
void stop_after_purging(ProcContext* ctx, std::int32_t code) {
    cmppurg(&ctx->host.compilerWorkspace);
    xexit(code, 0);
}

void reject_option_value(ProcContext* ctx, const char* option, double value, const char* rule) {
    xpmlog(kProcMessageSet, msg::kOptionValueInvalid, {MsgArg(option), MsgArg(value), MsgArg(rule)});
    raise_return_code(ctx, kExitFatalUser);
    stop_after_purging(ctx, kExitFatalUser);
}

// An option that was not given passes. A NaN fails both comparisons and is rejected, and so is 0
// unless allowZero is set. A caller that gets control back can rely on the value.
void require_positive(ProcContext* ctx, const StatementNode* node, int slot, const char* option, bool allowZero) {
    if (!slot_present(node, slot)) return;
    const double v = slot_number(node, slot, 1.0);
    if (allowZero ? v >= 0 : v > 0) return;
    reject_option_value(ctx, option, v, allowZero ? "zero or more" : "positive");
}

}  // namespace tavro
