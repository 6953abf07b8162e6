#include "prob/gamma.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/missing.h"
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

}  // namespace
}  // namespace tavro
