// The three kinds of likelihood routine that the fit, the tests, the
// optimizer and the samplers call. Every routine returns its results into
// outputs that its caller owns and changes nothing else that a caller can
// read: a sampler, a profile search or a refit may evaluate at any number
// of points between a fit and its report without touching the fitted
// model. The passes' work arrays (ProcContext::likelihood) are scratch that
// an evaluation borrows.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;

// The caller's record of one evaluation in the fit form: the log partial
// likelihood, and the whole DerivativeBlock at derivatives (storage of
// DerivativeLayout{p}.totalDoubles() doubles that the caller provides).
// Under FIRTH logLik is the penalised log likelihood and unpenalizedLogLik
// the log likelihood without the penalty; elsewhere the two are equal.
struct LikelihoodResult {
    double logLik = 0.0;
    double* derivatives = nullptr;
    double unpenalizedLogLik = 0.0;
};

// A fit routine: (context, p parameters) -> 0 when it computed; clears and
// fills out.logLik and the whole block at out.derivatives.
using FitLikelihoodFn = std::int32_t (*)(ProcContext* ctx, const double* beta, LikelihoodResult& out);
// A value-only routine: sets *logLik alone.
using LogLikValueFn = std::int32_t (*)(ProcContext* ctx, const double* beta, double* logLik);
// The optimizer, frailty and Bayesian family: computes only what is asked,
// adding into outputs that the caller cleared; the last output receives the
// information (the negative Hessian), packed.
using LikelihoodFn = void (*)(ProcContext* ctx, const double* beta, double* logLik, double* gradient,
                              double* information);

}  // namespace tavro
