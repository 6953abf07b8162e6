#include "driver/bayes_stage.h"

#include <new>

#include "bayes/frailty/bayes_frailty_analysis.h"
#include "bayes/posterior/posterior_output.h"
#include "bayes/spline/spline_driver.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"

namespace tavro {

namespace {

// The analysis of model, or NotRun when the fit left nothing to start from.
BayesEnd analyse(ProcContext* ctx, BayesModel model, const CoxFit& fit, FrailtyFit* frailty) {
    switch (model) {
    case BayesModel::None: return BayesEnd::NotRun;
    case BayesModel::Spline: return tvgroys(ctx);
    // Its table shows how the fit ended, converged or not.
    case BayesModel::Cox:
    case BayesModel::Piecewise: return fit.result >= 0 ? tvggibb(ctx, fit) : BayesEnd::NotRun;
    case BayesModel::Frailty:
        return fit.result == 0 && frailty != nullptr ? tvgbrnd(ctx, fit, *frailty) : BayesEnd::NotRun;
    }
    return BayesEnd::NotRun;
}

}  // namespace

BayesOutcome run_bayes_analysis(ProcContext* ctx, BayesModel model, const CoxFit& fit, FrailtyFit* frailty) {
    // A sampler evaluates the likelihood over the risk sets thousands of
    // times: its notes tell the iteration reached (mcmc/transitions.h), so
    // the notes of the passes over the risk sets, which would count those
    // evaluations, stop here.
    stop_progress(&ctx->likelihood.riskSetProgress);
    try {
        return BayesOutcome{model, analyse(ctx, model, fit, frailty)};
    } catch (const std::bad_alloc&) {
        draws_out_of_memory(ctx);
    }
}

}  // namespace tavro
