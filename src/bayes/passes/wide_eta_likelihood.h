// The Breslow and Efron log partial likelihoods of one stratum at linear
// predictors of any size. The kept passes (bayes/passes/eta_likelihood.h) add
// sum c eta over the events and subtract d a at each event time, a the
// anchor near the largest predictor at risk: two sums as large as the
// predictors whose difference is the result, so that once the predictors
// reach some 1e12 the rounding of those sums swamps the log likelihood (a
// coefficient that the data separate, under a normal prior of variance
// 1e50, is sampled where its predictors are 1e25). Here each event time's
// term is formed about the largest predictor at risk, a, as
//   Breslow  sum_events c (eta - a) - d log S0
//   Efron    sum_events c (eta - a) + (w / f) (log 1/prod_k (S0 - k/f T0) + (f - n) a)
// (w the events' weight, f their frequency and n its whole part; the last
// term is 0 for whole frequencies), S0 and T0 summing c exp(eta - a) <= c:
// the same value in exact arithmetic, with no cancellation of large terms.
#pragma once

#include <cstdint>

#include "data/risk_rows.h"

namespace tavro {

// Inputs: the stratum's rows (layout L, latest time first, a row whose
// tieCode is positive closes its event time), the coefficients beta (L's p
// design columns); each row's predictor is its offset plus x'beta, formed
// once into the work array eta (count). Returns the log partial likelihood.
double wide_eta_log_likelihood(const RiskRowLayout& L, bool efron, const double* rows, std::int64_t count,
                               const double* beta, double* eta);

}  // namespace tavro
