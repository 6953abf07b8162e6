#include "mcmc/time_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/missing.h"
#include "mcmc_fixture.h"

namespace tavro {
namespace {

struct Acf {
    std::vector<double> gamma, rho, se;
    std::vector<std::int64_t> counts;
    double mean = 0.0;
    std::int32_t status = 0;
};

Acf acf(std::vector<double> x, std::int64_t L) {
    Acf a;
    a.gamma.assign(L + 1, -9.0);
    a.rho.assign(L + 1, -9.0);
    a.se.assign(L + 1, -9.0);
    a.counts.assign(L + 1, -9);
    a.status = ztsscor(x.data(), static_cast<std::int64_t>(x.size()), L, &a.mean, a.gamma.data(), a.counts.data(),
                       a.rho.data(), a.se.data());
    return a;
}

// A series without missing values: the biased autocovariances, counts n - i.
TEST(TimeSeries, BiasedAutocovariancesAndBartlettErrors) {
    const std::vector<double> x = {1, 3, 2, 5, 4, 6};
    const Acf a = acf(x, 3);
    ASSERT_EQ(a.status, 0);
    EXPECT_DOUBLE_EQ(a.mean, 3.5);
    const double d[] = {-2.5, -0.5, -1.5, 1.5, 0.5, 2.5};
    for (int i = 0; i <= 3; ++i) {
        double s = 0.0;
        for (int t = 0; t + i < 6; ++t) s += d[t] * d[t + i];
        EXPECT_NEAR(a.gamma[i], s / 6.0, 1e-15) << i;
        EXPECT_EQ(a.counts[i], 6 - i);
        EXPECT_NEAR(a.rho[i], a.gamma[i] / a.gamma[0], 1e-15);
    }
    EXPECT_EQ(a.se[0], 0.0);
    EXPECT_DOUBLE_EQ(a.se[1], 1.0 / std::sqrt(6.0));
    EXPECT_NEAR(a.se[3], std::sqrt((1 + 2 * (a.rho[1] * a.rho[1] + a.rho[2] * a.rho[2])) / 6.0), 1e-15);
}

// A missing value: the lags whose pairs include it divide by their number
// of complete pairs.
TEST(TimeSeries, MissingValuesDivideByCompletePairs) {
    std::vector<double> x = {1, 3, 2, 5, 4, 6};
    x[2] = missing_value();
    const Acf a = acf(x, 2);
    ASSERT_EQ(a.status, 0);
    EXPECT_DOUBLE_EQ(a.mean, 19.0 / 5.0);
    EXPECT_EQ(a.counts[0], 5);
    EXPECT_EQ(a.counts[1], 3);
    EXPECT_EQ(a.counts[2], 2);
    const double m = 19.0 / 5.0;
    const double d[] = {1 - m, 3 - m, 0, 5 - m, 4 - m, 6 - m};
    EXPECT_NEAR(a.gamma[1], (d[0] * d[1] + d[3] * d[4] + d[4] * d[5]) / 3.0, 1e-15);
}

TEST(TimeSeries, ConstantAndTooShort) {
    const Acf c = acf(std::vector<double>(10, 4.0), 3);
    EXPECT_EQ(c.status, kSeriesVarianceTooSmall);
    EXPECT_EQ(c.rho[0], 1.0);
    EXPECT_EQ(c.rho[1], -9.0);  // only lag 0 is set
    std::vector<double> one = {missing_value(), 2.0, missing_value()};
    EXPECT_EQ(acf(one, 1).status, kSeriesTooShort);
}

// The autocorrelations of the committed chains equal coda's autocorr.diag
// (R's acf): the same biased estimator, summed in a different order, so
// to a few roundings of the lag-0 sum.
TEST(TimeSeries, EqualsCodaAutocorrelations) {
    const auto ref = mcmc_test::table("summaries.csv");
    for (const char* name : {"a1", "wn", "ar95", "anti", "gam"}) {
        const Acf a = acf(mcmc_test::chain(name), 50);
        ASSERT_EQ(a.status, 0);
        const std::size_t row = ref.Row(name);
        EXPECT_NEAR(a.rho[1], ref(row, "ac1"), 1e-12) << name;
        EXPECT_NEAR(a.rho[2], ref(row, "ac2"), 1e-12) << name;
        EXPECT_NEAR(a.rho[10], ref(row, "ac10"), 1e-12) << name;
        EXPECT_NEAR(a.rho[25], ref(row, "ac25"), 1e-12) << name;
        EXPECT_NEAR(a.rho[50], ref(row, "ac50"), 1e-12) << name;
    }
}

}  // namespace
}  // namespace tavro
