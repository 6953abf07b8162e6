/*
 * These two functions build the time grid and fill a table of log cumulative baseline hazards, one
 * row per draw. The spline basis depends on the time alone, so it is computed before the loop over
 * draws, and each cell is then one inner product of K terms.
 */
#include "bayes/spline/spline_posterior_baseline.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "bayes/spline/spline_model.h"

namespace tavro {

std::vector<double> with_knot_times(const std::vector<double>& eventTimes, const double* knotTimes, std::int32_t K) {
    std::vector<double> times;
    // Both inputs must be ascending. A union keeps repeats found within one input, so tied event
    // times need the unique step: events {2, 2, 5} and knots {2, 5, 9} give {2, 2, 5, 9}, then {2,
    // 5, 9}.
    std::set_union(eventTimes.begin(), eventTimes.end(), knotTimes, knotTimes + K, std::back_inserter(times));
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

LogBaselineTable spline_log_table(const double* logKnots, std::int32_t K, const double* gammas, std::int64_t D,
                                  const std::vector<double>& times) {
    LogBaselineTable table = log_table_at(times, D);
    // The column count comes from the table, not from times, because times at or below 0 have no
    // log and are not kept.
    const std::int32_t T = table.columns();
    // The basis at every time once; then per draw its inner products.
    std::vector<double> basis(static_cast<std::size_t>(T) * static_cast<std::size_t>(K));
    for (std::int32_t j = 0; j < T; ++j)
        spline_basis(std::log(table.times[static_cast<std::size_t>(j)]), logKnots, K, basis.data() + static_cast<std::size_t>(j) * K, nullptr);
    for (std::int64_t d = 0; d < D; ++d) {
        const double* gamma = gammas + d * K;
        for (std::int32_t j = 0; j < T; ++j) {
            const double* z = basis.data() + static_cast<std::size_t>(j) * K;
            double s = 0.0;
            for (std::int32_t k = 0; k < K; ++k) s += gamma[k] * z[k];
            table.logH[static_cast<std::size_t>(d * T + j)] = s;
        }
    }
    return table;
}

}  // namespace tavro
