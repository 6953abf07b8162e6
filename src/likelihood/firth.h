// Firth's penalised Breslow likelihood,
//     l*(beta) = l(beta) + 1/2 log |I(beta)|,
//     U*_k = U_k + 1/2 tr(I^-1 dI/dbeta_k),
// the log determinant and the inverse over the parameters that the sweep
// finds estimable. The information handed on stays the unpenalised I.
//
// firth_fit serves tvglik and tvgtlik when FIRTH is set, into the caller's
// record: logLik = l*, unpenalizedLogLik = l, the DerivativeBlock with I,
// U*, the scales and, in its scratch part, the swept I (the inverse over
// the estimable parameters). Firth and tFirth (value forms) set *logLik =
// l*. fghFirth and tfghFirth work on the free parameters of the
// ParameterMap, store l* into ll and, with g, U* into g and, with h, I
// into h. The sweep's pivots go to the passes' scratch status
// (firthStatus), and the value and gradient forms work in their scratch
// block (firthBlock). The t forms read the rows per event time
// (counting-process and time-dependent data).
#pragma once

#include <cstdint>

#include "common/likelihood_fn.h"

namespace tavro {

struct ProcContext;

std::int32_t firth_fit(ProcContext* ctx, const double* beta, bool perEventTime, LikelihoodResult& out);
std::int32_t Firth(ProcContext* ctx, const double* beta, double* logLik);
// Firth's penalised log likelihood alone, for rows stored per event time.
std::int32_t tFirth(ProcContext* ctx, const double* beta, double* logLik);
// Firth's penalised log likelihood and score, and the information, on the free parameters.
void fghFirth(ProcContext* ctx, const double* beta, double* ll, double* g, double* h);
// Firth's penalised log likelihood and score, and the information, for rows stored per event time.
void tfghFirth(ProcContext* ctx, const double* beta, double* ll, double* g, double* h);

}  // namespace tavro
