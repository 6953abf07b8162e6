#include "prob/central_quantiles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::ReferenceTable;
using testing::RelNear;

// zqc stops when |P - p| <= 1e-7 min(p, 1 - p) and returns the step taken
// after that test; the Halley and Newton steps leave about 1e-12 relative.
TEST(CentralQuantilesTest, ChiSquareMatchesR) {
    const ReferenceTable t("qchisq.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double p = t(i, "p"), df = t(i, "df");
        SCOPED_TRACE(::testing::Message() << "p=" << p << " df=" << df);
        double out = -5.0;
        ASSERT_EQ(zqc(&out, p, df), 0);
        EXPECT_TRUE(RelNear(out, t(i, "q"), 1e-10));
    }
    double out = -5.0;
    ASSERT_EQ(zqc(&out, 0.0, 3.0), 0);
    EXPECT_EQ(out, 0.0);
    out = -5.0;
    EXPECT_EQ(zqc(&out, 0.9999999999999, 3.0), 1);
    EXPECT_EQ(zqc(&out, 0.5, 0.0), 1);
    EXPECT_EQ(zqc(&out, 0.5, 1e14), 1);
    EXPECT_EQ(out, -5.0);  // untouched on failure
    ASSERT_EQ(zqc(&out, 0.5, 2.0), 0);
    EXPECT_TRUE(RelNear(out, 2.0 * std::log(2.0), 1e-10));
}

TEST(CentralQuantilesTest, InverseBetaMatchesR) {
    const ReferenceTable t("qbeta.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double p = t(i, "p"), a = t(i, "a"), b = t(i, "b");
        SCOPED_TRACE(::testing::Message() << "p=" << p << " a=" << a << " b=" << b);
        double out;
        ASSERT_EQ(zprobin(&out, p, a, b), 0);
        EXPECT_TRUE(RelNear(out, t(i, "q"), 1e-10));
        double mirror;
        ASSERT_EQ(zprobin(&mirror, 1.0 - p, b, a), 0);
        EXPECT_NEAR(mirror, 1.0 - out, 1e-10);
    }
    double out;
    ASSERT_EQ(zprobin(&out, 0.0, 2.0, 3.0), 0);
    EXPECT_EQ(out, 0.0);
    ASSERT_EQ(zprobin(&out, 1.0, 2.0, 3.0), 0);
    EXPECT_EQ(out, 1.0);
    EXPECT_EQ(zprobin(&out, 0.5, -1.0, 3.0), 1);
    EXPECT_EQ(out, -1.0);
}

TEST(CentralQuantilesTest, FMatchesR) {
    const ReferenceTable t("qf.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double p = t(i, "p"), d1 = t(i, "df1"), d2 = t(i, "df2");
        SCOPED_TRACE(::testing::Message() << "p=" << p);
        double out;
        ASSERT_EQ(zqf(&out, p, d1, d2), 0);
        EXPECT_TRUE(RelNear(out, t(i, "q"), 1e-10));
        EXPECT_TRUE(RelNear(zqunf(1.0 - p, d1, d2), t(i, "q"), 1e-10));
    }
    EXPECT_EQ(zqunf(1.0, 3.0, 4.0), 0.0);
    EXPECT_EQ(zqunf(0.0, 3.0, 4.0), -1.0);
    EXPECT_EQ(zqunf(0.5, 0.0, 4.0), -1.0);
    double out;
    EXPECT_EQ(zqf(&out, 1.0, 3.0, 4.0), 1);
    EXPECT_EQ(out, -1.0);
}

// Elsewhere than near the median the beta route carries zprobin's accuracy.
// Near the median R's own iteration is good to about 1e-13 only, so those
// rows are checked at 1e-12 and the closed forms below are checked tightly.
TEST(CentralQuantilesTest, TMatchesR) {
    const ReferenceTable t("qt.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double p = t(i, "p"), df = t(i, "df");
        SCOPED_TRACE(::testing::Message() << "p=" << p << " df=" << df);
        double out;
        ASSERT_EQ(zqt(&out, p, df), 0);
        EXPECT_TRUE(RelNear(out, t(i, "q"), std::fabs(p - 0.5) < 0.001 ? 1e-12 : 1e-10));
    }
    // Near the median the series is inverted by Newton steps: against the
    // closed forms for 1 (tan(pi (p - 1/2))) and 2 ((2p - 1)/sqrt(2p(1 - p)))
    // degrees of freedom.
    for (double p : {0.5005, 0.4991, 0.500001, 0.5 + 1e-9}) {
        SCOPED_TRACE(p);
        double one, two;
        ASSERT_EQ(zqt(&one, p, 1.0), 0);
        ASSERT_EQ(zqt(&two, p, 2.0), 0);
        EXPECT_TRUE(RelNear(one, std::tan(3.141592653589793 * (p - 0.5)), 1e-14));
        EXPECT_TRUE(RelNear(two, (2.0 * p - 1.0) / std::sqrt(2.0 * p * (1.0 - p)), 1e-14));
    }
    double out = 3.0;
    ASSERT_EQ(zqt(&out, 0.5, 4.0), 0);
    EXPECT_EQ(out, 0.0);
    ASSERT_EQ(zqt(&out, 0.5, 0.5), 0);
    EXPECT_EQ(out, 0.0);
    EXPECT_TRUE(std::signbit(out));
    ASSERT_EQ(zqt(&out, 0.975, 1.0), 0);
    EXPECT_TRUE(RelNear(out, std::tan(0.475 * 3.141592653589793), 1e-10));
    out = 3.0;
    EXPECT_EQ(zqt(&out, 0.0, 4.0), 1);
    EXPECT_EQ(zqt(&out, 1.0, 4.0), 1);
    EXPECT_EQ(zqt(&out, 0.3, 0.0), 1);
    EXPECT_EQ(out, 3.0);
}

}  // namespace
}  // namespace tavro
