/*
 * Checks the beta distribution functions, and the F tails, log beta and multivariate forms related
 * to them, against tables of reference values and against edge cases with known answers. Each
 * table test passes a row's arguments to the function and compares the result within a bound that,
 * for the beta tails, grows with the size of the terms being combined. Calls that use a
 * BetaRequest take their inputs from it and leave their results in it, with the flags choosing
 * between tails and quantiles. Error signals differ between functions: a status, a special return
 * value or a missing value.
 */
#include "prob/beta.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/missing.h"
#include "prob/gamma.h"
#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::ReferenceTable;
using testing::RelNear;

// The density factor x^(a-1) (1-x)^(b-1) / B(a, b) is formed from terms of
// size |(a-1) log x|, |(b-1) log(1-x)| and |log B|; its rounding bounds the
// relative accuracy of the tail the fraction computes, and the other tail is
// its complement.
double BetaTolerance(double x, double a, double b) {
    // The factor 4e-16 is about two double epsilons. For x = 0.5, a = 1001, b = 1 the terms are
    // about 693, 0 and 7, so the bound is 5e-14 + 2.8e-13, or 3.3e-13. x must lie strictly between
    // 0 and 1, since a logarithm is infinite at either end.
    return 5e-14 + 4e-16 * (std::fabs((a - 1.0) * std::log(x)) + std::fabs((b - 1.0) * std::log1p(-x)) +
                            std::fabs(std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b)));
}

// Marks the rows held to a looser bound: one parameter above 5000 and the other above 100. (6000,
// 200) qualifies, (6000, 50) does not.
bool Paulson(double a, double b) { return (a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0); }

TEST(BetaTest, IncompleteBetaMatchesR) {
    const ReferenceTable t("beta.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x"), a = t(i, "a"), b = t(i, "b");
        SCOPED_TRACE(::testing::Message() << "x=" << x << " a=" << a << " b=" << b);
        double value, density;
        ASSERT_EQ(zibeta(&value, &density, x, a, b), 0);
        const double p = t(i, "p");
        const double tol = BetaTolerance(x, a, b);
        // I is good absolutely to the tolerance, and relatively when it is
        // the smaller tail (the upper tail 1 - I cannot be, in this form).
        EXPECT_NEAR(value, p, Paulson(a, b) ? 1e-4 : tol);
        // For p = 1e-20 the absolute check would accept even zero, so small tails need this
        // relative one. Values near the underflow limit are left out, as they lose digits.
        if (p <= 0.5 && p > 1e-280 && !Paulson(a, b)) {
            EXPECT_TRUE(RelNear(value, p, tol * 50));
        }
        const double d = std::exp(t(i, "logdensity"));
        // The table holds the logarithm, whose exponential can underflow to zero or overflow to
        // infinity; a relative comparison means nothing there.
        if (d > 1e-300 && d < 1e300) {
            EXPECT_TRUE(RelNear(density, d, tol));
        }
    }
}

TEST(BetaTest, LogTailsOfTheRequestMatchR) {
    const ReferenceTable t("beta.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x"), a = t(i, "a"), b = t(i, "b");
        SCOPED_TRACE(::testing::Message() << "x=" << x << " a=" << a << " b=" << b);
        BetaRequest r;
        r.x = x;
        r.alpha = a;
        r.beta = b;
        const std::int32_t status = zlogbet(&r);
        // For these rows the request may decline with a nonzero status. If it does return 0, the
        // result is held to the full accuracy below.
        if (Paulson(a, b) && status != 0) continue;
        ASSERT_EQ(status, 0);
        const double tol = BetaTolerance(x, a, b) * 50;
        const double lo = t(i, "loglower"), up = t(i, "logupper");
        // The smaller tail relative in probability (absolute in its log),
        // the larger relative to the smaller.
        const double small = std::min(lo, up);
        // An error in a log is a relative error in the probability. With a lower tail of 1e-6 the
        // upper tail is nearly 1, so its log may be off by only tol times 1e-6.
        EXPECT_NEAR(lo, r.logCdf, tol * (lo == small ? 1.0 : std::exp(small)));
        EXPECT_NEAR(up, r.logSdf, tol * (up == small ? 1.0 : std::exp(small)));
        EXPECT_NEAR(r.logDensity, t(i, "logdensity"), tol * std::max(1.0, std::fabs(t(i, "logdensity"))));
        EXPECT_EQ(r.x, x);
        EXPECT_EQ(r.alpha, a);
    }
}

