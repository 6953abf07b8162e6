// Beta, binomial, Cauchy, table, Tweedie, Poisson and Wald variates: their
// distributions over many draws with a fixed seed against exact
// distribution functions and probabilities.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <numeric>

#include "host/missing.h"
#include "prob/beta.h"
#include "rng/variates.h"
#include "rng_support.h"

namespace tavro {
namespace {

using rng_test::RngTest;

// Draws variates in bulk for the tests below. Each test opens its own stream with a fixed seed and
// passes a lambda over it to sample, so a test's later draws depend on how many its earlier ones
// took.
class DistributionVariatesTest : public RngTest {
protected:
    std::vector<double> sample(int n, const std::function<double()>& f) {
        std::vector<double> x(n);
        for (double& v : x) v = f();
        return x;
    }
};

constexpr int kDraws = 400000;
// A limit above 1 has force only on a statistic scaled by sqrt(n), as the plain gap between two
// distribution functions cannot exceed 1. On that scale 1.95 leaves a tail of about 2 * exp(-2 *
// 1.95^2) = 0.001.
constexpr double kKsLimit = 1.95;


double beta_cdf(double a, double b, double x) {
    double value = 0, density = 0;
    zibeta(&value, &density, x, a, b);
    return value;
}

// Each observed frequency of the values 0..k within 5 standard errors of its
// probability.
void expect_frequencies(const std::vector<double>& x, const std::vector<double>& probabilities, const char* what) {
    const double n = static_cast<double>(x.size());
    for (std::size_t k = 0; k < probabilities.size(); ++k) {
        const double observed = static_cast<double>(std::count(x.begin(), x.end(), static_cast<double>(k))) / n;
        const double p = probabilities[k];
        // With n = 400000 and p = 0.2 the tolerance is about 0.0032. At p = 0 only the 1e-12 is
        // left, so a single hit, 2.5e-6, fails. Values past the end of the probabilities are not
        // looked at.
        EXPECT_NEAR(observed, p, 5 * std::sqrt(p * (1 - p) / n) + 1e-12) << what << " value " << k;
    }
}

TEST_F(DistributionVariatesTest, BetaEveryMethod) {
    RandomStream* s = zrndalo(777);
    const double pi = std::numbers::pi;
    struct Case {
        double a, b;
        std::function<double(double)> cdf;
    };
    // The first four have closed forms, independent of zibeta: for (2, 3) it is the chance of at
    // least 2 successes in 4 trials, 11/16 at x = 0.5. The last three rest on zibeta. The shapes
    // lie below, at and above 1, alone and mixed.
    const Case cases[] = {
        {0.5, 0.5, [pi](double x) { return 2 / pi * std::asin(std::sqrt(x)); }},
        {2, 3, [](double x) { return 6 * x * x * (1 - x) * (1 - x) + 4 * x * x * x * (1 - x) + x * x * x * x; }},
        {1, 2.5, [](double x) { return 1 - std::pow(1 - x, 2.5); }},
        {2.5, 1, [](double x) { return std::pow(x, 2.5); }},
        {0.5, 3, [](double x) { return beta_cdf(0.5, 3, x); }},
        {3, 0.5, [](double x) { return beta_cdf(3, 0.5, x); }},
        {7, 1.5, [](double x) { return beta_cdf(7, 1.5, x); }},
    };
    for (const Case& c : cases) {
        const auto x = sample(kDraws, [&] { return zrndbet(s, c.a, c.b); });
        const double mean = std::accumulate(x.begin(), x.end(), 0.0) / kDraws;
        // The widest case is (0.5, 0.5), with variance 0.125: its mean over 400000 draws has a
        // standard error of 0.00056, so 0.003 is over 5 of them.
        EXPECT_NEAR(mean, c.a / (c.a + c.b), 0.003) << c.a << "," << c.b;
        EXPECT_LT(rng_test::ks_statistic(x, c.cdf), kKsLimit) << c.a << "," << c.b;
    }
    // A shape that is negative or zero yields a missing value instead of a variate.
    EXPECT_TRUE(is_missing(zrndbet(s, -1, 2)));
    EXPECT_TRUE(is_missing(zrndbet(s, 0, 0)));
}

TEST_F(DistributionVariatesTest, BinomialAndPoissonFrequencies) {
    RandomStream* s = zrndalo(4242);
    // Works in logs so that the factorials cannot overflow. It needs 0 < p < 1, since a logarithm
    // is infinite at either end; p = 1 is therefore checked directly below.
    auto binomial = [](int n, double p) {
        std::vector<double> pmf(n + 1);
        for (int k = 0; k <= n; ++k)
            pmf[k] = std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) + k * std::log(p) +
                              (n - k) * std::log1p(-p));
        return pmf;
    };
    expect_frequencies(sample(kDraws, [&] { return zrndbin(10, s, 0.3); }), binomial(10, 0.3), "binomial 0.3");
    expect_frequencies(sample(kDraws, [&] { return zrndbin(12, s, 0.8); }), binomial(12, 0.8), "binomial 0.8");
    const auto large = sample(kDraws, [&] { return zrndbin(1000, s, 0.4); });
    const double mean = std::accumulate(large.begin(), large.end(), 0.0) / kDraws;
    // The standard deviation is sqrt(1000 * 0.4 * 0.6) = 15.5, so the mean of 400000 draws has a
    // standard error of 0.024 and 0.1 is about 4 of them.
    EXPECT_NEAR(mean, 400, 0.1);
    EXPECT_EQ(zrndbin(0, s, 0.5), 0.0);
    EXPECT_EQ(zrndbin(7, s, 1.0), 7.0);

