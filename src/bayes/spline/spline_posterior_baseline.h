// The spline model's posterior baseline: per draw the log cumulative
// baseline hazard s(log t; gamma_d) at the output times, the model's own
// restricted cubic spline basis (bayes/spline/spline_model.h) against the knots
// of its one stratum. The covariate sets, summaries, OUT=, OUTSAMPLE= and
// graphs are the shared ones of bayes/posterior/posterior_baseline.h.
#pragma once

#include <cstdint>
#include <vector>

#include "bayes/posterior/posterior_baseline.h"

namespace tavro {

// The times of the output without TIMELIST=: the stratum's event times and
// the K knots in time units (both ascending), merged, each time once.
std::vector<double> with_knot_times(const std::vector<double>& eventTimes, const double* knotTimes, std::int32_t K);

// The table at the given times (ascending; those above 0 kept, since log t
// is needed): row d holds s(log t; gamma_d) = sum_j gamma_dj z_j(log t),
// z the basis at the K log knots, gammas draw-major (D x K).
// Work: one basis row of K doubles.
LogBaselineTable spline_log_table(const double* logKnots, std::int32_t K, const double* gammas, std::int64_t D,
                                  const std::vector<double>& times);

}  // namespace tavro
