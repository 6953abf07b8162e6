#include "prob/special.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/missing.h"
#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::ReferenceTable;
using testing::RelNear;

// The rational fits are accurate to a few units in the last place; the
// reflection for negative arguments costs the rounding of pi x.
TEST(SpecialTest, DigammaAndTrigammaMatchR) {
    const ReferenceTable t("polygamma.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x");
        SCOPED_TRACE(x);
        const double tol = x < 0.5 ? 1e-14 * std::max(1.0, std::fabs(x)) : 2e-15;
        double psi;
        ASSERT_EQ(zdigama(&psi, x), 0);
        EXPECT_NEAR(psi, t(i, "digamma"), tol * std::max(1.0, std::fabs(t(i, "digamma"))));
        std::int32_t status = -1;
        EXPECT_TRUE(RelNear(ztigama(&status, x), t(i, "trigamma"), tol));
        EXPECT_EQ(status, 0);
    }
}

TEST(SpecialTest, DigammaEdges) {
    double psi;
    ASSERT_EQ(zdigama(&psi, 1.0), 0);
    EXPECT_TRUE(RelNear(psi, -0.5772156649015329, 4e-16));
    ASSERT_EQ(zdigama(&psi, 1.4616321449683622), 0);
    EXPECT_NEAR(psi, 0.0, 1e-16);
    for (double pole : {0.0, -1.0, -2.0, -1e17}) {
        SCOPED_TRACE(pole);
        EXPECT_EQ(zdigama(&psi, pole), 1);
        EXPECT_TRUE(is_missing(psi));
    }
    ASSERT_EQ(zdigama(&psi, -0.5), 0);
    EXPECT_NEAR(psi, 0.03648997397857652, 1e-15);  // cos(pi/2) rounds to 6e-17, not 0
    double a, b;
    zdigama(&a, 20.0);
    zdigama(&b, 19.999);
    EXPECT_TRUE(RelNear(a - b, 0.001 * 0.0512, 0.01));  // the seam: psi' (20) is about 0.0513
}

TEST(SpecialTest, DigammaDifference) {
    double d;
    ASSERT_EQ(zdigamadiff(&d, 7.5, 7.5), 0);
    EXPECT_EQ(d, 0.0);
    ASSERT_EQ(zdigamadiff(&d, 2.0, 5.0), 0);
    EXPECT_TRUE(RelNear(d, -(0.5 + 1.0 / 3.0 + 0.25), 1e-15));
    ASSERT_EQ(zdigamadiff(&d, 5.0, 2.0), 0);
    EXPECT_TRUE(RelNear(d, 0.5 + 1.0 / 3.0 + 0.25, 1e-15));
    // psi(1e6 + 0.5) - psi(1e6), from 40-digit arithmetic (mpmath); the
    // difference of two digamma values would lose nine digits to cancellation.
    ASSERT_EQ(zdigamadiff(&d, 1e6 + 0.5, 1e6), 0);
    EXPECT_TRUE(RelNear(d, 5.00000125e-07, 1e-14));
    // Many unit steps apart: psi(530.25) - psi(25.25) is a sum of 505 terms.
    double s = 0.0;
    for (int k = 0; k < 505; ++k) s += 1.0 / (25.25 + k);
    ASSERT_EQ(zdigamadiff(&d, 530.25, 25.25), 0);
    EXPECT_TRUE(RelNear(d, s, 1e-14));
    EXPECT_EQ(zdigamadiff(&d, -1.0, 3.0), 1);
    EXPECT_EQ(d, 0.0);
}

TEST(SpecialTest, TrigammaEdges) {
    std::int32_t status = -1;
    EXPECT_TRUE(RelNear(ztigama(&status, 1.0), 1.6449340668482264, 4e-16));
    EXPECT_EQ(ztigama(&status, 0.0), kTrigammaPole);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ztigama(&status, -3.0), kTrigammaPole);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ztigama(&status, 2e35), 1.0 / 2e35);
    EXPECT_EQ(status, 0);
}

