// The posterior baseline of the piecewise model at fixed draws against the
// closed form H(t | x) = exp(x'beta + offset) sum_j lambda_j overlap_j(t).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bayes/piecewise/piecewise_baseline.h"
#include "bayes/posterior/posterior_baseline.h"
#include "data/piecewise_data.h"

namespace tavro {
namespace {

std::vector<PiecewiseInterval> partition(const std::vector<double>& lower) {
    std::vector<PiecewiseInterval> in(lower.size());
    for (std::size_t j = 0; j < lower.size(); ++j) in[j].lowerBound = lower[j];
    return in;
}

// The integral of the step hazard from 0 to t.
double closed_form(const std::vector<double>& lower, const double* hazards, double t) {
    double H = 0.0;
    for (std::size_t j = 0; j < lower.size(); ++j) {
        const double hi = j + 1 < lower.size() ? lower[j + 1] : INFINITY;
        H += hazards[j] * std::max(0.0, std::min(t, hi) - lower[j]);
    }
    return H;
}

TEST(PiecewiseBaselineTest, CumulativeHazardsAtFixedDraws) {
    const std::vector<double> lower{0, 5, 10};
    const auto in = partition(lower);
    // Three draws: hazards, then two coefficients; one with a hazard of 0.
    const std::vector<double> draws{0.1, 0.2, 0.05, 0.3, -1.0, 0.0, 0.4, 0.02, 0.1, 0.5, 0.3, 0.1, 0.01, -0.2, 0.7};
    const std::vector<double> x{1.5, -0.5, 0.25};  // two design values, then the offset
    const std::vector<double> times{-1.0, 0.0, 3.0, 5.0, 7.5, 10.0, 1e6};
    const std::int32_t T = static_cast<std::int32_t>(times.size());
    std::vector<double> H(3 * times.size()), Hlog(H.size());
    piecewise_cumulative_hazards(in.data(), 3, false, draws.data(), 3, 2, x.data(), true, times.data(), T, H.data());
    std::vector<double> logDraws(draws);
    for (std::size_t d = 0; d < 3; ++d)
        for (std::size_t j = 0; j < 3; ++j) logDraws[d * 5 + j] = std::log(draws[d * 5 + j]);
    piecewise_cumulative_hazards(in.data(), 3, true, logDraws.data(), 3, 2, x.data(), true, times.data(), T, Hlog.data());
    for (std::size_t d = 0; d < 3; ++d) {
        const double* draw = draws.data() + d * 5;
        const double scale = std::exp(x[0] * draw[3] + x[1] * draw[4] + x[2]);
        for (std::size_t k = 0; k < times.size(); ++k) {
            const double expected = times[k] > 0.0 ? scale * closed_form(lower, draw, times[k]) : 0.0;
            EXPECT_NEAR(H[d * times.size() + k], expected, 1e-10 * expected + 1e-300) << d << " " << k;
            EXPECT_NEAR(Hlog[d * times.size() + k], H[d * times.size() + k], 1e-12 * expected + 1e-300);
            EXPECT_TRUE(std::isfinite(H[d * times.size() + k]));
        }
    }
}

TEST(PiecewiseBaselineTest, EventTimesAscendingAndDistinct) {
    // time, status, in decreasing time
    const std::vector<double> rows{9, 1, 7, 0, 7, 1, 7, 1, 4, 1, 2, 0};
    PiecewiseView v;
    v.rows = rows.data();
    v.n = 6;
    v.rowDoubles = 2;
    v.status = 1;
    EXPECT_EQ(piecewise_event_times(v), (std::vector<double>{4, 7, 9}));
}

// The posterior baseline's table of the piecewise model at fixed draws (its
// hazards, or log hazards): the times above 0 become its columns, each
// holding log H0 of the closed form; a listed time takes its own column
// and one before the first column none.
TEST(PiecewiseBaselineTest, LogBaselineTableOfFixedDraws) {
    const std::vector<double> lower{0, 5, 10};
    const auto in = partition(lower);
    const std::vector<double> hazards{0.1, 0.2, 0.05, 0.02, 0.0, 0.4};  // two draws of three hazards
    std::vector<double> logHazards(hazards.size());
    for (std::size_t i = 0; i < hazards.size(); ++i) logHazards[i] = std::log(hazards[i]);
    const std::vector<double> times{-2.0, 0.0, 3.0, 5.0, 12.0};
    const LogBaselineTable table = piecewise_log_table(in.data(), 3, false, hazards.data(), 2, times);
    const LogBaselineTable fromLogs = piecewise_log_table(in.data(), 3, true, logHazards.data(), 2, times);
    ASSERT_EQ(table.times, (std::vector<double>{3.0, 5.0, 12.0}));
    for (std::int64_t d = 0; d < 2; ++d) {
        for (std::int32_t j = 0; j < 3; ++j) {
            const double expected = closed_form(lower, hazards.data() + 3 * d, table.times[static_cast<std::size_t>(j)]);
            const auto k = static_cast<std::size_t>(d * 3 + j);
            EXPECT_NEAR(std::exp(table.logH[k]), expected, 1e-12 * expected) << d << " " << j;
            EXPECT_NEAR(fromLogs.logH[k], table.logH[k], 1e-12);
        }
    }
    EXPECT_EQ(column_at(table, -2.0), -1);
    EXPECT_EQ(column_at(table, 0.0), -1);
    EXPECT_EQ(column_at(table, 5.0), 1);
    EXPECT_EQ(column_at(table, 7.0), 1);
    EXPECT_EQ(column_at(table, 1e9), 2);
}

}  // namespace
}  // namespace tavro
