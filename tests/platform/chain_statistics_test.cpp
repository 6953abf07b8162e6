// The chain statistics that the diagnostic graphs draw, against R
// (tests/reference/bayes/diagnostic_graphs.R) on a 600-draw AR(1) chain with
// a skewed marginal: the autocorrelations equal coda's autocorr() at lags 0
// to 50, and the kernel density is R's Gaussian estimate with bw.nrd0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/chain_statistics.h"
#include "support/reference_csv.h"

namespace tavro::platform {
namespace {

using testing_support::read_reference_csv;

std::vector<double> chain() {
    std::vector<double> x;
    for (const auto& row : read_reference_csv("bayes", "diagnostic_chain.csv")) x.push_back(std::stod(row.at("draw")));
    return x;
}

// Both are sums of 600 products in a different order: agreement to a few
// units in the last place of the largest term, 1e-12.
TEST(ChainStatistics, AutocorrelationsEqualCoda) {
    const std::vector<double> x = chain();
    ASSERT_EQ(x.size(), 600u);
    const std::vector<double> r = chain_autocorrelations(x, 50);
    const auto ref = read_reference_csv("bayes", "diagnostic_autocorr.csv");
    ASSERT_EQ(r.size(), ref.size());
    for (std::size_t k = 0; k < r.size(); ++k) EXPECT_NEAR(r[k], std::stod(ref[k].at("acf")), 1e-12) << "lag " << k;
    // Lags stop at n - 1; a chain without spread has none.
    EXPECT_EQ(chain_autocorrelations({1.0, 2.0, 4.0}, 50).size(), 3u);
    EXPECT_TRUE(chain_autocorrelations(std::vector<double>(10, 3.0), 5).empty());
}

// The bandwidth is bw.nrd0 to rounding. The density, summed exactly here,
// equals R's exact kernel sum to 1e-12 of its peak, and density()'s binned
// approximation to within the binning error that R itself shows (max
// |exact - binned| written by the script, 6e-4 against a peak near 0.5).
TEST(ChainStatistics, DensityEqualsRsKernelEstimate) {
    const std::vector<double> x = chain();
    const auto bw = read_reference_csv("bayes", "diagnostic_bandwidth.csv");
    const double h = std::stod(bw[0].at("value")), binning = std::stod(bw[1].at("value"));
    EXPECT_NEAR(silverman_bandwidth(x), h, 1e-14);
    const KernelDensity k = kernel_density(x, 512);
    ASSERT_EQ(k.y.size(), 512u);
    EXPECT_NEAR(k.bandwidth, h, 1e-14);
    const double peak = *std::max_element(k.density.begin(), k.density.end());
    const auto ref = read_reference_csv("bayes", "diagnostic_density.csv");
    ASSERT_GE(ref.size(), 60u);
    for (const auto& row : ref) {
        const auto j = static_cast<std::size_t>(std::stoi(row.at("point")));
        EXPECT_NEAR(k.y[j], std::stod(row.at("x")), 1e-12) << j;
        EXPECT_NEAR(k.density[j], std::stod(row.at("exact")), 1e-12 * peak) << j;
        EXPECT_NEAR(k.density[j], std::stod(row.at("binned")), 1.01 * binning) << j;
    }
    // Integrates to 1 over the grid (trapezoid rule on 512 points).
    double area = 0.0;
    for (std::size_t j = 1; j < k.y.size(); ++j) area += 0.5 * (k.density[j] + k.density[j - 1]) * (k.y[j] - k.y[j - 1]);
    EXPECT_NEAR(area, 1.0, 1e-3);
}

// A parameter bounded at 0, here the 2,000 quantiles of Exp(1): the
// estimate reflected at 0 starts at 0, integrates to 1 above it, and at 0
// is its expectation under Exp(1), 2 exp(h^2 / 2) (1 - Phi(h)) = 0.88 for
// the bandwidth h, where the plain estimate is about half of that. A bound
// below the estimate's reach changes nothing; a chain with a draw below its
// bound takes the plain estimate.
TEST(ChainStatistics, DensityOfABoundedParameterIsReflectedAtTheBound) {
    std::vector<double> x;
    for (int i = 0; i < 2000; ++i) x.push_back(-std::log(1.0 - (i + 0.5) / 2000.0));
    const KernelDensity k = kernel_density(x, 512, 0.0);
    ASSERT_EQ(k.y.size(), 512u);
    EXPECT_EQ(k.y.front(), 0.0);
    const double h = k.bandwidth;
    EXPECT_NEAR(k.density.front(), std::exp(0.5 * h * h) * std::erfc(h / std::sqrt(2.0)), 0.01);
    double area = 0.0;
    for (std::size_t j = 1; j < k.y.size(); ++j) area += 0.5 * (k.density[j] + k.density[j - 1]) * (k.y[j] - k.y[j - 1]);
    EXPECT_NEAR(area, 1.0, 1e-3);

    const KernelDensity plain = kernel_density(x, 512);
    EXPECT_EQ(k.y.back(), plain.y.back());
    const KernelDensity far = kernel_density(x, 512, -100.0);
    EXPECT_EQ(far.y, plain.y);
    EXPECT_EQ(far.density, plain.density);
    x[7] = -0.01;
    const KernelDensity broken = kernel_density(x, 512, 0.0);
    EXPECT_EQ(broken.y, kernel_density(x, 512).y);
    EXPECT_EQ(broken.density, kernel_density(x, 512).density);
}

// Without spread the rule falls back to |x_1| (then 1), as bw.nrd0 does,
// and the chain has no autocorrelations: also for draws of 0.1 or 3e-12,
// whose computed mean holds its sum's rounding.
TEST(ChainStatistics, ConstantChains) {
    for (const double v : {2.0, 0.1, 3e-12, 0.0}) {
        const std::vector<double> x(32, v);
        EXPECT_NEAR(silverman_bandwidth(x), 0.9 * (v != 0.0 ? v : 1.0) * std::pow(32.0, -0.2), 1e-15 * (v != 0.0 ? v : 1.0)) << v;
        EXPECT_TRUE(chain_autocorrelations(x, 5).empty()) << v;
    }
}

}  // namespace
}  // namespace tavro::platform
