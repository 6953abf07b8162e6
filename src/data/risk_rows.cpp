#include "data/risk_rows.h"

#include "common/proc_context.h"
#include "common/records.h"
#include "data/risk_set_builder.h"

namespace tavro {

RiskRowLayout context_risk_row_layout(const ProcContext* ctx) {
    const bool times = ctx->multipass != 0 && ctx->responseForm != ResponseForm::Time;
    return risk_row_layout(times, ctx->freqPresent != 0, ctx->weightPresent != 0, ctx->offsetPresent != 0,
                           ctx->frailty != nullptr, ctx->parameterCount);
}

RiskRowLayout stored_risk_row_layout(const ProcContext* ctx) {
    if (ctx->programStatements != kStatementsRerunStored) return context_risk_row_layout(ctx);
    const bool times = ctx->responseForm != ResponseForm::Time;
    return risk_row_layout(times, ctx->freqPresent != 0, ctx->weightPresent != 0, ctx->offsetPresent != 0,
                           ctx->frailty != nullptr, ctx->covariateDoubles);
}

std::int64_t stratum_risk_rows(const ProcContext* ctx, const StratumRecord* s) {
    const bool expanded =
        ctx->inputLayout == InputLayout::Rows &&
        expanded_layout(risk_layout_code(ctx->programStatements, ctx->responseForm != ResponseForm::Time,
                                         ctx->multipass != 0));
    return expanded ? s->riskSetRowCount : s->observationsUsed;
}

}  // namespace tavro