TEST(SpecialTest, RealPower) {
    struct Case {
        double x, y, expected;
        std::int32_t status;
    };
    const Case cases[] = {
        {0.0, 2.0, 0.0, kPowerOk},          {-2.0, 3.0, -8.0, kPowerOk},
        {10.0, -400.0, 0.0, kPowerOk},      {2.5, 1.0, 2.5, kPowerOk},
        {-7.0, 0.0, 1.0, kPowerOk},         {-1.0, 7.0, -1.0, kPowerOk},
        {-1.0, 8.0, 1.0, kPowerOk},         {3.0, -2.0, 1.0 / 9.0, kPowerOk},
        {1.0000001, 1e200, 0.0, kPowerOverflow}, {0.5, 1e200, 0.0, kPowerOk},
        {2.0, 0.5, std::sqrt(2.0), kPowerOk}, {-3.0, -3.0, -1.0 / 27.0, kPowerOk},
        {1.5, 52.0, std::pow(1.5, 52.0), kPowerOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "^" << c.y);
        std::int32_t status = -1;
        const double r = zpower(&status, c.x, c.y);
        EXPECT_EQ(status, c.status);
        if (c.status == kPowerOk) {
            EXPECT_TRUE(RelNear(r, c.expected, 4e-16));
        } else {
            EXPECT_TRUE(is_missing(r));
        }
    }
    std::int32_t status;
    EXPECT_TRUE(is_missing(zpower(&status, 0.0, 0.0)));
    EXPECT_EQ(status, kPowerZeroBase);
    zpower(&status, 0.0, -1.0);
    EXPECT_EQ(status, kPowerZeroBase);
    zpower(&status, -8.0, 1.0 / 3.0);
    EXPECT_EQ(status, kPowerNegativeBase);
    zpower(&status, 10.0, 400.0);
    EXPECT_EQ(status, kPowerOverflow);
    zpower(&status, -1.0, 1e300);  // 2^53 and beyond count as non-integers
    EXPECT_EQ(status, kPowerNegativeBase);
}

TEST(SpecialTest, PercentileDefinitions) {
    struct Case {
        std::int32_t definition;
        double n, p, low, high, w;
    };
    const Case cases[] = {
        {1, 10, 0.5, 4, 5, 0.0}, {2, 10, 0.5, 4, 4, 0.0}, {3, 10, 0.5, 4, 5, 0.0},
        {4, 10, 0.5, 4, 5, 0.5}, {5, 10, 0.5, 4, 5, 0.5}, {1, 10, 0.37, 2, 3, 0.7},
        {3, 10, 0.37, 2, 3, 1.0}, {5, 10, 0.37, 2, 3, 1.0}, {4, 10, 0.37, 3, 4, 0.07},
        {2, 10, 0.25, 1, 1, 0.0},  // m = 2.5: the even neighbour 2
        {2, 10, 0.35, 3, 3, 0.0},  // m = 3.5: the even neighbour 4
        {2, 10, 0.33, 2, 2, 0.0},  // m = 3.3: nearest 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "definition " << c.definition << " p " << c.p);
        double low = -1, high = -1;
        const double w = zunifct(c.definition, &low, &high, c.n, c.p);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
        EXPECT_NEAR(w, c.w, 1e-12);
    }
    for (std::int32_t d = 1; d <= 5; ++d) {
        double low, high;
        zunifct(d, &low, &high, 10, 0.0);
        EXPECT_EQ(low, 0.0);
        EXPECT_EQ(high, 0.0);
        zunifct(d, &low, &high, 10, 1.0);
        EXPECT_EQ(low, 9.0);
        EXPECT_EQ(high, 9.0);
    }
    double low, high;
    EXPECT_EQ(zunifct(6, &low, &high, 8.0, 0.25), 0.5);
    EXPECT_NEAR(low, 2.0 - 1e-12 * 0.888, 1e-14);
    EXPECT_GT(high, 2.0);
}

}  // namespace
}  // namespace tavro
