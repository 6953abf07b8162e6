/*
 * Works out the step's Bayesian model and sampler afresh from the request records on each call,
 * keeping no state.
 */
#include "common/bayes_model.h"

#include "common/proc_context.h"
#include "common/statement_records.h"

namespace tavro {

BayesModel bayes_model(const ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    if (b == nullptr) return BayesModel::None;
    // Tested before the baselines, so a RANDOM record wins whatever they hold.
    if (ctx->requests.frailty != nullptr) return BayesModel::Frailty;
    if (b->splineBaseline != 0) return BayesModel::Spline;
    if (b->piecesAsked != 0) return BayesModel::Piecewise;
    return BayesModel::Cox;
}

bool random_walk_sampler(const BayesRecord& b) { return b.sampling == Sampling::RandomWalkMetropolis; }

}  // namespace tavro
