// The smooths of the residual graphs against R (splines::ns with lm, loess
// with direct surface): tests/reference/platform/graph_smooth.R. Both are
// small least-squares problems on a scaled axis (condition numbers below
// 1e4), so the fits and the spline's standard errors agree to 1e-9.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/graph_smooth.h"
#include "support/reference_csv.h"

namespace tavro::platform {
namespace {

using testing_support::read_reference_csv;

constexpr double kTolerance = 1e-9;
constexpr std::size_t kPoints = 40;

TEST(GraphSmooth, SplineAndLoessAgreeWithR) {
    const auto data = read_reference_csv("checks", "zph_veteran_efron.csv");
    const auto ref = read_reference_csv("platform", "graph_smooth.csv");
    const double z = normal_upper_point(0.025);
    EXPECT_NEAR(z, 1.959963984540054, 1e-12);
    for (const std::string axis : {"km", "time"}) {
        SCOPED_TRACE(axis);
        std::vector<double> x, y, w;
        for (const auto& row : data) {
            x.push_back(std::stod(row.at(axis)));
            y.push_back(std::stod(row.at("s1")));
            w.push_back(1.0);
        }
        const SmoothCurve spline = natural_spline_smooth(x, y, w, 0.05, kPoints);
        const SmoothCurve loess = loess_smooth(x, y, w, 0.05, 0.75, kPoints);
        ASSERT_EQ(spline.x.size(), kPoints);
        ASSERT_EQ(loess.fit.size(), kPoints);
        std::size_t k = 0;
        for (const auto& row : ref) {
            if (row.at("axis") != axis) continue;
            const double scale = 1.0 + std::fabs(std::stod(row.at("spline")));
            EXPECT_NEAR(spline.x[k], std::stod(row.at("x")), kTolerance * (1.0 + std::fabs(spline.x[k])));
            EXPECT_NEAR(spline.fit[k], std::stod(row.at("spline")), kTolerance * scale) << k;
            EXPECT_NEAR((spline.upper[k] - spline.fit[k]) / z, std::stod(row.at("spline_se")), kTolerance * scale) << k;
            EXPECT_NEAR(spline.fit[k] - spline.lower[k], spline.upper[k] - spline.fit[k], kTolerance * scale);
            EXPECT_NEAR(loess.fit[k], std::stod(row.at("loess")), kTolerance * scale) << k;
            EXPECT_LT(loess.lower[k], loess.fit[k]);
            EXPECT_GT(loess.upper[k], loess.fit[k]);
            ++k;
        }
        EXPECT_EQ(k, kPoints);
    }
}

// Scatters that cannot carry the full smooth: three distinct values give
// the straight line through them (exact here, so a band of width 0), one
// value gives no smooth; a frequency weight of 2 fits as the point twice.
TEST(GraphSmooth, DegenerateScattersAndWeights) {
    const std::vector<double> x{1, 1, 2, 3, 3}, y{3, 3, 5, 7, 7}, ones(5, 1.0);
    const SmoothCurve line = natural_spline_smooth(x, y, ones, 0.05, 5);
    ASSERT_EQ(line.fit.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_NEAR(line.fit[k], 2 * line.x[k] + 1, 1e-12);
        EXPECT_NEAR(line.upper[k] - line.lower[k], 0.0, 1e-6);
    }
    EXPECT_TRUE(natural_spline_smooth({2, 2, 2}, {1, 2, 3}, {1, 1, 1}, 0.05, 5).fit.empty());
    EXPECT_TRUE(loess_smooth({2, 2, 2}, {1, 2, 3}, {1, 1, 1}, 0.05, 0.75, 5).fit.empty());

    const SmoothCurve weighted = natural_spline_smooth({1, 2, 3}, {1, 5, 3}, {1, 2, 1}, 0.05, 4);
    const SmoothCurve repeated = natural_spline_smooth({1, 2, 2, 3}, {1, 5, 5, 3}, {1, 1, 1, 1}, 0.05, 4);
    ASSERT_EQ(weighted.fit.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(weighted.fit[k], repeated.fit[k], 1e-12);
}

}  // namespace
}  // namespace tavro::platform
