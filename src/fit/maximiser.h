// The Newton-Raphson maximiser of the Cox partial likelihood: ridging (the
// default) or step-halving (RIDGING=NONE) around the fit's sweeps.
#pragma once

#include <cstdint>

#include "common/likelihood_fn.h"

namespace tavro {

struct ProcContext;

// Fits the parameters whose wanted character is below '2' with fitFn, from
// the block that derivatives holds at beta = 0 (or from nullDerivatives
// during a selection, or from the INEST= values). A reported fit
// (submodelMode 0) computes the global score test first and publishes the
// covariance, the history, the ConvergenceStatus table and the notes, and
// returns 0; a submodel fit (TYPE1) publishes nothing and returns the
// FitEnd code.
std::int32_t tvgmle(ProcContext* ctx, FitLikelihoodFn fitFn, const char* wanted, std::int32_t submodelMode);

// The fit's own evaluation at beta: fitFn's log likelihood and
// DerivativeBlock into the fit record (logLik, derivatives); returns
// fitFn's result.
std::int32_t evaluate_fit(ProcContext* ctx, FitLikelihoodFn fitFn, const double* beta);

// The two methods behind tvgmle, with its arguments and results.
std::int32_t ridging(ProcContext* ctx, FitLikelihoodFn fitFn, const char* wanted, std::int32_t submodelMode);
std::int32_t halving(ProcContext* ctx, FitLikelihoodFn fitFn, const char* wanted, std::int32_t submodelMode);

}  // namespace tavro
