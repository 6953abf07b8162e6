/*
 * Derives from the context the row layouts and the row count of a stratum, going through the same
 * plan functions as the builder so that offsets and counts match what it writes.
 */
#include "data/risk_rows.h"

#include "common/proc_context.h"
#include "common/records.h"
#include "data/risk_set_builder.h"

namespace tavro {

RiskRowLayout context_risk_row_layout(const ProcContext* ctx) {
    const bool times = rows_stored_once(ctx);
    return risk_row_layout(times, ctx->requests.freqPresent, ctx->requests.weightPresent, ctx->model.offsetPresent,
                           ctx->requests.frailty != nullptr, ctx->design.parameterCount);
}

RiskRowLayout stored_risk_row_layout(const ProcContext* ctx) {
    if (ctx->program.programStatements != StatementRuns::RerunStored) return context_risk_row_layout(ctx);
    const bool times = ctx->model.responseForm != ResponseForm::Time;
    // The trailing block is covariateDoubles wide, not parameterCount; with times and FREQ alone
    // it starts at 4, after stop, start, tieCode and frequency.
    return risk_row_layout(times, ctx->requests.freqPresent, ctx->requests.weightPresent, ctx->model.offsetPresent,
                           ctx->requests.frailty != nullptr, ctx->data.covariateDoubles);
}

std::int64_t stratum_risk_rows(const ProcContext* ctx, const StratumRecord* s) {
    const bool expanded = risk_row_plan(ctx).write() == RiskRowWrite::PerEventTime;
    return expanded ? s->riskSetRowCount : s->observationsUsed;
}

}  // namespace tavro
