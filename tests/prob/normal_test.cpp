#include "prob/normal.h"

#include <gtest/gtest.h>

#include <cmath>

#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::ReferenceTable;
using testing::RelNear;

// Phi(x) has condition number about x^2 (x phi/Phi), and x / sqrt(2) is
// rounded once before the error function, so the relative accuracy of the
// tails is about eps * max(1, x^2); the log tails are compared the same way.
TEST(NormalTest, DistributionAndLogTailsMatchR) {
    const ReferenceTable t("normal.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x");
        const double tol = 4e-16 * std::max(1.0, x * x) + 1e-15;
        SCOPED_TRACE(x);
        EXPECT_TRUE(RelNear(zprbnrm(x), t(i, "cdf"), tol));
        double lc, ls, ld;
        ASSERT_EQ(zlognrm(&lc, &ls, &ld, x), 0);
        EXPECT_TRUE(RelNear(lc, t(i, "logcdf"), tol));
        EXPECT_TRUE(RelNear(ls, t(i, "logsdf"), tol));
        EXPECT_TRUE(RelNear(ld, t(i, "logpdf"), 1e-15));
    }
}

TEST(NormalTest, ErrorFunctionMatchesR) {
    const ReferenceTable t("erf.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x");
        const double tol = 4e-16 * std::max(1.0, x * x) + 1e-15;
        SCOPED_TRACE(x);
        EXPECT_TRUE(RelNear(zferf(x), t(i, "erf"), 2e-15));
        EXPECT_TRUE(RelNear(zferf(-x), -t(i, "erf"), 2e-15));
        EXPECT_TRUE(RelNear(zferfc(x), t(i, "erfc"), tol));
        EXPECT_TRUE(RelNear(zferfc(-x), 2.0 - t(i, "erfc"), 1e-15));
    }
}

TEST(NormalTest, ErrorFunctionEdges) {
    EXPECT_EQ(zferfc(0.0), 1.0);
    EXPECT_EQ(zferfc(27.0), 0.0);  // exp(-y^2) below the smallest normal double
    EXPECT_EQ(zferfc(1e4), 0.0);
    EXPECT_EQ(zferfc(-1e4), 2.0);
    EXPECT_EQ(zferf(1e-17), 1e-17 * cody::a[3] / cody::b[3]);
    EXPECT_EQ(zprbnrm(0.0), 0.5);
    const double tiny = zprbnrm(-40.0);
    EXPECT_GE(tiny, 0.0);
    EXPECT_LT(tiny, 1e-300);
}

// The rational approximations agree with the exact quantile to a few units
// in the last place; the Newton branch stops at 1e-12 relative on log p.
TEST(NormalTest, QuantileMatchesR) {
    const ReferenceTable t("qnorm.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double p = t(i, "p");
        SCOPED_TRACE(p);
        EXPECT_TRUE(RelNear(zprobit(p), t(i, "q"), p < 1e-16 ? 1e-12 : 4e-15));
    }
}

TEST(NormalTest, QuantileEdges) {
    EXPECT_EQ(zprobit(0.0), -37.64030867301702);
    EXPECT_EQ(zprobit(1.0), 7.941345326170997);
    EXPECT_EQ(zprobit(0.5), 0.0);
    EXPECT_TRUE(std::signbit(zprobit(0.5)));
    EXPECT_TRUE(RelNear(zprobit(0.975), 1.959963984540054, 5e-16));
    EXPECT_TRUE(std::isnan(zprobit(-0.1)));
    EXPECT_TRUE(std::isnan(zprobit(1.5)));
    // Deep tail: the Newton result satisfies log Phi(z) = log p.
    const double z = zprobit(1e-300);
    double lc, ls, ld;
    ASSERT_EQ(zlognrm(&lc, &ls, &ld, z), 0);
    EXPECT_TRUE(RelNear(lc, std::log(1e-300), 1e-12));
}

TEST(NormalTest, LogTailsEdges) {
    double lc, ls, ld;
    ASSERT_EQ(zlognrm(&lc, &ls, &ld, 0.0), 0);
    EXPECT_EQ(lc, std::log(0.5));
    EXPECT_EQ(ls, std::log(0.5));
    ASSERT_EQ(zlognrm(&lc, &ls, &ld, 8.0), 0);
    EXPECT_TRUE(RelNear(lc, -6.220960574271814e-16, 1e-14));
    EXPECT_TRUE(RelNear(ls, -35.013437159914545, 1e-15));
    ASSERT_EQ(zlognrm(&lc, &ls, &ld, 40.0), 0);
    EXPECT_EQ(lc, 0.0);
    EXPECT_NEAR(ls, -804.6084420137538, 1e-10);
}

// The Mills ratio switches from the closed form to the continued fraction at
// 5; both sides agree with (1 - Phi)/phi computed from R's tails.
TEST(NormalTest, MillsRatioAcrossTheSeam) {
    const ReferenceTable t("normal.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x");
        if (x < -10.0 || x > 20.0) continue;
        SCOPED_TRACE(x);
        double r;
        ASSERT_EQ(zmillsr(&r, x), 0);
        const double expected = std::exp(t(i, "logsdf") - t(i, "logpdf"));
        EXPECT_TRUE(RelNear(r, expected, 4e-16 * std::max(1.0, x * x) + 2e-15));
    }
}

TEST(NormalTest, SmallArgumentHelpers) {
    EXPECT_EQ(zexpm1(1e-20), 1e-20);
    EXPECT_EQ(zln1px(-1e-20), -1e-20);
    EXPECT_TRUE(RelNear(zexpm1(0.009), std::expm1(0.009), 2e-16));
    EXPECT_TRUE(RelNear(zexpm1(-0.0099), std::expm1(-0.0099), 5e-16));
    EXPECT_TRUE(RelNear(zexpm1(3.0), std::expm1(3.0), 2e-16));
    for (double x : {0.03, -0.03, 1e-5, -0.031, 0.5, 1e-300}) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(RelNear(zln1px(x), std::log1p(x), 3e-16));
    }
    EXPECT_EQ(zlnSumOfExp(3.0, 3.0), 3.0 + std::log(2.0));
    EXPECT_TRUE(RelNear(zlnSumOfExp(-1000.0, -1001.0), -1000.0 + std::log1p(std::exp(-1.0)), 1e-16));
    EXPECT_TRUE(RelNear(zlnSumOfExp(2.0, 700.0), 700.0, 1e-16));
}

}  // namespace
}  // namespace tavro
