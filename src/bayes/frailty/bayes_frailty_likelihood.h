// The log partial likelihood that the Bayesian shared frailty sampler
// evaluates at each draw: the Cox partial likelihood of the regression
// coefficients with each row's linear predictor raised by the frailty of
// its cluster,
//     eta = offset + u[cluster] + x' beta,
// and its gradient when asked. The sampled vector holds the m estimable coefficients first
// (FrailtyFit::estimable, in that order), then the q frailties (by
// FrailtyFit::levelColumn). The evaluation is a thin layer over the
// frailty fit's member (frailty_likelihood.h), which already adds u[cluster]
// to the linear predictor of the Breslow, Efron, discrete and exact passes
// and reads (start, stop], entry-time and time-dependent rows one event
// time at a time; the layer only turns the sampler's order (beta, u) into
// the fit's joint order (u, beta) and the score back. Value alone, a row costs O(m): the
// Breslow and Efron sums add u[cluster] to eta, and the discrete and exact
// passes read the row with u[cluster] folded into its offset.
#pragma once

#include <cstdint>

#include "common/likelihood_fn.h"
#include "likelihood/selectors.h"

namespace tavro {

struct ProcContext;
struct FrailtyFit;

// Which pass the evaluation runs for the step: one of Breslow, Efron,
// Discrete, Exact, or its TimeDependent form when the covariates depend on
// time or the rows are (start, stop] or entry-time rows; None for a TIES=
// code outside the four.
LikelihoodMember bayes_frailty_member(const ProcContext* ctx);

// Whether the fit's cluster table can serve as the index of the frailties:
// q > 0 frailties, m coefficients within the p, and every level mapped to
// -1 (absent from the group) or to a frailty in [0, q). A level that the
// rows carry is looked up in this table without a further check, so the
// table is checked once before sampling.
bool bayes_frailty_table_valid(const FrailtyFit& fit);

// The selector: the evaluation below, or null when the TIES= code is
// outside the four, the RANDOM statement's fit is not set up, or its
// cluster table fails bayes_frailty_table_valid. Called once per BY group
// before sampling.
LikelihoodFn select_bayes_frailty_likelihood(const ProcContext* ctx);

// Whether the evaluation forms its gradient in O(rows m + q): TIES=BRESLOW
// and EFRON, right-censored or (start, stop] rows (the frailties' scores
// formed lazily, frailty_likelihood.h); not TIES=DISCRETE or EXACT, whose
// derivatives widen each row to all q frailties.
bool bayes_frailty_has_gradient(const ProcContext* ctx);

// The evaluation (LikelihoodFn): sets *logLik to the log partial
// likelihood at x = (beta_0 .. beta_{m-1}, u_0 .. u_{q-1}) and, when
// gradient is given, its gradient in the same order (m + q values, set);
// information is not formed (the sampler passes null). Reads the rows of
// the context's risk-set file; borrows the fit's work arrays and a
// reordering row of m + q doubles kept by the calling thread.
void bayes_frailty_loglik(ProcContext* ctx, const double* x, double* logLik, double* gradient,
                          double* information);

}  // namespace tavro
