#include "prob/progression_sums.h"

#include <gtest/gtest.h>

#include <cmath>

#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::ReferenceTable;
using testing::RelNear;

// Against R's sums (term by term up to two million terms, from the
// polygamma functions and from series beyond): every sum to a few units in
// the last place, whatever the number of terms and wherever the progression
// lies against the pole at 0; the log ratio, a sum of n terms, to a few
// units of n * 1e-16.
TEST(ProgressionSumsTest, MatchesR) {
    const ReferenceTable t("progression_sums.csv");
    ASSERT_GT(t.size(), 70u);
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x"), n = t(i, "n");
        SCOPED_TRACE(::testing::Message() << "x=" << x << " n=" << n);
        const ProgressionSums s = progression_sums(x, n);
        EXPECT_NEAR(s.logRatio, t(i, "logratio"), 1e-13 * std::fabs(t(i, "logratio")) + 4e-16 * n);
        EXPECT_TRUE(RelNear(s.inv, t(i, "inv"), 1e-13));
        EXPECT_TRUE(RelNear(s.inv2, t(i, "inv2"), 1e-13));
        if (n > 1) {
            EXPECT_TRUE(RelNear(s.kInv, t(i, "kinv"), 1e-13));
            EXPECT_TRUE(RelNear(s.kInv2, t(i, "kinv2"), 1e-13));
            EXPECT_TRUE(RelNear(s.kkInv2, t(i, "kkinv2"), 1e-13));
        }
    }
}

// The remainders of log1p's series at tiny u, where the direct forms lose
// every digit, and on both sides of the switch from series to direct form.
TEST(ProgressionSumsTest, Log1pRemaindersDoNotCancel) {
    struct Case {
        double u, plain, weighted, second;
    };
    // Leading terms u^2/2 - u^3/3, u^2/2 - u^3/6, u^3/3 - u^4/6; at 2 and
    // beyond, the direct forms.
    const double small = 1e-9;
    const Case cases[] = {
        {small, small * small / 2 - small * small * small / 3, small * small / 2 - small * small * small / 6,
         small * small * small / 3 - small * small * small * small / 6},
        {2.0, 2.0 - std::log(3.0), 3.0 * std::log(3.0) - 2.0, 8.0 - 6.0 * std::log(3.0)},
        {2.0000001, 2.0000001 - std::log1p(2.0000001), 3.0000001 * std::log1p(2.0000001) - 2.0000001,
         2.0000001 * 4.0000001 - 2.0 * 3.0000001 * std::log1p(2.0000001)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        EXPECT_TRUE(RelNear(log1p_remainder(c.u), c.plain, 1e-14));
        EXPECT_TRUE(RelNear(log1p_weighted_remainder(c.u), c.weighted, 1e-14));
        EXPECT_TRUE(RelNear(log1p_second_remainder(c.u), c.second, 1e-14));
    }
}

}  // namespace
}  // namespace tavro
