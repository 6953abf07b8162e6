// The stratum curves against closed forms: the product-limit step of one
// failure, the root of the tied-time equation, the Breslow and
// Fleming-Harrington increments and the numbers at risk with entry times.
#include "output/survival_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
    const StratumCurves c = stratum_curves(obs, CurveMethod::Fleming);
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

// A tie group of frequency 1e16 beside a risk of 3 that survives it: the
// survivors' risk is summed apart (S0 - T0 would round to 4), and the
// Fleming-Harrington sum of 1e16 terms, (d/n) sum_{y=4}^{c} 1/y = H_c - H_3
// with c = 1e16 + 3, comes in bounded time. Breslow's alone is formed
// unless another is asked for.
TEST(SurvivalCurves, AHugeTieGroupInBoundedTime) {
    const std::vector<CurveObservation> obs = {{1.0, kNoEntry, 1e16, 1, 1.0, true}, {2.0, kNoEntry, 1, 1, 3.0, false}};
    const StratumCurves c = stratum_curves(obs, CurveMethod::Fleming);
    ASSERT_EQ(c.time.size(), 1u);
    EXPECT_EQ(c.survivors[0], 3.0);
    const double euler = 0.5772156649015329;
    EXPECT_NEAR(c.fleming[0], std::log(1e16 + 3.0) + euler - 11.0 / 6.0, 1e-14 * 36.0);
    EXPECT_NEAR(c.breslow[0], 1e16 / (1e16 + 3.0), 1e-16);
    const StratumCurves breslow = stratum_curves(obs, CurveMethod::Breslow);
    EXPECT_TRUE(breslow.fleming.empty() && breslow.productLimit.empty() && breslow.survivors.empty());
}

// The observations in any order give the same curves: earliest first,
// latest first (the data pass's order, whose times need no sort and whose
// event times are found next to the previous row's), and out of order;
// with entry times and tied failures.
TEST(SurvivalCurves, TheObservationsOrderDoesNotChangeTheCurves) {
    const std::vector<CurveObservation> byTime = {
        {1.0, kNoEntry, 1, 1, 2.0, true}, {1.0, 0.5, 1, 1, 1.0, true}, {2.0, kNoEntry, 2, 1, 1.0, false},
        {3.0, 0.2, 1, 1, 1.5, true},      {3.0, kNoEntry, 1, 1, 1.0, false}, {4.0, 2.5, 1, 1, 3.0, true},
        {6.0, 3.0, 1, 1, 1.0, true},      {7.0, kNoEntry, 1, 1, 0.5, false}};
    const StratumCurves want = stratum_curves(byTime, CurveMethod::ProductLimit);
    const StratumCurves wantFleming = stratum_curves(byTime, CurveMethod::Fleming);
    ASSERT_EQ(want.time, (std::vector<double>{1, 3, 4, 6}));
    const std::vector<std::size_t> orders[] = {{7, 6, 5, 4, 3, 2, 1, 0}, {3, 0, 7, 5, 1, 6, 2, 4}, {0, 7, 1, 6, 2, 5, 3, 4}};
    for (const auto& order : orders) {
        std::vector<CurveObservation> obs;
        for (std::size_t k : order) obs.push_back(byTime[k]);
        const StratumCurves c = stratum_curves(obs, CurveMethod::ProductLimit);
        const StratumCurves f = stratum_curves(obs, CurveMethod::Fleming);
        EXPECT_EQ(c.time, want.time);
        EXPECT_EQ(c.atRisk, want.atRisk);
        for (std::size_t j = 0; j < want.time.size(); ++j) {
            EXPECT_DOUBLE_EQ(c.breslow[j], want.breslow[j]) << j;
            EXPECT_DOUBLE_EQ(f.fleming[j], wantFleming.fleming[j]) << j;
            EXPECT_DOUBLE_EQ(f.survivors[j], f.S0[j] - f.T0[j]) << j;
            EXPECT_NEAR(c.productLimit[j], want.productLimit[j], 1e-14) << j;
        }
    }
}

}  // namespace
}  // namespace tavro
