#include "prob/gamma.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/missing.h"
#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::ReferenceTable;
using testing::RelNear;

// The leading factor x^(a-1) e^-x / Gamma(a) is formed from terms of size
// |(a-1) log x|, x and log Gamma(a); its rounding sets the relative accuracy
// of the tail that is computed directly. The other tail is its complement and
// is accurate relative to the larger of the two. For a < 1 the upper tail is
// Q(a + 1) minus the density term, which cancels by about x/a.
struct GammaAccuracy {
    bool lowerComputed;  // P is computed directly, Q = 1 - P
    double tol;
};

GammaAccuracy Accuracy(double a, double x, bool request) {
    const double o = a < 1.0 ? a + 1.0 : a;
    GammaAccuracy acc;
    acc.lowerComputed = (request && x / a >= 100.0 && a >= 0.5) ? false : (o >= x || x <= 1.0);
    acc.tol = 2e-14 + 4e-16 * (std::fabs((a - 1.0) * std::log(x)) + x + std::fabs(std::lgamma(a)));
    if (a < 1.0 && !acc.lowerComputed) acc.tol *= 1.0 + x / a;
    return acc;
}

// Inside the band of the normal approximation H = 3 sqrt(a) (cbrt(x/a) - 1
// + 1/(9a)) carries the rounding of x/a times 3 sqrt(a).
bool NormalBranch(double a, double x) { return a >= 1e9 && std::fabs(x - a) <= 0.7 * std::sqrt(a) + 0.02 * a; }

// A probability p against R, given whether it is the directly computed tail
// (relative accuracy tol) or the complement of one (absolute accuracy tol).
::testing::AssertionResult TailNear(double p, double expected, bool direct, double tol) {
    if (!(expected > 1e-300)) return ::testing::AssertionSuccess();
    return RelNear(p, expected, direct ? tol : tol / std::min(1.0, expected));
}