TEST(BetaTest, IncompleteBetaEdges) {
    double v, d;
    // With whole parameters this is the chance of at least 2 successes in 4 fair trials: (6 + 4 +
    // 1) / 16 = 0.6875, which a double holds exactly.
    ASSERT_EQ(zibeta(&v, &d, 0.5, 2.0, 3.0), 0);
    EXPECT_TRUE(RelNear(v, 0.6875, 5e-16));  // within two units in the last place
    ASSERT_EQ(zibeta(&v, &d, 0.3, 0.5, 0.5), 0);
    EXPECT_TRUE(RelNear(v, 0.36901011956554, 1e-13));
    ASSERT_EQ(zibeta(&v, &d, 0.0, 2.0, 3.0), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(d, 0.0);
    ASSERT_EQ(zibeta(&v, &d, 1.0, 2.0, 3.0), 0);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(zibeta(&v, &d, 1.5, 2.0, 3.0), -1);
    EXPECT_EQ(v, -1.0);
    EXPECT_EQ(zibeta(&v, &d, 0.5, 0.0, 3.0), -1);
    // The marker values show that status 1, for a parameter too large, leaves both outputs
    // untouched, whereas invalid input above sets the value to -1.
    v = 7.0;
    d = 8.0;
    EXPECT_EQ(zibeta(&v, &d, 0.5, 1e16, 3.0), 1);
    EXPECT_EQ(v, 7.0);
    EXPECT_EQ(d, 8.0);
}

TEST(BetaTest, FTailsMatchR) {
    const ReferenceTable t("f.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        const double p = t(i, "p");
        EXPECT_TRUE(RelNear(zprbf(t(i, "f"), t(i, "df1"), t(i, "df2")), p, 1e-12));
        double out;
        ASSERT_EQ(zprbfNew(&out, t(i, "f"), t(i, "df1"), t(i, "df2")), 0);
        EXPECT_TRUE(RelNear(out, p, 1e-12));
    }
    // Zero gives 1 because these functions return the upper tail. zprbf reports bad arguments as
    // -1 in the result itself, zprbfNew by status and a missing value.
    EXPECT_EQ(zprbf(0.0, 3.0, 10.0), 1.0);
    EXPECT_EQ(zprbf(-1.0, 3.0, 10.0), -1.0);
    EXPECT_EQ(zprbf(2.0, 0.0, 10.0), -1.0);
    EXPECT_EQ(zprbf(1e308, 1e10, 1.0), 0.0);
    double out;
    EXPECT_EQ(zprbfNew(&out, -1.0, 3.0, 10.0), -1);
    EXPECT_TRUE(is_missing(out));
}

TEST(BetaTest, LogBetaMatchesR) {
    const ReferenceTable t("lbeta.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        const double e = t(i, "lbeta");
        EXPECT_NEAR(zlbeta(t(i, "a"), t(i, "b")), e, 2e-15 * std::max(1.0, std::fabs(e)));
        EXPECT_NEAR(zlbeta(t(i, "b"), t(i, "a")), e, 2e-15 * std::max(1.0, std::fabs(e)));
    }
    // For a parameter that is not positive, 99 is returned in place of a log beta, so callers have
    // to test for it.
    EXPECT_EQ(zlbeta(0.0, 1.0), 99.0);
    EXPECT_EQ(zlbeta(1.0, -2.0), 99.0);
    EXPECT_NEAR(zlbeta(20.0, 30.0), zlgamma(20.0) + zlgamma(30.0) - zlgamma(50.0), 1e-13);
}

TEST(BetaTest, LogDensityEdges) {
    double ld;
    EXPECT_EQ(zldnbet(&ld, 1.5, 2.0, 2.0), 1);
    EXPECT_EQ(zldnbet(&ld, 0.5, 0.0, 2.0), 1);
    // With a = 1 the density at 0 equals b, here 3; with b = 1 the density at 1 equals a, here 4.
    // With a = 2 the density at 0 is zero and its log has no finite value, which gives a missing
    // result but still status 0.
    ASSERT_EQ(zldnbet(&ld, 0.0, 1.0, 3.0), 0);
    EXPECT_EQ(ld, std::log(3.0));
    ASSERT_EQ(zldnbet(&ld, 1.0, 4.0, 1.0), 0);
    EXPECT_EQ(ld, std::log(4.0));
    ASSERT_EQ(zldnbet(&ld, 0.0, 2.0, 3.0), 0);
    EXPECT_TRUE(is_missing(ld));
}

// Newton or Halley steps stop when |I - t| < 1e-7 t and keep the step taken
// after that test, so the quantile is good to about 1e-13 relative.
TEST(BetaTest, RequestQuantilesMatchR) {
    const ReferenceTable t("qbeta.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double p = t(i, "p"), a = t(i, "a"), b = t(i, "b");
        SCOPED_TRACE(::testing::Message() << "p=" << p << " a=" << a << " b=" << b);
        BetaRequest r;
        r.flags = kWantQuantile;
        r.alpha = a;
        r.beta = b;
        r.probability = p;
        ASSERT_EQ(zlogbet(&r), 0);
        EXPECT_TRUE(RelNear(r.x, t(i, "q"), 1e-9));
        BetaRequest u;
        u.flags = kWantUpperQuantile;
        u.alpha = a;
        u.beta = b;
        // Both requests describe the same point, so both must return q. The subtraction rounds,
        // which for a small p costs relative accuracy: about 1e-10 at p = 1e-6, within the 1e-9
        // allowed.
        u.upperProbability = 1.0 - p;
        ASSERT_EQ(zlogbet(&u), 0);
        EXPECT_TRUE(RelNear(u.x, t(i, "q"), 1e-9));
    }
    BetaRequest r;
    r.flags = kWantQuantile;
    r.alpha = 2.0;
    r.beta = 3.0;
    r.probability = 0.0;
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_EQ(r.x, 0.0);
    r.flags = kWantUpperQuantile;
    r.upperProbability = 0.0;
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_EQ(r.x, 1.0);
    r.flags = kWantQuantile;
    r.probability = 1.5;
    EXPECT_EQ(zlogbet(&r), 1);
    r.alpha = -1.0;
    EXPECT_EQ(zlogbet(&r), 1);
}

TEST(BetaTest, FallbackSearchOnTheLogScale) {
    BetaRequest r;
    r.flags = kWantQuantile;
    r.alpha = 2.0;
    r.beta = 3.0;
    r.probability = 0.3;
    ASSERT_EQ(zlogbet(&r), 0);
    const double newton = r.x;
    BetaRequest f = r;
    f.lastNewtonX = 0.5;
    ASSERT_EQ(UseLogScaleMethod(&f), 0);
    EXPECT_NEAR(f.x, newton, 1e-6);
    EXPECT_EQ(f.stepTolerance, 1e-7);
    f.beta = 1e-4;
    EXPECT_EQ(UseLogScaleMethod(&f), 1);
}

TEST(BetaTest, MultivariateLogGammaAndLogBeta) {
    double v;
    for (double a : {0.3, 2.0, 17.5}) {
        ASSERT_EQ(zlgammaMV(1, &v, a), 0);
        EXPECT_EQ(v, zlgamma(a));
        ASSERT_EQ(zlbetaMV(1, &v, a, 2.5), 0);
        EXPECT_EQ(v, zlbeta(a, 2.5));
    }
    // log Gamma_3(4) = 3 log(pi)/2 + lgamma(4) + lgamma(3.5) + lgamma(3).
    ASSERT_EQ(zlgammaMV(3, &v, 4.0), 0);
    EXPECT_NEAR(v, 1.5 * std::log(3.141592653589793) + std::lgamma(4.0) + std::lgamma(3.5) + std::lgamma(3.0), 1e-14);
    ASSERT_EQ(zlbetaMV(3, &v, 4.0, 5.0), 0);
    // Log beta in three dimensions is the sum of the log gammas at 4 and 5 less the one at 4 + 5 =
    // 9.
    double a4, a5, a9;
    zlgammaMV(3, &a4, 4.0);
    zlgammaMV(3, &a5, 5.0);
    zlgammaMV(3, &a9, 9.0);
    EXPECT_NEAR(v, a4 + a5 - a9, 1e-13);
    EXPECT_EQ(zlgammaMV(0, &v, 3.0), 1);
    EXPECT_TRUE(is_missing(v));
    // Dimension 3 needs an argument above (3 - 1) / 2 = 1. So 0.9 fails, and so does 1.0 in the
    // next check, as the limit itself is excluded.
    EXPECT_EQ(zlgammaMV(3, &v, 0.9), 1);
    EXPECT_EQ(zlbetaMV(3, &v, 1.0, 5.0), 1);
}

TEST(BetaTest, BetaIntegrandScales) {
    BetaIntegrandParams c{.c1 = 2.0, .c0 = 1.0, .c2 = 5.0, .integration = nullptr};
    double v;
    ASSERT_EQ(BetaIntegrand(&c, &v, 0.5), 0);
    // The expected value is x^c1 / (1 + x)^c2 scaled by exp(-c0): 0.25 / 7.59375 / e, about
    // 0.0121.
    EXPECT_TRUE(RelNear(v, 0.25 / std::pow(1.5, 5.0) / std::exp(1.0), 1e-15));
}

}  // namespace
}  // namespace tavro
