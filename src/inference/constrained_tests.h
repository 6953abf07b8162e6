// Likelihood-ratio and score tests of linear hypotheses by refits of the
// model under the hypothesis on the optimizer module.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;
struct ContrastRows;
struct OptimizerBridge;

// A chi-square test as the Type 3 and contrast rows bind it: statistic,
// p-value, degrees of freedom (all missing when not computed).
struct TestTriple {
    double chiSquare;
    double pValue;
    double df;
};

// The result of tvglrsc when the optimizer refused the problem's set-up.
inline constexpr std::int32_t kRefitRefused = -999;

// The callbacks that the optimizer calls at its current point x (the free
// parameters of the ParameterMap): minus the log partial likelihood, its
// gradient and its Hessian (the information matrix) through likelihoodFn;
// and row e of the constraints, L restricted to the free parameters, with
// right-hand side 0. Each returns 0.
std::int32_t NloFunction(OptimizerBridge* bridge);
std::int32_t NloGradientAndFunction(OptimizerBridge* bridge);
std::int32_t NloHessianGradientAndFunction(OptimizerBridge* bridge);
std::int32_t SendOneRowOfMyLinearConstraints(OptimizerBridge* bridge, std::int64_t e, double* out, double* rhs);

// The refit of the model with the free parameters of the ParameterMap
// (count and positions set by the caller) under the k equality constraints
// L (k x p by rows, null when k is 0), from the start in freeValues (count
// doubles; it must meet the constraints). Outputs: the
// objective at the optimum (minus the constrained log likelihood) in
// *objective and the optimum's free values in freeValues (count doubles).
// Returns kRefitRefused when the module refused the set-up, else the solve
// status (negative: the solve failed; the values are those of its last
// point).
std::int32_t constrained_refit(ProcContext* ctx, const double* L, std::int32_t k, double* freeValues,
                               double* objective);

// The score statistic U' I^- U of the full model at the point whose free
// parameters (the ParameterMap's positions) hold freeValues and whose other
// parameters are 0, with the log likelihood there: the fit routine of TIES=
// evaluates the bordered derivative block there, whose estimated pivots are
// swept (tolerance SINGULAR= relative to each diagonal); minus the corner is
// the statistic. Both missing without a fit routine.
struct ScoreAt {
    double logLik, chiSquare;
};
ScoreAt score_at(ProcContext* ctx, const double* freeValues);

// The LR and score tests with d degrees of freedom of the free parameters
// of the ParameterMap (count and positions set by the caller; the others
// held at 0) under the rows L b = 0 (none when rows is null): the refit on
// the optimizer module under the rows that add a direction over the free
// parameters (a repeated or all-zero row would make the equality
// constraints singular), started from the fit's estimates projected on the
// constraints, finished, when the solve converged, by a Newton
// step within the constraints unless the log likelihood falls there (the
// module's relative gradient criterion loosens as the data grow, and the
// score statistic is first-order in the distance left); LR = 2 (logLik of
// fit - logLik of the refit), the score statistic at the refit. lr and sc
// (either may be null) receive (chi-square, p-value, d); the p-value is
// missing when d is 0 and 1 for a statistic that rounding leaves below 0.
// Returns kRefitRefused (the triples untouched) or the solve status
// (negative: the solve failed, the statistics are those of its last point).
std::int32_t refit_tests(ProcContext* ctx, const CoxFit& fit, const ContrastRows* rows, std::int32_t d, TestTriple* lr,
                         TestTriple* sc);

// The LR and score tests of L b = 0 (rows: k x p) with df degrees of freedom
// (k when df is null; the CONTRAST statements pass the rank of their Wald
// test) by refit_tests over the estimated parameters. lr and sc (either may
// be null) receive (chi-square, p-value, DF), missing when not computed.
// Returns kRefitRefused (both missing) or the solve status.
std::int32_t tvglrsc(ProcContext* ctx, const CoxFit& fit, const ContrastRows* rows, const std::int32_t* df, TestTriple* lr, TestTriple* sc);

}  // namespace tavro
