// The sums of a tie group's Efron denominators in closed form against the
// loop over the terms, and in bounded time for a group no loop can count.
#include "likelihood/efron_terms.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavro {
namespace {

::testing::AssertionResult Near(double actual, double expected, double rel) {
    if (std::fabs(actual - expected) <= rel * std::fabs(expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " against " << expected << ", relative error "
                                         << std::fabs(actual - expected) / std::fabs(expected);
}

// The loop's rounding grows with the number of terms (a few hundred here):
// the two agree to 1e-12. The groups: everyone at risk fails (S0 = T0, the
// terms run up to the pole), nearly so, half of the risk fails, and the
// failures a sliver of it; whole and fractional frequencies.
TEST(EfronTermsTest, ClosedFormsMatchTheLoop) {
    struct Case {
        double S0, T0, d;
    };
    const Case cases[] = {{3.0, 3.0, 700},       {3.0, 3.0, 700.5},      {2.0 + 1e-9, 2.0, 1000}, {7.5, 3.75, 999},
                          {7.5, 3.75, 640.25},  {4e6, 2.5, 1000},       {1e-3, 4e-4, 513},       {5.0, 1e-300, 800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "S0=" << c.S0 << " T0=" << c.T0 << " d=" << c.d);
        const GroupSums loop = group_sums(c.S0, c.T0, c.d);
        const GroupSums closed = group_sums_closed(c.S0, c.T0, c.S0 - c.T0, c.d);
        EXPECT_TRUE(Near(closed.logInv, loop.logInv, 1e-12));
        EXPECT_TRUE(Near(closed.A, loop.A, 1e-12));
        EXPECT_TRUE(Near(closed.B, loop.B, 1e-12));
        EXPECT_TRUE(Near(closed.W, loop.W, 1e-12));
        EXPECT_TRUE(Near(closed.phiBar, loop.phiBar, 1e-12));
        EXPECT_TRUE(Near(closed.V, loop.V, 1e-11));
    }
}

// A group of 1e16 events, every one at risk failing: A = (d/T0) H_d, W =
// (d/T0)^2 sum 1/j^2 (j = 1 .. d), to double precision, at once.
TEST(EfronTermsTest, HugeGroupInBoundedTime) {
    const double d = 1e16, T0 = 2.0;
    const GroupSums t = group_sums(T0, T0, d);
    const double harmonic = std::log(d) + 0.5772156649015329 + 0.5 / d;
    const double basel = 1.6449340668482264 - 1.0 / d;
    EXPECT_TRUE(Near(t.A, d / T0 * harmonic, 1e-14));
    EXPECT_TRUE(Near(t.W, d / T0 * d / T0 * basel, 1e-14));
    EXPECT_TRUE(std::isfinite(t.logInv) && std::isfinite(t.B) && std::isfinite(t.V));
    EXPECT_GT(t.V, 0.0);
}

}  // namespace
}  // namespace tavro
