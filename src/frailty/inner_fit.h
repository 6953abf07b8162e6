// The inner fit of a shared frailty model: for a fixed variance theta, the
// joint vector x = (u, beta) that minimises the penalised objective
//   f(x) = P(u) - l(x),
// l the log partial likelihood (frailty_likelihood), nu = 1/theta and
//   gamma:     P = nu sum_k (exp(u_k) - u_k)
//   lognormal: P = nu sum_k u_k^2 / 2,
// solved by the optimizer module from the fit's current x.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct FrailtyFit;

// The outcome of one inner fit: whether it could be set up, the solve's
// status, the objective at the optimum and the iterations taken.
struct InnerFit {
    bool setUp = false;
    std::int32_t status = 0;
    double objective = 0.0;
    std::int32_t iterations = 0;
    double maxGradient = 0.0;  // the largest gradient element at the optimum
};

// Whether a solve's status says that it found no optimum: the optimizer's
// -11, -10 and -7 to -1 (an iteration or function limit, no further
// decrease, an objective unbounded below, derivatives that are not
// finite, ...). Its point and objective are then not those of an optimum.
bool inner_fit_failed(std::int32_t status);

// Sets the problem up (n, start x, technique, callbacks), solves it and
// leaves the optimum in fit.x and its objective in fit.innerObjective.
InnerFit run_inner_fit(ProcContext* ctx, FrailtyFit& fit);

// Whether the inner fits take bordered Newton steps (bordered_newton.h):
// more than kMaxOptimizerOrder joint parameters, no technique named by
// NLOPTIONS, and TIES=BRESLOW or EFRON over rows read once per stratum
// (the bordered pass reads no other).
bool takes_bordered_steps(const ProcContext* ctx, const FrailtyFit& fit);

// The penalty's second derivatives d2P/du_k^2 at x (q values).
void penalty_curvature(const FrailtyFit& fit, const double* x, double* out);

// The penalised objective at x with, when asked, its gradient and its
// Hessian H = J + d2P (J the observed information), packed; the outputs
// are overwritten. Returns f.
double penalised_objective(ProcContext* ctx, const FrailtyFit& fit, const double* x, double* gradient,
                           double* hessian);

// exp(u), or 1.3407807929943e154 above the largest argument whose
// exponential is finite.
double guarded_exp(double u);

}  // namespace tavro
