#include "mcmc/cramer_von_mises.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mcmc_fixture.h"

namespace tavro {
namespace {

using mcmc_test::RelNear;


double cdf(double x) {
    CramerVonMisesRequest r;
    r.statistic = x;
    EXPECT_EQ(zprbvms(&r), 0) << x;
    return r.probability;
}

// R's besselK (Cody's algorithm) is accurate to a few units of 1e-15; the
// trapezoidal integral sums at most a few hundred positive terms, each to a
// rounding or two: 1e-13 relative covers both.
TEST(BesselK14, EqualsRBesselK) {
    const auto ref = mcmc_test::table("bessel_k14.csv");
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double x = ref(i, "x");
        if (ref(i, "k") > 0.0) {
            EXPECT_TRUE(RelNear(zklv1o4(x), ref(i, "k"), 1e-13)) << x;
        } else {  // exp(-700) K underflows in R's unscaled form as well
            EXPECT_LT(zklv1o4(x), 1e-300) << x;
        }
    }
    EXPECT_EQ(zklv1o4(0.0), -1.0);
    EXPECT_EQ(zklv1o4(-2.0), -1.0);
}

TEST(BesselK14, PublishedValuesAndContinuity) {
    EXPECT_TRUE(RelNear(zklv1o4(1.0), 0.4307397744486, 1e-12));
    EXPECT_TRUE(RelNear(zklv1o4(5.0), 0.003712302732032, 1e-12));
    EXPECT_TRUE(RelNear(zklv1o4(0.01), 6.165741264139, 1e-12));
    for (double b : {1.0, 5.0}) EXPECT_TRUE(RelNear(zklv1o4(b * (1 - 1e-15)), zklv1o4(b), 1e-13)) << b;
}

// The reference sums Anderson and Darling's series with R's besselK to
// full precision; the series here stops at a relative term of 1e-12, and
// its terms fall geometrically, so the sum is within about 1e-12.
TEST(CramerVonMises, DistributionEqualsTheSeriesInR) {
    const auto ref = mcmc_test::table("cramer_von_mises.csv");
    for (std::size_t i = 0; i < ref.size(); ++i)
        EXPECT_TRUE(RelNear(cdf(ref(i, "x")), ref(i, "cdf"), 1e-11)) << ref(i, "x");
}

// Anderson and Darling (1952), Table 1: the 90, 95 and 99 per cent points
// of the limiting distribution are 0.34730, 0.46136 and 0.74346 (five
// decimals: the probabilities match to about 1e-5).
TEST(CramerVonMises, PublishedPercentagePoints) {
    EXPECT_NEAR(cdf(0.34730), 0.90, 1e-5);
    EXPECT_NEAR(cdf(0.46136), 0.95, 1e-5);
    EXPECT_NEAR(cdf(0.74346), 0.99, 1e-5);
    EXPECT_NEAR(cdf(2.0), 0.99999, 1e-5);
}

TEST(CramerVonMises, EdgesAndFailures) {
    EXPECT_EQ(cdf(1.053671212772351e-8), 0.0);
    EXPECT_EQ(cdf(0.0), 0.0);
    CramerVonMisesRequest r;
    r.statistic = -0.1;
    r.probability = 0.25;
    EXPECT_EQ(zprbvms(&r), 1);
    EXPECT_EQ(r.probability, 0.25);  // left as the caller set it
    r.kind = static_cast<CramerVonMisesKind>(7);
    r.statistic = 0.3;
    EXPECT_EQ(zprbvms(&r), 1);
    CramerVonMisesRequest q;
    q.statistic = 0.5;
    EXPECT_EQ(zprbvms(&q), 0);
    EXPECT_EQ(q.tolerance, 1e-12);  // raised and stored back
}

TEST(CramerVonMises, QuantileInvertsTheDistribution) {
    for (double p : {0.01, 0.3, 0.9, 0.95, 0.99, 0.999}) {
        CramerVonMisesRequest r;
        r.kind = CramerVonMisesKind::Quantile;
        r.probability = p;
        ASSERT_EQ(zprbvms(&r), 0) << p;
        EXPECT_EQ(r.savedProbability, p);
        EXPECT_NEAR(cdf(r.statistic), p, 2e-8 * p) << p;
    }
    CramerVonMisesRequest r;
    r.kind = CramerVonMisesKind::Quantile;
    r.probability = 0.99999999999;
    EXPECT_EQ(zprbvms(&r), 1);
}

TEST(Chebyshev, ClenshawSeries) {
    const double c[4] = {2.0, 0.0, 0.0, 0.0};
    for (double x : {-1.0, -0.3, 0.0, 0.7, 1.0}) {
        std::int32_t kind = 5;
        EXPECT_DOUBLE_EQ(zprcheb(c, 4, &kind, x), 1.0) << x;
        EXPECT_EQ(kind, 0);
    }
    // T_0 + 0.5 T_1 + 0.25 T_2 at y = x (kind 4): 1 + 0.5 x + 0.25 (2x^2 - 1).
    const double d[3] = {1.0, 0.5, 0.25};
    std::int32_t kind = 4;
    EXPECT_NEAR(zprcheb(d, 3, &kind, 0.4), 1.0 + 0.2 + 0.25 * (2 * 0.16 - 1), 1e-15);
    // Shifted series (kind 3): y = 2x - 1.
    kind = 3;
    EXPECT_NEAR(zprcheb(d, 3, &kind, 0.75), 1.0 + 0.25 + 0.25 * (2 * 0.25 - 1), 1e-15);
    kind = 4;
    EXPECT_EQ(zprcheb(d, 3, &kind, 1.5), 1.7976931348623157e308);
    EXPECT_EQ(kind, 1);
    kind = 4;
    zprcheb(d, -1, &kind, 0.5);
    EXPECT_EQ(kind, 1);
}

}  // namespace
}  // namespace tavro