    std::vector<double> pmf(30);
    for (int k = 0; k < 30; ++k) pmf[k] = std::exp(-3.7 + k * std::log(3.7) - std::lgamma(k + 1.0));
    expect_frequencies(sample(kDraws, [&] { return zrndpoi(s, 3.7); }), pmf, "poisson 3.7");
    // A mean of 120 lies above the bound of 85 for inversion. Mean and variance are both checked
    // because a Poisson variate has the two equal; their standard errors here are about 0.017 and
    // 0.27.
    const auto big = sample(kDraws, [&] { return zrndpoi(s, 120); });
    double m = 0, v = 0;
    for (double x : big) m += x;
    m /= kDraws;
    for (double x : big) v += (x - m) * (x - m);
    v /= kDraws - 1;
    EXPECT_NEAR(m, 120, 0.1);
    EXPECT_NEAR(v, 120, 2.0);
}

// Below a mean of 85 a Poisson variate is the inverse of its distribution
// function at one uniform: a twin stream with the same seed gives the
// uniforms, and each variate must be the smallest k with F(k) >= u, F summed
// here from the probabilities in logs.
TEST_F(DistributionVariatesTest, PoissonBelow85IsInversionOfOneUniform) {
    // 84.9 sits just under the bound where inversion ends. Both streams are opened anew for each
    // mean, so they start in step.
    for (double lambda : {8.0, 20.0, 60.5, 84.9}) {
        SCOPED_TRACE(lambda);
        RandomStream* s = zrndalo(31337);
        RandomStream* twin = zrndalo(31337);
        std::vector<double> cdf;
        double f = 0;
        // 400 terms reach over 30 standard deviations past the largest mean, 84.9, so the sum has
        // levelled off near 1 long before the end.
        for (int k = 0; k < 400; ++k) {
            f += std::exp(-lambda + k * std::log(lambda) - std::lgamma(k + 1.0));
            cdf.push_back(f);
        }
        int checked = 0;
        for (int i = 0; i < 2000; ++i) {
            const double x = zrndpoi(s, lambda);
            const double u = twin->uniform(twin->state);
            // For a mean of 8, F(0) = 0.00034 and F(1) = 0.0030, so u = 0.002 gives k = 1.
            const auto k = std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin();
            // Rounding of the two summations may differ where u meets F(k).
            const bool nearStep = std::fabs(cdf[static_cast<std::size_t>(k)] - u) < 1e-12 ||
                                  (k > 0 && std::fabs(cdf[static_cast<std::size_t>(k) - 1] - u) < 1e-12);
            // Skipping is possible only here, after both streams have moved on by one uniform;
            // leaving earlier would put the twin out of step for the remaining draws.
            if (nearStep) continue;
            ASSERT_EQ(x, static_cast<double>(k)) << "draw " << i << ", u = " << u;
            ++checked;
        }
        // At most 9 of the 2000 draws may be skipped, so the rounding allowance cannot hollow out
        // the test.
        EXPECT_GT(checked, 1990);
    }
}

TEST_F(DistributionVariatesTest, CauchyTableWaldTweedie) {
    RandomStream* s = zrndalo(99);
    const double pi = std::numbers::pi;
    EXPECT_LT(rng_test::ks_statistic(sample(kDraws, [&] { return zrndcau(s); }), [pi](double x) { return 0.5 + std::atan(x) / pi; }), kKsLimit);

    // These sum to 0.8. The missing 0.2 goes to the value 4, one past the table, and values count
    // from 1, so 0 must not occur.
    const double probabilities[3] = {0.2, 0.5, 0.1};
    const auto t = sample(kDraws, [&] { return zrndtbl(3, probabilities, s); });
    expect_frequencies(t, {0.0, 0.2, 0.5, 0.1, 0.2}, "table");

    const double lambda = 2.0, mu = 1.5;
    // erfc keeps its relative precision far in the lower tail, where wald_cdf multiplies a tiny
    // phi by exp(2 * lambda / mu), here about 14.4.
    auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    auto wald_cdf = [&](double x) {
        const double r = std::sqrt(lambda / x);
        return phi(r * (x / mu - 1)) + std::exp(2 * lambda / mu) * phi(-r * (x / mu + 1));
    };
    EXPECT_LT(rng_test::ks_statistic(sample(kDraws, [&] { return zrndwald(s, lambda, mu); }), wald_cdf), kKsLimit);

    // Starts nonzero so that the 0 expected below proves the call wrote it.
    std::int32_t status = 7;
    const double p = 1.5, m = 2.0, dispersion = 0.8;
    const auto tw = sample(kDraws, [&] { return zrndtw12(s, &status, p, m, dispersion); });
    EXPECT_EQ(status, 0);
    const double zeros = static_cast<double>(std::count(tw.begin(), tw.end(), 0.0)) / kDraws;
    // For a power between 1 and 2 a Tweedie variate is a Poisson number of gamma terms, and is
    // exactly 0 when that number is 0. Here the chance is exp(-sqrt(2) / 0.4) = 0.029.
    const double p0 = std::exp(-std::pow(m, 2 - p) / (dispersion * (2 - p)));
    EXPECT_NEAR(zeros, p0, 5 * std::sqrt(p0 * (1 - p0) / kDraws));
    // The variance is dispersion * m^p = 2.26, so 0.01 is about 4 standard errors of the mean.
    EXPECT_NEAR(std::accumulate(tw.begin(), tw.end(), 0.0) / kDraws, m, 0.01);
}

}  // namespace
}  // namespace tavro
