// The curves of a covariate set at their edges: zero product-limit survival,
// limits that reach 1, a cumulative hazard too small for log(-log S), and
// the rows that TIMELIST= takes. The values themselves are checked against
// R in baseline_steps_test.cpp.
#include <gtest/gtest.h>

#include <cmath>

#include "host/missing.h"
#include "output/baseline_curves.h"

namespace tavro {
namespace {

namespace bc = baseline_cell;

// One stratum of two event times without covariates: hazard steps h1, h2,
// the product-limit hazard pl (kZeroSurvival allowed), variances v1, v2.
BaselineHazard two_times(double h1, double h2, double pl2, double v1, double v2) {
    BaselineHazard h;
    h.p = 0;
    h.time = {3, 8};
    h.atRisk = {10, 4};
    h.hazard = {h1, h2};
    h.productLimit = {h1, pl2};
    h.variance = {v1, v2};
    return h;
}

const double* row(const std::vector<double>& rows, int k) { return rows.data() + k * bc::kCount; }

TEST(BaselineCurvesTest, ZeroProductLimitSurvivalHasNoLimitsOrLogs) {
    CurveRequest q;
    q.method = CurveMethod::ProductLimit;
    q.survival = q.cumHaz = true;
    const auto rows = covariate_set_rows(two_times(0.1, 0.5, kZeroSurvival, 0.01, 0.04), nullptr, 0.0, nullptr, 0.0, 0.0, q);
    const double* last = row(rows, 2);
    EXPECT_EQ(last[bc::kSurvival], 0.0);
    EXPECT_EQ(last[bc::kStdErr], 0.0);
    for (int c : {bc::kLower, bc::kUpper, bc::kLogSurv, bc::kLogLogs}) EXPECT_TRUE(is_missing(last[c])) << c;
    // The cumulative hazard stays the Breslow one.
    EXPECT_DOUBLE_EQ(last[bc::kCumHaz], 0.5);
    EXPECT_DOUBLE_EQ(last[bc::kStdCumHaz], 0.2);
    // Time 0: survival 1, log survival 0, nothing else of the curves.
    const double* first = row(rows, 0);
    EXPECT_EQ(first[bc::kTime], 0.0);
    EXPECT_EQ(first[bc::kSurvival], 1.0);
    EXPECT_EQ(first[bc::kLogSurv], 0.0);
    EXPECT_EQ(first[bc::kAtRisk], 10.0);
    EXPECT_TRUE(is_missing(first[bc::kStdErr]));
}

TEST(BaselineCurvesTest, LimitsByTransform) {
    // A standard error larger than the cumulative hazard: the log limits'
    // upper end is 1, the linear ones are clipped to [0, 1].
    struct Case {
        LimitTransform limits;
        double lower, upper;
    };
    const double L = 0.1, se = 0.6, z = 1.959963984540054, S = std::exp(-L);
    const Case cases[] = {
        {LimitTransform::Log, std::exp(-(L + z * se)), 1.0},
        {LimitTransform::Linear, 0.0, 1.0},
        {LimitTransform::LogLog, std::exp(-std::exp(std::log(L) + z * se / L)), std::exp(-std::exp(std::log(L) - z * se / L))},
    };
    for (const Case& c : cases) {
        CurveRequest q;
        q.limits = c.limits;
        q.survival = true;
        const auto rows = covariate_set_rows(two_times(L, 0.2, 0, se * se, 0.1), nullptr, 0.0, nullptr, 0.0, 0.0, q);
        const double* r = row(rows, 1);
        EXPECT_DOUBLE_EQ(r[bc::kSurvival], S);
        EXPECT_DOUBLE_EQ(r[bc::kStdErr], S * se);
        EXPECT_DOUBLE_EQ(r[bc::kLower], c.lower) << static_cast<int>(c.limits);
        EXPECT_DOUBLE_EQ(r[bc::kUpper], c.upper) << static_cast<int>(c.limits);
    }
}

TEST(BaselineCurvesTest, TinyCumulativeHazardHasNoLogLogOrLogLogLimits) {
    CurveRequest q;
    q.limits = LimitTransform::LogLog;
    q.survival = true;
    const auto rows = covariate_set_rows(two_times(1e-17, 0.2, 0, 1e-34, 0.1), nullptr, 0.0, nullptr, 0.0, 0.0, q);
    const double* r = row(rows, 1);
    EXPECT_TRUE(is_missing(r[bc::kLogLogs]));
    EXPECT_TRUE(is_missing(r[bc::kLower]));
    EXPECT_TRUE(is_missing(r[bc::kUpper]));
    EXPECT_EQ(r[bc::kLogSurv], -1e-17);
}

TEST(BaselineCurvesTest, TimeListRows) {
    // Event times 3 and 8: row 0 is time 0, rows 1 and 2 the event times.
    const std::vector<double> times{3, 8};
    struct Case {
        double maxTime, t;
        std::int64_t row;
    };
    const Case cases[] = {{12, 5, 1}, {12, 10, 2}, {12, 1, 0}, {12, 3, 1}, {9, 10, -1}, {12, 12, 2}, {12, 12 + 1e-11, -1}};
    for (const Case& c : cases) EXPECT_EQ(timelist_row(times, c.maxTime, c.t), c.row) << c.maxTime << " " << c.t;
}

}  // namespace
}  // namespace tavro
