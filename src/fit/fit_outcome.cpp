// The log note on how a fit ended.
#include "fit/fit_outcome.h"

#include <cmath>

#include "common/proc_context.h"
#include "common/records.h"
#include "data/by_group_text.h"
#include "common/name_block.h"
#include "host/services.h"

namespace tavro {

namespace {

constexpr std::int32_t kWarningReturnCode = 4;

bool ridging_fit(const ProcContext* ctx) { return ctx->model.ridging != Ridging::None; }

void log_divergent(const ProcContext* ctx, std::int32_t i) {
    const ParameterName n = parameter_name(ctx, i);
    xpmlog(msg::kDivergentEstimate, {MsgArg(static_cast<int>(n.length)), MsgArg(n.text, n.length)});
}

}  // namespace

FitCriterion fit_criterion(const ProcContext* ctx) {
    switch (ctx->fit.convergenceReason) {
        case ConvergenceCriteria::AbsF: return {"ABSFCONV", ctx->model.absFconv};
        case ConvergenceCriteria::F: return {"FCONV", ctx->model.fconv};
        case ConvergenceCriteria::X: return {"XCONV", ctx->model.xconv};
        default: return {"GCONV", ctx->model.gconv};
    }
}

void log_fit_outcome(ProcContext* ctx) {
    const bool selecting = ctx->model.selection != Selection::None;
    const std::int64_t step = ctx->steps.stepNumber - 1;
    if (ctx->fit.fitEnd == FitEnd::Converged) {
        const FitCriterion c = fit_criterion(ctx);
        if (selecting) xpmlog(msg::kConvergedInStep, {MsgArg(c.name), MsgArg(step), MsgArg(c.value)});
        else xpmlog(msg::kConverged, {MsgArg(c.name), MsgArg(c.value)});
    } else if (ctx->fit.fitEnd == FitEnd::IterationLimit) {
        if (selecting) xpmlog(msg::kSelectionLimit, {MsgArg(step), MsgArg(ctx->model.maxIter)});
        else xpmlog(msg::kIterationLimit, {MsgArg(ctx->model.maxIter)});
    } else if (ridging_fit(ctx)) {
        if (selecting) xpmlog(msg::kRidgingFailedInStep, {MsgArg(step)});
        else xpmlog(msg::kRidgingFailed);
    } else {
        if (selecting) xpmlog(msg::kHalvingFailedInStep, {MsgArg(step)});
        else xpmlog(msg::kHalvingFailed);
    }
    if (ctx->fit.fitEnd != FitEnd::Converged) note_by_group(ctx);
    for (std::int32_t k = 0; k < ctx->fit.divergentCount; ++k) {
        log_divergent(ctx, ctx->fit.divergent[k]);
        raise_return_code(ctx, kWarningReturnCode);
        note_by_group(ctx);
    }
}

void log_unfinished_step(const ProcContext* ctx, std::int32_t i, double step, double stdErr) {
    const ParameterName n = parameter_name(ctx, i);
    xpmlog(msg::kGconvStepUnfinished, {MsgArg(ctx->fit.logLik), MsgArg(static_cast<int>(n.length)), MsgArg(n.text, n.length),
                                       MsgArg(step), MsgArg(std::fabs(step) / stdErr)});
}

}  // namespace tavro