// The same for log tails: the direct tail's log has absolute error tol, the
// complement's log (log(1 - m), about -m) relative error tol.
::testing::AssertionResult LogTailNear(double actual, double expected, bool direct, double tol) {
    const double allowed = direct ? tol : tol * std::max(std::fabs(expected), tol);
    if (std::fabs(actual - expected) <= allowed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "actual " << ::testing::PrintToString(actual) << " expected "
                                         << ::testing::PrintToString(expected) << " allowed " << allowed;
}

TEST(GammaTest, IncompleteGammaMatchesR) {
    const ReferenceTable t("gamma.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double a = t(i, "a"), x = t(i, "x");
        GammaAccuracy acc = Accuracy(a, x, false);
        if (NormalBranch(a, x)) acc.tol = 1e-10;
        SCOPED_TRACE(::testing::Message() << "a=" << a << " x=" << x);
        double lower, upper, density;
        ASSERT_EQ(zigamma(&lower, &upper, &density, x, a), 0);
        EXPECT_TRUE(TailNear(lower, t(i, "lower"), acc.lowerComputed, acc.tol));
        EXPECT_TRUE(TailNear(upper, t(i, "upper"), !acc.lowerComputed, acc.tol));
        const double d = std::exp(t(i, "logdensity"));
        if (d > 1e-300 && d < 1e300) {
            EXPECT_TRUE(RelNear(density, d, acc.tol));
        }
    }
}

TEST(GammaTest, LogTailsOfTheRequestMatchR) {
    const ReferenceTable t("gamma.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double a = t(i, "a"), x = t(i, "x");
        const GammaAccuracy acc = Accuracy(a, x, true);
        SCOPED_TRACE(::testing::Message() << "a=" << a << " x=" << x);
        GammaRequest r;
        r.flags = kWantTails | kWantDensity;
        r.shape = a;
        r.x = x;
        ASSERT_EQ(zloggam(&r), 0);
        if (NormalBranch(a, x)) {
            // The plain Wilson-Hilferty transform: its error in H grows with
            // H^2 / sqrt(a), so the log tails are checked at 1e-8 |log|^1.5.
            EXPECT_EQ(r.method, kGammaNormal);
            for (const auto& [got, column] : {std::pair{r.logCdf, "loglower"}, std::pair{r.logSdf, "logupper"}}) {
                const double e = t(i, column);
                EXPECT_NEAR(got, e, 1e-8 * std::pow(std::max(1.0, std::fabs(e)), 1.5) * std::min(1.0, std::fabs(e)));
            }
        } else {
            EXPECT_TRUE(LogTailNear(r.logCdf, t(i, "loglower"), acc.lowerComputed, acc.tol));
            EXPECT_TRUE(LogTailNear(r.logSdf, t(i, "logupper"), !acc.lowerComputed, acc.tol));
        }
        EXPECT_TRUE(LogTailNear(r.logDensity, t(i, "logdensity"), true, acc.tol));
        EXPECT_EQ(r.flags, kWantTails | kWantDensity);
        EXPECT_EQ(r.shape, a);
    }
}

TEST(GammaTest, IncompleteGammaEdges) {
    double p, q, d;
    EXPECT_EQ(zigamma(&p, &q, &d, 1.0, -1.0), 1);
    EXPECT_EQ(p, -2.0);
    EXPECT_EQ(q, -2.0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(zigamma(&p, &q, &d, -1.0, 2.0), 1);
    ASSERT_EQ(zigamma(&p, &q, &d, 3.0, 0.0), 0);
    EXPECT_EQ(p, 1.0);
    EXPECT_EQ(q, 0.0);
    ASSERT_EQ(zigamma(&p, &q, &d, 0.0, 1.0), 0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(q, 1.0);
    EXPECT_EQ(d, 1.0);
    ASSERT_EQ(zigamma(&p, &q, &d, 0.0, 2.0), 0);
    EXPECT_EQ(d, 0.0);
}

TEST(GammaTest, ChiSquarePValuesMatchR) {
    const ReferenceTable t("chisq.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double q = t(i, "q"), df = t(i, "df");
        SCOPED_TRACE(::testing::Message() << "q=" << q << " df=" << df);
        const GammaAccuracy acc = Accuracy(df / 2.0, q / 2.0, false);
        EXPECT_TRUE(TailNear(zpgx2f(q, df), t(i, "p"), !acc.lowerComputed, acc.tol));
        if (df == std::floor(df)) {
            EXPECT_EQ(zpgx2(q, static_cast<std::int64_t>(df)), zpgx2f(q, df));
        }
        if (df == 1.0) {
            EXPECT_EQ(zpgx2DF1(q), zpgx2f(q, 1.0));
        }
    }
    EXPECT_EQ(zpgx2(0.0, 3), 1.0);
    EXPECT_TRUE(RelNear(zpgx2(3.841458820694124, 1), 0.05, 1e-14));
    EXPECT_TRUE(is_missing(zpgx2(-1.0, 1)));
    EXPECT_TRUE(is_missing(zpgx2(1.0, -2)));
    EXPECT_EQ(zpgx2DF1(1e-310), 1.0);
}

TEST(GammaTest, LogGammaMatchesR) {
    const ReferenceTable t("lgamma.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x");
        SCOPED_TRACE(x);
        // A few units in the last place, absolute near the zeros at 1 and 2.
        EXPECT_NEAR(zlgamma(x), t(i, "lgamma"), 4e-16 * std::max(1.0, std::fabs(t(i, "lgamma"))));
    }
    EXPECT_EQ(zlgamma(1.0), 0.0);
    EXPECT_EQ(zlgamma(2.0), 0.0);
    EXPECT_DOUBLE_EQ(zlgamma(0.5), 0.5 * std::log(3.141592653589793));
    EXPECT_EQ(zlgamma(1e-320), kLogGammaFailed);
    EXPECT_EQ(zlgamma(0.0), kLogGammaFailed);
    EXPECT_EQ(zlgamma(-3.5), kLogGammaFailed);
    // The recurrence below 15 and Stirling's series from 15 join smoothly.
    EXPECT_NEAR(zlgamma(15.0) - zlgamma(14.999), std::lgamma(15.0) - std::lgamma(14.999), 1e-14);
}

TEST(GammaTest, RequestEdges) {
    GammaRequest r;
    r.shape = 2.0;
    r.flags = 16;
    EXPECT_EQ(zloggam(&r), 1);
    r.flags = 0;
    EXPECT_EQ(zloggam(&r), 1);
    r.flags = kWantTails;
    r.x = 0.0;
    ASSERT_EQ(zloggam(&r), 0);
    EXPECT_EQ(r.logCdf, -1.7976931348623157e308);
    EXPECT_EQ(r.logSdf, 0.0);
    EXPECT_EQ(r.logDensity, -1.7976931348623157e308);
    r.shape = 0.5;
    ASSERT_EQ(zloggam(&r), 0);
    EXPECT_EQ(r.logDensity, 1.7976931348623157e308);
    r.x = -1.0;
    EXPECT_EQ(zloggam(&r), 1);
    r.x = 1.0;
    r.shape = 1e-10;
    EXPECT_EQ(zloggam(&r), 1);
    // The normal branch for huge shapes.
    GammaRequest big;
    big.flags = kWantTails;
    big.shape = 2e9;
    big.x = 2e9;
    ASSERT_EQ(zloggam(&big), 0);
    EXPECT_EQ(big.method, kGammaNormal);
    double ld;
    EXPECT_EQ(zldngam(&ld, -1.0, 2.0), 1);
    EXPECT_EQ(zldngam(&ld, 1.0, 0.0), 1);
    ASSERT_EQ(zldngam(&ld, 0.0, 1.0), 0);
    EXPECT_EQ(ld, 0.0);
    ASSERT_EQ(zldngam(&ld, 0.0, 2.0), 0);
    EXPECT_TRUE(is_missing(ld));
}

// The quantile searches stop on a relative step of 1.05e-8 (bit 4) or on
// the solver's tolerance (bit 8); the secant steps converge superlinearly,
// so the results are checked at 1e-8 relative.
TEST(GammaTest, QuantilesMatchR) {
    const ReferenceTable t("qgamma.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double p = t(i, "p"), a = t(i, "a");
        SCOPED_TRACE(::testing::Message() << "p=" << p << " a=" << a);
        GammaRequest lower;
        lower.flags = kWantQuantile;
        lower.shape = a;
        lower.probability = p;
        ASSERT_EQ(zloggam(&lower), 0);
        EXPECT_TRUE(RelNear(lower.x, t(i, "lower"), 1e-8));
        GammaRequest upper;
        upper.flags = kWantUpperQuantile;
        upper.shape = a;
        upper.upperProbability = p;
        ASSERT_EQ(zloggam(&upper), 0);
        EXPECT_TRUE(RelNear(upper.x, t(i, "upper"), 1e-8));
    }
    GammaRequest r;
    r.flags = kWantQuantile;
    r.shape = 1.0;
    r.probability = 0.5;
    ASSERT_EQ(zloggam(&r), 0);
    EXPECT_TRUE(RelNear(r.x, std::log(2.0), 1.053671212772351e-08));
    r.probability = 0.99999999;
    EXPECT_EQ(zloggam(&r), 1);
    r.probability = 0.0;
    EXPECT_EQ(zloggam(&r), 1);
}

// The integration path on its own with eps = 1e-12: log Q from the
// trapezoidal rule. Two estimates that agree to sqrt(eps) leave an error near
// eps; the leading terms carry the rounding of the direct formulas as above.
// Far from 0 the nodes near the lower end x cannot come closer to it than
// x * 2^-53, so an integrand that has not died away there makes the strict
// end test fail: success is required only up to x = 10.
TEST(GammaTest, IntegrationPathMatchesR) {
    const ReferenceTable t("gamma.csv");
    int used = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double a = t(i, "a"), x = t(i, "x");
        if (x < 1e-3 || a < 0.1 || a > 1e6 || t(i, "logupper") > -1e-3) continue;
        SCOPED_TRACE(::testing::Message() << "a=" << a << " x=" << x);
        GammaRequest r;
        r.shape = a;
        r.x = x;
        r.tolerance = 1e-12;
        const std::int32_t status = zintgam(&r);
        if (x > 10.0 && status != 0) continue;
        ASSERT_EQ(status, 0);
        const double tol = 1e-11 + Accuracy(a, x, false).tol;
        EXPECT_NEAR(r.logSdf, t(i, "logupper"), tol * std::max(1.0, std::fabs(t(i, "logupper"))));
        EXPECT_NEAR(r.logDensity, t(i, "logdensity"), tol * std::max(1.0, std::fabs(t(i, "logdensity"))));
        EXPECT_EQ(r.shape, a);
        ++used;
    }
    EXPECT_GT(used, 20);
}

}  // namespace
}  // namespace tavro
