// What the Bayesian analysis reads of the classical Cox fit, and its one way
// of evaluating the log partial likelihood: every other routine of bayes/
// takes plain arguments, so that a change in how the fit is kept touches
// this file alone.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;

// The fitted model of the BY group as the samplers need it. The pointers
// are the fit's own arrays (group pool); read them, never write them.
struct FittedCox {
    std::int32_t p = 0;                 // parameters of the group
    const double* estimates = nullptr;  // p
    const double* covariance = nullptr; // packed p x p model-based covariance
    const char* status = nullptr;       // p characters, '1' estimated
    std::int32_t rank = 0;              // estimated parameters
    double logLik = 0.0;
    std::int32_t fitStatus = 0;         // 0 converged, 1 iteration limit, 2 failed
    const std::int32_t* divergent = nullptr;  // parameters whose estimate may be infinite
    std::int32_t divergentCount = 0;
    double eventTotal = 0.0;            // events of the group (weighted by FREQ)
};

FittedCox read_fitted_cox(const ProcContext* ctx, const CoxFit& fit);

// The log partial likelihood at the p values beta. The fitted model's log
// likelihood, which the value routines overwrite, is kept as it was.
double cox_log_likelihood(ProcContext* ctx, const double* beta);

// The same where beta differs from the previous evaluation's point in the
// coefficient trial alone (-1: none) once the others have been taken in:
// with the linear predictors kept (open_linear_predictors), a coefficient
// that changed since costs one pass over the rows to take in, and the
// trial value is evaluated in one more, O(n) each. A point whose
// predictors are so large that the kept sums' rounding could reach 1e-3
// (a coefficient far out under a wide prior), and every point of a group
// whose posterior reaches such points (a coefficient that the data
// separate, 12 prior SDs out), is evaluated the wide way
// (bayes/passes/wide_eta_likelihood.h) from the rows, O(n p).
double cox_log_likelihood_trial(ProcContext* ctx, const double* beta, std::int32_t trial);

// The same at `count` values of coefficient trial (>= 0), out[i] the log
// likelihood with beta[trial] = values[i], each equal to
// cox_log_likelihood_trial's there up to rounding: with the linear
// predictors kept, the values are passed together, in one pass over the
// rows where their spread allows (a row's exp shared by them all,
// bayes/passes/eta_likelihood.h), else a split stratum's trials sharing its
// workers' hand-overs. False, nothing written, when the predictors are not
// kept.
bool cox_log_likelihood_trials(ProcContext* ctx, const double* beta, std::int32_t trial, const double* values,
                               std::int32_t count, double* out);

// Keeps the rows' linear predictors at beta for the BY group's sampling
// when the likelihood allows it (TIES=BRESLOW or EFRON, covariates fixed in
// time, plain times, every stratum's rows in memory at once) and they agree
// with the value routine there; otherwise every evaluation is a whole pass
// of the value routine. The hold on the rows (likelihood/risk_set_pass.h)
// must last while they are kept; close_linear_predictors lets them go.
// batch: how many values of one coefficient the sampler asks at once
// (cox_log_likelihood_trials), which sizes the passes' chunks.
void open_linear_predictors(ProcContext* ctx, const double* beta, std::int32_t batch);
// Where the predictors are not kept (TIES=EXACT or DISCRETE, covariates
// that vary in time), the value routine's sums cancel as the kept passes'
// do, and nothing forms them about the largest predictor: the coefficient
// (a position among the group's parameters) whose estimate may be infinite
// and whose prior lets the posterior reach predictors beyond that rounding
// (12 prior SDs out from beta), or -1 (none, or rows not in memory to
// tell).
std::int32_t unevaluable_reach(ProcContext* ctx, const double* beta);
void close_linear_predictors(ProcContext* ctx);

}  // namespace tavro
