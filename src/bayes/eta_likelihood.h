// The Breslow and Efron log partial likelihoods of one stratum from its
// risk-set rows and their linear predictors, so that a sampler that changes
// one coefficient at a time pays O(n) per evaluation: eta is kept, and the
// trial value of the coefficient enters as eta_i + delta x_ij on the fly.
#pragma once

#include <cstdint>

#include "data/risk_rows.h"

namespace tavro {

// Inputs: the stratum's count rows (ordinary layout: latest time first, a
// row whose tieCode is positive closes its event time), eta (count values),
// and the trial change delta of design column `column` (-1: none).
// Returns the log partial likelihood, with c = frequency x weight:
//   Breslow  sum_events c eta - sum_times d (log S0 + a),  d = sum of c over the time's events
//   Efron    sum_events c eta + sum_groups m sum_k (log 1/(S0 - k/d T0) - a),
//            d the group's frequency, m its weight over d, T0 its events' sum
// where S0 = sum over the rows at risk of c exp(eta - a) at the running
// anchor a (moved up to a row's eta when it exceeds a by more than 5), as
// the risk-set passes form them.
double eta_log_likelihood(const RiskRowLayout& layout, bool efron, const double* rows, std::int64_t count, const double* eta,
                          std::int32_t column, double delta);

}  // namespace tavro
