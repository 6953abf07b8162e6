// The Breslow and Efron log partial likelihoods of one stratum at linear
// predictors of any size. The kept passes (bayes/passes/eta_likelihood.h) add
// sum c eta over the events and subtract d a at each event time, a the
// anchor near the largest predictor at risk: two sums as large as the
// predictors whose difference is the result, so that once the predictors
// reach some 1e12 the rounding of those sums swamps the log likelihood (a
// coefficient that the data separate, under a normal prior of variance
// 1e50, is sampled where its predictors are 1e25). Here each event time's
// term is formed about the largest predictor at risk, that of an anchor row
// A, as
//   Breslow  sum_events c (eta - a) - d log S0
//   Efron    sum_events c (eta - a) + (w / f) (log 1/prod_k (S0 - k/f T0) + (f - n) a)
// (w the events' weight, f their frequency and n its whole part; the last
// term is 0 for whole frequencies), S0 and T0 summing c exp(eta - a) <= c:
// the same value in exact arithmetic, with no cancellation of large terms.
//
// A row's eta - a is never the difference of two formed predictors: beside
// a coefficient of 1e25 the other coefficients' terms (a unit's worth) are
// below the rounding of eta itself, and would be lost before the
// subtraction. It is formed from the rows' differences,
//   eta_i - a = (offset_i - offset_A) + sum_j (x_ij - x_Aj) beta_j,
// in which a coefficient whose covariate the two rows share adds exactly
// 0, however large, so that the rows of the anchor's value of a separating
// covariate (the only ones whose risk counts) keep every other term.
#pragma once

#include <cstdint>

#include "data/risk_rows.h"

namespace tavro {

// Inputs: the stratum's rows (layout L, latest time first, a row whose
// tieCode is positive closes its event time), the coefficients beta (L's p
// design columns); each row's predictor is its offset plus x'beta. Work:
// rel (count), each row's predictor less the anchor's when its term was
// taken. Returns the log partial likelihood.
double wide_eta_log_likelihood(const RiskRowLayout& L, bool efron, const double* rows, std::int64_t count,
                               const double* beta, double* rel);

}  // namespace tavro
