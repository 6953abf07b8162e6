/*
 * Minimises the penalised objective at the fit's current nu, which the caller must have set. Large
 * problems may go to the bordered solver; the rest, and those it declines, go to the optimizer,
 * whose callbacks reach penalised_objective through evaluate. The joint vector holds the q
 * frailties first and the fixed effects after them. Each solve starts from fit.x and writes its
 * end point back there, so successive fits at neighbouring variances start close to their optimum.
 */
#include "frailty/inner_fit.h"

#include <algorithm>
#include <cmath>

#include "common/optimizer_bridge.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "optimizer/optimizer_module.h"
#include "frailty/bordered_newton.h"
#include "frailty/frailty_fit.h"
#include "frailty/frailty_likelihood.h"
#include "frailty/frailty_tables.h"
#include "host/packed.h"

namespace tavro {

namespace {

constexpr double kLargestExpArgument = 709.782712893384;
constexpr double kExpCap = 1.3407807929943e154;
// The variance search compares objectives of neighbouring variances, so
// each inner optimum is taken to a tight relative gradient (NLOPTIONS
// GCONV= still rules).
constexpr double kInnerGconv = 1e-12;

FrailtyFit& fit_of(OptimizerBridge* bridge) {
    // The optimizer hands back only the user-data pointer, so the callbacks work on the fit
    // attached to the frailty request. It must be the same object that run_inner_fit was given.
    auto* ctx = static_cast<ProcContext*>(bridge->result->user->userData);
    return *ctx->requests.frailty->fit;
}

std::int32_t evaluate(OptimizerBridge* bridge, bool gradient, bool hessian) {
    auto* ctx = static_cast<ProcContext*>(bridge->result->user->userData);
    OptimizerRunState* run = bridge->result;
    const FrailtyFit& fit = fit_of(bridge);
    // Null outputs tell penalised_objective which derivatives to skip. The objective is computed
    // on every call, which is why functionCalls also rises for gradient and Hessian requests.
    run->user->objective = penalised_objective(ctx, fit, run->iteration->current, gradient ? run->user->gradient : nullptr,
                                               hessian ? run->hessian->packed : nullptr);
    ++run->iteration->functionCalls;
    if (gradient) ++run->iteration->gradientCalls;
    if (hessian) ++run->iteration->hessianCalls;
    return 0;
}

std::int32_t frailFunc(OptimizerBridge* bridge) { return evaluate(bridge, false, false); }
std::int32_t frailGradFunc(OptimizerBridge* bridge) { return evaluate(bridge, true, false); }
std::int32_t frailHessGradFunc(OptimizerBridge* bridge) { return evaluate(bridge, true, true); }

}  // namespace

bool inner_fit_failed(std::int32_t status) {
    return status == kOptimizerNonFiniteDerivatives || status == kOptimizerUnbounded ||
           (status >= kOptimizerEvaluationFailed && status <= kOptimizerMaxIterations);
}

bool takes_bordered_steps(const ProcContext* ctx, const FrailtyFit& fit) {
    const OptimizerBridge* bridge = ctx->host.optimizerBridge;
    // Reads the technique in options, which run_inner_fit leaves alone; problem->technique is
    // overwritten there and would no longer show the default at the next inner fit.
    return fit.n > kMaxOptimizerOrder && reads_rows_once(ctx) && bridge != nullptr && bridge->problem != nullptr &&
           bridge->problem->options.technique == OptimizerTechnique::Default;
}

void penalty_curvature(const FrailtyFit& fit, const double* x, double* out) {
    const bool gamma = fit.distribution == FrailtyDistribution::Gamma;
    // These are the same terms that penalised_objective adds to the Hessian's diagonal, so the two
    // must change together. The lognormal curvature does not depend on x.
    for (std::int32_t k = 0; k < fit.q; ++k) out[k] = gamma ? fit.nu * guarded_exp(x[k]) : fit.nu;
}

// Keeps the penalty and its derivatives from becoming infinite when a trial step throws a frailty
// far out. A NaN argument fails the comparison and also returns the cap.
double guarded_exp(double u) { return u <= kLargestExpArgument ? std::exp(u) : kExpCap; }

double penalised_objective(ProcContext* ctx, const FrailtyFit& fit, const double* x, double* gradient,
                           double* hessian) {
    const std::int32_t n = fit.n, q = fit.q;
    if (gradient != nullptr) std::fill(gradient, gradient + n, 0.0);
    if (hessian != nullptr) std::fill(hessian, hessian + packed_size(n), 0.0);
    double ll = 0.0;
    frailty_likelihood(ctx, x, &ll, gradient, hessian);
    const double nu = fit.nu;
    double penalty = 0.0;
    const bool gamma = fit.distribution == FrailtyDistribution::Gamma;
    for (std::int32_t k = 0; k < q; ++k) {
        const double u = x[k];
        const double e = gamma ? guarded_exp(u) : 0.0;
        // nu is left out here and applied once in the return value, whereas the derivatives below
        // include it. For the lognormal with nu = 2 and u = 0.5, the penalty is 0.125, adding 0.25
        // to f, with slope 1 and curvature 2.
        penalty += gamma ? e - u : 0.5 * u * u;
        if (gradient != nullptr) gradient[k] -= gamma ? nu * (e - 1.0) : nu * u;  // the score less dP
        // Added, not subtracted: the Hessian already holds the information, in the sign of a
        // minimisation, so unlike the gradient it is not negated afterwards.
        if (hessian != nullptr) hessian[packed_index(k, k)] += gamma ? nu * e : nu;
    }
    // The member gave the score: the objective's gradient is its negative.
    if (gradient != nullptr)
        for (std::int32_t i = 0; i < n; ++i) gradient[i] = -gradient[i];
    return nu * penalty - ll;
}

InnerFit run_inner_fit(ProcContext* ctx, FrailtyFit& fit) {
    InnerFit r;
    OptimizerBridge* bridge = ctx->host.optimizerBridge;
    // An empty joint vector returns with setUp false, like a missing optimizer; negmargll turns
    // that into NaN, which stops the variance search.
    if (bridge == nullptr || bridge->problem == nullptr || bridge->callbacks == nullptr || fit.n == 0) return r;
    if (takes_bordered_steps(ctx, fit)) {
        bool declined = false;
        r = bordered_inner_fit(ctx, fit, declined);
        // A declined fit is not a failure: the optimizer below takes it over whatever its size.
        if (!declined) return r;
    }
    // The optimizer's tables of this inner fit say which variance it ran at.
    if (begin_optimizer_problem(ctx)) print_frailty_theta_note(ctx, fit.theta);
    OptimizerCallbacks* cb = bridge->callbacks;
    cb->constraintRow = nullptr;
    cb->function = &frailFunc;
    cb->gradient = &frailGradFunc;
    cb->hessian = &frailHessGradFunc;
    OptimizerProblem* problem = bridge->problem;
    problem->linearConstraints = false;
    problem->setting1 = problem->setting2 = 1;
    // Ridged Newton-Raphson whatever n: the variance search needs each
    // optimum to the last digits, which the quasi-Newton technique does not
    // reach in a useful number of iterations (NLOPTIONS TECHNIQUE= rules).
    if (problem->options.technique == OptimizerTechnique::Default) problem->technique = OptimizerTechnique::NewtonRidge;
    problem->tolerance = kInnerGconv;
    problem->userData = ctx;
    // The start is fit.x itself, not a copy, so the array must keep its storage until the solve
    // ends.
    problem->start = fit.x.data();
    auto setUp = reinterpret_cast<OptimizerSetUpFn>(bridge_slot(bridge->methodTable, kOptimizerSetUpSlot));
    auto solve = reinterpret_cast<OptimizerSolveFn>(bridge_slot(bridge->methodTable, kOptimizerSolveSlot));
    if (setUp == nullptr || solve == nullptr || setUp(bridge, fit.n) != 0) return r;
    // Set only once the optimizer has accepted the problem. From here a failure shows in status
    // alone.
    r.setUp = true;
    r.status = solve(bridge);
    const OptimizerRunState* run = bridge->result;
    // Copied back whatever the status, so after a failed solve fit.x holds the last iterate and
    // not an optimum; callers check the status first.
    std::copy(run->iteration->current, run->iteration->current + fit.n, fit.x.begin());
    r.objective = run->user->objective;
    r.iterations = static_cast<std::int32_t>(run->iteration->iterations);
    // Without a gradient array the loop does not run and maxGradient keeps its earlier value.
    for (std::int32_t i = 0; run->user->gradient != nullptr && i < fit.n; ++i) r.maxGradient = std::max(r.maxGradient, std::fabs(run->user->gradient[i]));
    fit.innerObjective = r.objective;
    return r;
}

}  // namespace tavro
