// The exact marginal likelihood of tied event times (TIES=EXACT).
//
// An event time with event rows D and censored remainder C of its risk set
// contributes the probability that exactly the members of D fail, a row of
// frequency W counting as W identical members:
//     L = integral over (0, inf) of exp(-t) prod_{j in D} (1 - exp(-a_j t))^W_j dt,
//     a_j = exp(eta_j) / S0,  S0 = sum over C of f exp(eta).
// One event of frequency 1 has the closed form a/(1 + a), Cox's term;
// every other term is integrated, with its first and second derivatives in
// the a_j, by the vector integrator; the chain rule through a_j(beta) gives
// the score and the information.
//
// The pass keeps two anchored sum sets (risk_set_pass.h): S over the
// members at risk that are not events of the open time, anchored at the
// pass state's anchor, and the event rows' ratio slots (with their sums T
// for the ordinary layout), anchored at an event anchor of their own; the
// two meet only in the term, through the anchor difference, so that events
// far above or below their risk set neither overflow nor vanish.
#pragma once

#include <cstdint>

#include "likelihood/risk_set_pass.h"

namespace tavro {

// The event slots and integration work of a pass over q covariates
// (Q = q(q+1)/2), for at most capacity event rows per event time:
//   ratios       capacity: exp(eta - event anchor), later the ratios a_k
//   rows         capacity x q: the covariates, later d a_k / d beta
//   blocks       capacity x Q packed: d2 a_k / d beta d beta'
//   frequencies  capacity: each event row's frequency as read
//   integral     6 (capacity+1)(capacity+2)/2: the integrator's result and work
//   scratch      Q: the risk-set covariance, later the second-order term
//   logRatios    capacity: the ratios' logarithms, or null
// and the open event time: its event rows d and the event anchor with its
// limit (the anchor moves when a row passes it by more than 5). A ratio (or
// an integrand's factor) below 1.49e-154 is taken at that floor, so that
// the term levels off there, except in the value pass with logRatios: there
// the term goes on falling with the ratio's logarithm, log-concave as a
// sampler whose envelope reaches that far needs. (The passes with
// derivatives keep the floor, value and derivatives alike: the
// derivatives of a term so small in the ratios would overflow.)
struct ExactWork {
    double* ratios = nullptr;
    double* rows = nullptr;
    double* blocks = nullptr;
    double* frequencies = nullptr;
    double* integral = nullptr;
    double* scratch = nullptr;
    double tolerance = 1e-6;
    std::int64_t capacity = 0;
    std::int64_t events = 0;
    double anchor = 0.0;
    double limit = 0.0;
    double* logRatios = nullptr;
};

// The work of a context: the slots in subsetSums, tiedEventFreq,
// tiedEventLogRatios and integralWork (capacity maxTiedEvents, strides of
// the selection's q), the given scratch and the tolerance exactTolerance.
ExactWork context_exact_work(ProcContext* ctx, std::int32_t q, double* scratch);

// The passes. The ordinary layout: the rows of a stratum, latest first; an
// event time's term is taken when its closing row has been added, after
// which its event rows join the risk set. Per event time: one block of rows
// is the time's whole risk set (risk_set_pass.h), the close takes its term.
void exact_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count);
void exact_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count, std::int64_t first,
                 std::int64_t candidatesFrom);
void exact_close(const PassSpec& spec, PassState& state);

// The term of the open event time from S (spec.work.risk, anchored at
// state.anchor) and the event slots, added into spec.out by the mode.
void exact_event_time_term(const PassSpec& spec, const PassState& state);

// Entry forms. Fixed covariates: tvgexac fills logLik and the whole
// DerivativeBlock (its scales the bare |I_kk|); the value form sets logLik;
// the function/gradient/information form adds into ll, g and h on the free
// parameters. The t forms read one block per event time ((start, stop] and
// entry-time data, covariates evaluated at each event time).
// The exact-ties log likelihood and its derivatives, for fixed covariates.
std::int32_t tvgexac(ProcContext* ctx, const double* beta, LikelihoodResult& out);
std::int32_t Exact(ProcContext* ctx, const double* beta, double* logLik);
void Exact(ProcContext* ctx, const double* beta, double* ll, double* g, double* h);
// The exact-ties log likelihood and its derivatives, for rows stored per event time.
std::int32_t tvgtexc(ProcContext* ctx, const double* beta, LikelihoodResult& out);
// The exact-ties log likelihood alone, for rows stored per event time.
std::int32_t tExact(ProcContext* ctx, const double* beta, double* logLik);
// The exact-ties log likelihood, gradient and information on the free parameters, for rows stored per event time.
void tExact(ProcContext* ctx, const double* beta, double* ll, double* g, double* h);

}  // namespace tavro
