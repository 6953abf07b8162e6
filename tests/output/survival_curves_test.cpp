// The stratum curves against closed forms: the product-limit step of one
// failure, the root of the tied-time equation, the Breslow and
// Fleming-Harrington increments and the numbers at risk with entry times.
#include "output/survival_curves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavro {
namespace {

TEST(SurvivalCurves, ProductLimitStepSolvesItsEquation) {
    std::int64_t capped = 0;
    const double one[] = {0.7}, f1[] = {1.0};
    EXPECT_NEAR(product_limit_step(one, f1, 1, 3.5, &capped), std::pow(1.0 - 0.7 / 3.5, 1.0 / 0.7), 1e-15);
    const double r[] = {0.5, 1.5, 2.0}, f[] = {1.0, 2.0, 1.0};
    const double S0 = 9.0;
    const double alpha = product_limit_step(r, f, 3, S0, &capped);
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) sum += f[k] * r[k] / (1.0 - std::pow(alpha, r[k]));
    EXPECT_NEAR(sum, S0, 1e-12 * S0);
    EXPECT_EQ(capped, 0);
    // Everyone at risk fails: no one survives the time.
    EXPECT_EQ(product_limit_step(r, f, 3, 0.5 + 3.0 + 2.0, &capped), 0.0);
}

TEST(SurvivalCurves, HazardsAndNumbersAtRisk) {
    // Times 1 (two failures, one entering at 0.5), 2 (censored), 3 (failure),
    // with an entry at 2.5 that joins only the risk set of time 3.
    std::vector<CurveObservation> obs = {
        {1.0, kNoEntry, 1, 1, 2.0, true}, {1.0, 0.5, 1, 1, 1.0, true}, {2.0, kNoEntry, 1, 1, 1.0, false},
        {3.0, kNoEntry, 1, 1, 1.0, true}, {4.0, 2.5, 1, 1, 3.0, false}};
    const StratumCurves c = stratum_curves(obs, true);
    ASSERT_EQ(c.time.size(), 2u);
    EXPECT_EQ(c.atRisk[0], 4.0);
    EXPECT_EQ(c.atRisk[1], 2.0);
    EXPECT_NEAR(c.breslow[0], 2.0 / 5.0, 1e-15);
    EXPECT_NEAR(c.breslow[1], 2.0 / 5.0 + 1.0 / 4.0, 1e-15);
    EXPECT_NEAR(c.fleming[0], 1.0 / 5.0 + 1.0 / (5.0 - 0.5 * 3.0), 1e-15);
    EXPECT_EQ(last_time_at_or_before(c.time, 2.0), 0);
    EXPECT_EQ(last_time_at_or_before(c.time, 0.5), -1);
    const std::vector<double> exits = {1, 1, 2, 3, 4}, suffix = {5, 4, 3, 2, 1, 0};
    EXPECT_EQ(censored_at_risk(exits, suffix, 2.0), 3.0);
}

}  // namespace
}  // namespace tavro
