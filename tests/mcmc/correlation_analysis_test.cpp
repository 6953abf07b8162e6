#include "mcmc/correlation_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/missing.h"
#include "host/services.h"
#include "mcmc/time_series.h"
#include "mcmc_fixture.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

class CorrelationAnalysisTest : public testing_support::ModuleTest {};

// R's acf, pacf, Box.test and the inverse autocorrelations of ar.yw's
// autoregression are the same recursions on the same autocorrelations:
// to a few roundings (1e-12). The p-values: 1e-10 relative, plus 1e-16
// absolute, as the chi-square routine takes upper tails below 1e-12 from
// the lower tail (R's pchisq keeps their relative precision).
TEST_F(CorrelationAnalysisTest, EqualsR) {
    const auto ref = mcmc_test::table("correlation_analysis.csv");
    inStep([&] {
        HostPool* pool = xmpoolc(0, 1024, 2);
        CorrelationSwitches all;
        all.fill(1);
        for (const char* name : {"a1", "anti"}) {
            SCOPED_TRACE(name);
            CorrelationContext* c = nullptr;
            ASSERT_EQ(ztssci(pool, 10, 1, &all, &c), 0);
            std::vector<double> x = mcmc_test::chain(name);
            x.resize(200);
            ASSERT_EQ(ztsscc(c, x.data(), 200, 2, 10), 0);
            const std::size_t first = ref.Row(name);
            for (int k = 1; k <= 10; ++k) {
                const std::size_t row = first + static_cast<std::size_t>(k - 1);
                EXPECT_NEAR(c->acf.value[k], ref(row, "acf"), 1e-12) << k;
                EXPECT_NEAR(c->pacf.value[k], ref(row, "pacf"), 1e-12) << k;
                EXPECT_NEAR(c->iacf.value[k], ref(row, "iacf"), 1e-12) << k;
                EXPECT_TRUE(mcmc_test::RelNear(c->whiteNoise[k], ref(row, "q"), 1e-12)) << k;
                if (k <= 2) {
                    EXPECT_TRUE(is_missing(c->whiteNoisePValue[k]));
                } else {
                    EXPECT_NEAR(c->whiteNoisePValue[k], ref(row, "p"), 1e-10 * ref(row, "p") + 1e-16) << k;
                }
                EXPECT_EQ(c->lagIndex[k], k);
                EXPECT_DOUBLE_EQ(c->pacf.stdErr[k], 1.0 / std::sqrt(200.0));
                const double z = c->acf.value[k] / c->acf.stdErr[k];
                EXPECT_DOUBLE_EQ(c->acf.standardised[k], z);
                EXPECT_EQ(c->acf.indicator[k], z > 2 ? 1.0 : (z < -2 ? -1.0 : 0.0));
            }
            ztssct(&c);
            EXPECT_EQ(c, nullptr);
        }
        xmpoold(pool);
    });
}

TEST_F(CorrelationAnalysisTest, ArgumentsTrimmingAndShortening) {
    inStep([&] {
        HostPool* pool = xmpoolc(0, 1024, 2);
        CorrelationContext* c = nullptr;
        EXPECT_EQ(ztssci(nullptr, 5, 1, nullptr, &c), kCorrelationBadArguments);
        EXPECT_EQ(ztssci(pool, kCorrelationLagLimit, 1, nullptr, &c), kCorrelationLagTooLarge);
        ASSERT_EQ(ztssci(pool, 5, 1, nullptr, &c), 0);
        EXPECT_NE(c->switches[kAcf], 0);
        EXPECT_EQ(c->switches[kAcfPValue], 0);
        std::vector<double> x(8, missing_value());
        EXPECT_EQ(ztsscc(c, x.data(), 8, 0, 5), kSeriesTooShort);
        EXPECT_EQ(ztsscc(c, x.data(), 0, 0, 5), kCorrelationBadArguments);
        // Leading and trailing missing values are dropped: 1, ., ., 2 has
        // pairs at lags 0 and 3 only, so the range ends before lag 1.
        x = {missing_value(), 1, missing_value(), missing_value(), 2, missing_value()};
        EXPECT_EQ(ztsscc(c, x.data(), 6, 0, 5), 1);
        EXPECT_EQ(c->acf.value[0], 1.0);
        EXPECT_EQ(c->pairCounts[3], 1);
        EXPECT_TRUE(is_missing(c->whiteNoise[1]));
        EXPECT_TRUE(is_missing(c->pacf.value[1]));
        ztssct(&c);
        xmpoold(pool);
    });
}

}  // namespace
}  // namespace tavro
