// The three kinds of likelihood routine that the fit, the tests, the
// optimizer and the samplers call.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;

// A fit routine: (context, p parameters) -> 0 when it computed; leaves the log
// partial likelihood in logLik and the whole DerivativeBlock in derivatives.
using FitLikelihoodFn = std::int32_t (*)(ProcContext* ctx, const double* beta);
// A value-only routine: sets logLik alone.
using LogLikValueFn = std::int32_t (*)(ProcContext* ctx, const double* beta);
// The optimizer, frailty and Bayesian family: computes only what is asked,
// adding into outputs that the caller cleared; the last output receives the
// information (the negative Hessian), packed.
using LikelihoodFn = void (*)(ProcContext* ctx, const double* beta, double* logLik, double* gradient,
                              double* information);

}  // namespace tavro
