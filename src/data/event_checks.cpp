/*
 * Collects what a BY group's censoring variable takes on as the observations go by, then judges
 * from it whether the group can be fitted. The note function is called once per observation and
 * updates a CensorValuesSeen; the check reads that record afterwards together with the group's
 * event total. The helpers turn values and the variable's name into message arguments.
 */
#include "data/event_checks.h"

#include <algorithm>
#include <cstdio>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "data/data_pass.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {

// Exact comparison of doubles, without tolerance. With an empty list both ends coincide, so the
// result is false and a nonmissing value counts as an event value.
bool is_censoring_value(const ProcContext* ctx, double value) {
    return std::find(ctx->model.censoringValues, ctx->model.censoringValues + ctx->model.censoringValueCount, value) !=
           ctx->model.censoringValues + ctx->model.censoringValueCount;
}

// Numbers as "%g" texts between the separator; "..." after kShown of
// them when there are more.
std::string listed(const double* values, std::size_t count, const char* separator, std::size_t shown) {
    std::string text;
    for (std::size_t i = 0; i < std::min(count, shown); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", values[i]);
        text += (i == 0 ? "" : separator);
        text += number;
    }
    if (count > shown) text += std::string(separator) + "...";
    return text;
}

// Dereferences censorVariable itself, so callers must first know it is not null; only its
// descriptor may be null, which gives length 0 here and an empty name below.
MsgArg censor_name_length(const ProcContext* ctx) {
    const VariableDescriptor* d = ctx->levelBlock.censorVariable->variable;
    return MsgArg(static_cast<std::int32_t>(d != nullptr ? d->nameLength : 0));
}

MsgArg censor_name(const ProcContext* ctx) {
    const VariableDescriptor* d = ctx->levelBlock.censorVariable->variable;
    return d != nullptr ? MsgArg(d->name, d->nameLength) : MsgArg("");
}

}  // namespace

void note_censor_value(const ProcContext* ctx, CensorValuesSeen& seen, double value) {
    if (is_missing(value)) return;
    if (is_censoring_value(ctx, value)) seen.censoringValueSeen = true;
    else seen.eventValueSeen = true;
    if (ctx->model.competingRisks && value == ctx->model.eventCode) seen.eventCodeSeen = true;
    std::vector<double>& v = seen.smallest;
    const auto at = std::lower_bound(v.begin(), v.end(), value);
    // Once kShown + 1 = 11 values are held, a larger one changes nothing. With 1 to 11 held, 12 is
    // dropped, while 0 goes in front and 11 is popped below.
    if ((at != v.end() && *at == value) || (v.size() > CensorValuesSeen::kShown && at == v.end())) return;
    v.insert(at, value);
    if (v.size() > CensorValuesSeen::kShown + 1) v.pop_back();
}

bool check_group_events(ProcContext* ctx, const CensorValuesSeen& seen) {
    const bool censoring = ctx->model.censorGiven && ctx->model.censoringValueCount > 0 && ctx->levelBlock.censorVariable != nullptr;
    const std::string found = listed(seen.smallest.data(), seen.smallest.size(), ", ", CensorValuesSeen::kShown);
    // A variable of one value throughout is a group of events only; two or
    // more values none of which censors look like a mistaken code.
    if (censoring && !seen.censoringValueSeen && seen.smallest.size() >= 2) {
        std::string values(1, '(');
        // Passing the count as the limit too lists every value without "...": codes 0 and 2 give
        // "(0 2)".
        values += listed(ctx->model.censoringValues, static_cast<std::size_t>(ctx->model.censoringValueCount), " ",
                         static_cast<std::size_t>(ctx->model.censoringValueCount));
        values += ')';
        xpmlog(ctx->model.competingRisks ? msg::kNoCensoringValueCompeting : msg::kNoCensoringValue,
               {MsgArg(values.c_str()), censor_name_length(ctx), censor_name(ctx), MsgArg(found.c_str())});
        raise_return_code(ctx, kExitWarning);
    }
    // A group with events stays fit even when the warning above was issued.
    if (ctx->data.groupEventTotal > 0.0) return true;
    if (censoring && !seen.eventValueSeen)
        xpmlog(msg::kAllCensored,
               {censor_name_length(ctx), censor_name(ctx), MsgArg(found.c_str())});
    else if (censoring && ctx->model.competingRisks && !seen.eventCodeSeen)
        xpmlog(msg::kEventCodeNotFound,
               {MsgArg(ctx->model.eventCode), censor_name_length(ctx), censor_name(ctx), MsgArg(found.c_str())});
    else
        xpmlog(msg::kNoEventLeft);
    raise_return_code(ctx, kExitGroupUnfit);
    return false;
}

}  // namespace tavro
