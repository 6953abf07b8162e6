// Descriptive statistics of a stratum's rows.
#include "data/simple_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/missing.h"

namespace tavro {

// Accumulates weighted sums, sums of squares and extremes in caller-owned arrays, then turns the
// first two in place into means and standard deviations. The arrays are cleared first, rows added
// one at a time, and the finish run once, since a second run would divide the means again. CLASS
// totals are only added to, so their arrays must start at zero.
void clear_column_statistics(const ColumnStatistics& s, std::int64_t n) {
    constexpr double big = std::numeric_limits<double>::max();
    std::fill_n(s.sums, n, 0.0);
    std::fill_n(s.spread, n, 0.0);
    std::fill_n(s.largest, n, 0.0);
    std::fill_n(s.maxima, n, -big);
    std::fill_n(s.minima, n, big);
}

void add_column_values(const ColumnStatistics& s, const double* values, std::int64_t n, double w) {
    for (std::int64_t j = 0; j < n; ++j) {
        const double x = values[j];
        // One NaN added to a sum would leave it NaN for all later rows.
        if (std::isnan(x)) continue;
        s.sums[j] += w * x;
        s.spread[j] += w * x * x;
        // Not an either-or with the minimum test: a first value of -3 sets both extremes, and
        // largest becomes 3.
        if (x > s.maxima[j]) {
            s.maxima[j] = x;
            s.largest[j] = std::max(s.largest[j], std::fabs(x));
        }
        if (x < s.minima[j]) {
            s.minima[j] = x;
            s.largest[j] = std::max(s.largest[j], std::fabs(x));
        }
    }
}

void finish_column_statistics(const ColumnStatistics& s, std::int64_t n, double frequencyTotal, double weightTotal) {
    for (std::int64_t j = 0; j < n; ++j) {
        const double mean = s.sums[j] / weightTotal;
        s.sums[j] = mean;
        if (frequencyTotal > 1.0) {
            // Values 1 and 3 with unit weights: 10 - 2 * 2^2 = 2, so the deviation is sqrt(2 / 1).
            const double bracket = s.spread[j] - weightTotal * mean * mean;
            // Rounding can leave a constant column's bracket slightly negative, which sqrt would
            // turn into NaN.
            s.spread[j] = bracket > 0.0 ? std::sqrt(bracket / (frequencyTotal - 1.0)) : 0.0;
        } else {
            s.spread[j] = missing_value();
        }
    }
}

void add_class_levels(const ModelSpec* model, const std::int32_t* levelIndices, double frequency, double w,
                      double* frequencies, double* weights) {
    std::int64_t first = 0;
    for (std::int32_t k = 0; k < model->classVarCount; ++k) {
        const std::int32_t count = model->classVars[k].levelCount;
        const std::int32_t level = levelIndices[k];
        if (level >= 0 && level < count) {
            frequencies[first + level] += frequency;
            weights[first + level] += w;
        }
        // Advances even when the index was invalid; with level counts 3 and 2, the second
        // variable's level 1 is slot 4.
        first += count;
    }
}

std::int32_t class_level_total(const ModelSpec* model) {
    std::int32_t total = 0;
    for (std::int32_t k = 0; k < model->classVarCount; ++k) total += model->classVars[k].levelCount;
    return total;
}

}  // namespace tavro
