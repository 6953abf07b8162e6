// The Breslow and Efron likelihoods with fixed covariates, in their entry
// forms. TIES=BRESLOW compares every event of an event time with the same
// risk set, tied events included; TIES=EFRON gives the d events of a time d
// denominator terms from which k/d of their own sums are removed.
//
// Fit routines (tvglik, tvgefr): the log likelihood and the whole
// DerivativeBlock, into the caller's record; with FIRTH, tvglik and tvgtlik
// give Firth's penalised forms (firth.h). Value routines: the log
// likelihood alone; the X forms never read a weight, the W forms
// read it when the rows carry one. Function/gradient/information routines
// (Breslow, Efron): on the free parameters of the ParameterMap, adding into
// the caller's outputs.
#pragma once

#include <cstdint>

#include "likelihood/risk_set_pass.h"

namespace tavro {

// The Breslow log likelihood and its derivatives, for fixed covariates (Firth's penalised form under FIRTH).
std::int32_t tvglik(ProcContext* ctx, const double* beta, LikelihoodResult& out);
std::int32_t BreslowX(ProcContext* ctx, const double* beta, double* logLik);
std::int32_t BreslowW(ProcContext* ctx, const double* beta, double* logLik);
void Breslow(ProcContext* ctx, const double* beta, double* ll, double* g, double* h);

// The Efron log likelihood and its derivatives, for fixed covariates.
std::int32_t tvgefr(ProcContext* ctx, const double* beta, LikelihoodResult& out);

// The log likelihood of tvglik (without FIRTH) and of tvgefr alone: the
// same number to the bit, without the derivatives' work.
std::int32_t tvglik_log_likelihood(ProcContext* ctx, const double* beta, double* logLik);
std::int32_t tvgefr_log_likelihood(ProcContext* ctx, const double* beta, double* logLik);
std::int32_t EfronX(ProcContext* ctx, const double* beta, double* logLik);
std::int32_t EfronW(ProcContext* ctx, const double* beta, double* logLik);
void Efron(ProcContext* ctx, const double* beta, double* ll, double* g, double* h);

// TIES=DISCRETE, the conditional logistic likelihood of each event time
// (discrete.cpp): tvgdisc keeps its subset sums on the log scale, or,
// with NOLOGSCALE (noLogScale), directly; the other forms on the log scale.
// Rows carry no weight. The sums need subsetSums (allocate_subset_sums).
// The discrete (conditional logistic) log likelihood and its derivatives, for fixed covariates.
std::int32_t tvgdisc(ProcContext* ctx, const double* beta, LikelihoodResult& out);
std::int32_t Discrete(ProcContext* ctx, const double* beta, double* logLik);
void Discrete(ProcContext* ctx, const double* beta, double* ll, double* g, double* h);

// The same per event time, for (start, stop] and entry-time data and
// covariates evaluated at each event time, stored as one block of rows per
// event time: each block is its time's risk set. The value forms read the
// weight when the rows carry one.
// The Breslow log likelihood and its derivatives, for rows stored per event time (Firth's form under FIRTH).
std::int32_t tvgtlik(ProcContext* ctx, const double* beta, LikelihoodResult& out);
// The Breslow log likelihood alone, for rows stored per event time.
std::int32_t tBreslow(ProcContext* ctx, const double* beta, double* logLik);
// The Breslow log likelihood, gradient and information on the free parameters, for rows stored per event time.
void tBreslow(ProcContext* ctx, const double* beta, double* ll, double* g, double* h);
// The Efron log likelihood and its derivatives, for rows stored per event time.
std::int32_t tvgtefr(ProcContext* ctx, const double* beta, LikelihoodResult& out);
// The Efron log likelihood alone, for rows stored per event time.
std::int32_t tEfron(ProcContext* ctx, const double* beta, double* logLik);
// The Efron log likelihood, gradient and information on the free parameters, for rows stored per event time.
void tEfron(ProcContext* ctx, const double* beta, double* ll, double* g, double* h);
// The discrete log likelihood and its derivatives, for rows stored per event time.
// The log-scale fit gives a parameter whose information is below 1e-12 in
// size the reference scale 1.
std::int32_t tvgtdis(ProcContext* ctx, const double* beta, LikelihoodResult& out);
// The discrete log likelihood alone, for rows stored per event time.
std::int32_t tDiscrete(ProcContext* ctx, const double* beta, double* logLik);
// The discrete log likelihood, gradient and information on the free parameters, for rows stored per event time.
void tDiscrete(ProcContext* ctx, const double* beta, double* ll, double* g, double* h);

}  // namespace tavro
