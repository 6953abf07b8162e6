// The Newton-Raphson maximiser of the Cox partial likelihood: ridging (the
// default) or step-halving (RIDGING=NONE) around the fit's sweeps.
#pragma once

#include <cstdint>

#include "common/likelihood_fn.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// Fits the parameters whose wanted character is below '2' with fitFn into
// fit, from the block that fit.derivatives holds at beta = 0 (or from
// nullDerivatives during a selection, or from the INEST= values). A
// reported fit (submodelMode 0) computes the global score test first and
// publishes how the fit ended, the covariance and the history, and returns
// 0 (its caller runs the stages after the fit, then log_fit_outcome); a
// submodel fit (TYPE1) publishes nothing and returns the FitEnd code.
std::int32_t tvgmle(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const char* wanted, std::int32_t submodelMode);

// The fit's own evaluation at beta: fitFn's log likelihood and
// DerivativeBlock into fit (logLik, derivatives); returns fitFn's result.
std::int32_t evaluate_fit(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const double* beta);

// The two methods behind tvgmle, with its arguments and results.
std::int32_t ridging(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const char* wanted, std::int32_t submodelMode);
std::int32_t halving(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const char* wanted, std::int32_t submodelMode);

}  // namespace tavro
