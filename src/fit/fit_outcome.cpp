// The log note on how a fit ended.
#include "fit/fit_outcome.h"

#include <cmath>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/name_block.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {


bool ridging_fit(const ProcContext* ctx) { return ctx->model.ridging != Ridging::None; }

// The name goes out as a length and a text pointer, the length first, as in the other notes that
// name a parameter.
void log_divergent(const ProcContext* ctx, const CoxFit& fit, std::int32_t i) {
    const ParameterName n = parameter_name(ctx, i);
    xpmlog(divergent_message(fit), {MsgArg(static_cast<int>(n.length)), MsgArg(n.text, n.length)});
}

}  // namespace

Message divergent_message(const CoxFit& fit) {
    return fit.fitEnd == FitEnd::IterationLimit ? msg::kDivergentEstimateAtLimit : msg::kDivergentEstimate;
}

// The value is the threshold set in the model, not the one the fit reached. Any reason other than
// the three listed is reported as GCONV.
FitCriterion fit_criterion(const ProcContext* ctx, const CoxFit& fit) {
    switch (fit.convergenceReason) {
        case ConvergenceCriteria::AbsF: return {"ABSFCONV", ctx->model.absFconv};
        case ConvergenceCriteria::F: return {"FCONV", ctx->model.fconv};
        case ConvergenceCriteria::X: return {"XCONV", ctx->model.xconv};
        default: return {"GCONV", ctx->model.gconv};
    }
}

// Writes one note on the ending, then one for each divergent estimate, then possibly the
// unfinished step. An ending that is neither convergence nor the iteration limit counts as a
// failure of ridging or, without ridging, of step halving.
void log_fit_outcome(ProcContext* ctx, const CoxFit& fit) {
    const bool selecting = ctx->model.selection != Selection::None;
    // The step named in the notes is one below the counter: at stepNumber 3 they say step 2.
    const std::int64_t step = ctx->steps.stepNumber - 1;
    if (fit.fitEnd == FitEnd::Converged) {
        const FitCriterion c = fit_criterion(ctx, fit);
        if (selecting) xpmlog(msg::kConvergedInStep, {MsgArg(c.name), MsgArg(step), MsgArg(c.value)});
        else xpmlog(msg::kConverged, {MsgArg(c.name), MsgArg(c.value)});
    } else if (fit.fitEnd == FitEnd::IterationLimit) {
        if (selecting) xpmlog(msg::kSelectionLimit, {MsgArg(step), MsgArg(ctx->model.maxIter)});
        else xpmlog(msg::kIterationLimit, {MsgArg(ctx->model.maxIter)});
    } else if (ridging_fit(ctx)) {
        if (selecting) xpmlog(msg::kRidgingFailedInStep, {MsgArg(step)});
        else xpmlog(msg::kRidgingFailed);
    } else {
        if (selecting) xpmlog(msg::kHalvingFailedInStep, {MsgArg(step)});
        else xpmlog(msg::kHalvingFailed);
    }
    // Divergent estimates are reported whatever the ending, and each raises the return code to a
    // warning.
    for (std::int32_t k = 0; k < fit.divergentCount; ++k) {
        log_divergent(ctx, fit, fit.divergent[k]);
        raise_return_code(ctx, kExitWarning);
    }
    // unfinished is a parameter index, so 0 is a valid one and a negative value means there is
    // none.
    if (fit.fitEnd == FitEnd::Converged && fit.unfinished >= 0) log_unfinished_step(ctx, fit);
}

// Call it only with unfinished at 0 or above. The last value is the step's size in standard
// errors: a step of -0.02 with standard error 0.1 gives 0.2, while the step itself keeps its sign.
void log_unfinished_step(const ProcContext* ctx, const CoxFit& fit) {
    const ParameterName n = parameter_name(ctx, fit.unfinished);
    xpmlog(msg::kGconvStepUnfinished, {MsgArg(fit.logLik), MsgArg(static_cast<int>(n.length)), MsgArg(n.text, n.length),
                                       MsgArg(fit.unfinishedStep), MsgArg(std::fabs(fit.unfinishedStep) / fit.unfinishedStdErr)});
}

}  // namespace tavro
