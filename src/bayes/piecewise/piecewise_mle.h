// The maximum-likelihood fit of the piecewise-exponential model: the fit
// routines that the fit driver's Newton-Raphson runs on the coefficients
// alone (the interval hazards profiled out), and the completion of the
// estimates for the full parameter vector that starts the Bayesian analysis.
#pragma once

#include <cstdint>

#include "likelihood/piecewise.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// The full maximum-likelihood results at the fitted coefficients beta: K =
// J + p estimates (the hazards d_j / S0_j or their logs, then beta), the
// packed K x K information and, after the sweep, covariance, the status
// of each parameter ('0' not estimable, '1' estimable, '2' an interval
// without events, which keeps a fixed estimate and standard error and is
// left out of the sweep), the standard errors and the rank.
struct PiecewiseMleResult {
    double* estimates;   // K
    double* stdErrors;   // K
    double* covariance;  // K(K+1)/2
    char* status;        // K
    std::int32_t rank;
};
void piecewise_mle(const PiecewiseView& v, const double* beta, bool logScale, double singular, PiecewiseMleResult& out);

// The members that the Bayesian driver calls after the fit: hazards (tvgech)
// or log hazards (tvgech3). They write the run's piecewise fit
// (BayesRun::piecewise: its mle fields, group pool) and return 1. Plain and
// counting-process rows take the same member (the view gives each row's start
// time where it has one), so no member of its own serves the counting-process
// rows.
std::int32_t tvgech(ProcContext* ctx, const CoxFit& fit);
std::int32_t tvgech3(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
