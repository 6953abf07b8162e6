// Variates: exact reuse of the stream's uniforms, and the distributions of
// 10^6 draws with a fixed seed against the exact normal and gamma
// distribution functions (moments and the Kolmogorov-Smirnov statistic).
#include <algorithm>
#include <cmath>
#include <functional>

#include "rng/engines.h"
#include "rng/variates.h"
#include "rng_support.h"

namespace tavro {
namespace {

using rng_test::EngineBox;
using rng_test::RngTest;

class VariatesTest : public RngTest {};

constexpr int kDraws = 1000000;
// Kolmogorov-Smirnov: sqrt(n) D above 1.95 has probability 0.001.
constexpr double kKsLimit = 1.95;

using rng_test::ks_statistic;

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// The regularised lower incomplete gamma function by its power series
// e^-x x^a sum x^k / Gamma(a + k + 1), which converges for every x.
double gamma_cdf(double a, double x) {
    if (x <= 0) return 0;
    double term = std::exp(a * std::log(x) - x - std::lgamma(a + 1));
    double sum = term;
    for (int k = 1; k < 2000 && term > 1e-17 * sum; ++k) {
        term *= x / (a + k);
        sum += term;
    }
    return std::min(1.0, sum);
}

void moments(const std::vector<double>& x, double* mean, double* variance) {
    double m = 0;
    for (double v : x) m += v;
    m /= static_cast<double>(x.size());
    double s = 0;
    for (double v : x) s += (v - m) * (v - m);
    *mean = m;
    *variance = s / static_cast<double>(x.size() - 1);
}

TEST_F(VariatesTest, NormalDistribution) {
    RandomStream* s = zrndalo(20240613);
    std::vector<double> x(kDraws);
    for (double& v : x) v = zrndnor(s);
    double mean, variance;
    moments(x, &mean, &variance);
    EXPECT_NEAR(mean, 0.0, 5 / std::sqrt(kDraws));
    EXPECT_NEAR(variance, 1.0, 5 * std::sqrt(2.0 / kDraws));
    EXPECT_LT(ks_statistic(x, &normal_cdf), kKsLimit);
}

TEST_F(VariatesTest, GammaDistributions) {
    for (double a : {0.3, 0.5, 1.0, 1.7, 2.5, 3.0, 7.0}) {
        RandomStream* s = zrndalo(987654321);
        std::vector<double> x(kDraws);
        for (double& v : x) v = zrndgam(s, a);
        double mean, variance;
        moments(x, &mean, &variance);
        EXPECT_NEAR(mean, a, 5 * std::sqrt(a / kDraws)) << a;
        EXPECT_NEAR(variance, a, 6 * std::sqrt((2 * a * a + 6 * a) / kDraws)) << a;
        EXPECT_LT(ks_statistic(x, [a](double v) { return gamma_cdf(a, v); }), kKsLimit) << a;
        zrndfre(s);
    }
}

TEST_F(VariatesTest, UniformDistributionOnEveryDefaultEngine) {
    for (const char* m : {"MTHYBRID", "MT64", "PCG32I", "PCG64I", "XOR128", "XORGENS", "FRY2X32", "FRY2X64", "FRY4X64", "MH3", "XOR64", "XOR1024", "XOR4096", "MT1998"}) {
        RandomStream* s = stream(m, 31337);
        std::vector<double> x(200000);
        for (double& v : x) {
            v = zrndmt(s);
            ASSERT_GT(v, 0.0) << m;
            ASSERT_LT(v, 1.0) << m;
        }
        EXPECT_LT(ks_statistic(x, [](double v) { return v; }), kKsLimit) << m;
    }
}

TEST_F(VariatesTest, DrawsGoThroughTheStreamUniform) {
    // Gamma of shape 1 is -ln(u) of one uniform.
    RandomStream* s = stream("MT32", 11);
    EngineBox box("MT32");
    box.slots().seed_32(box.state(), 11);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(zrndgam(s, 1.0), -std::log(box.slots().double_32_reject_zero(box.state())));
    // The polar pair from two uniforms.
    zrand_rewind(s);
    box.slots().seed_32(box.state(), 11);
    double u1, u2, q;
    do {
        u1 = box.slots().double_32_reject_zero(box.state());
        u2 = box.slots().double_32_reject_zero(box.state());
        q = (2 * u1 - 1) * (2 * u1 - 1) + (2 * u2 - 1) * (2 * u2 - 1);
    } while (q >= 1);
    const double f = std::sqrt(-2 * std::log(q) / q);
    EXPECT_NEAR(zrndnor(s), ((u1 - 1) + u1) * f, 1e-15);
    EXPECT_EQ(zrndnor(s), ((u2 - 1) + u2) * f);
    // Alternating shapes recompute the cached constants every time.
    const double g2 = zrndgam(s, 2.0);
    EXPECT_EQ(s->gamma_cache.shape, 2.0);
    zrndgam(s, 3.0);
    EXPECT_EQ(s->gamma_cache.shape, 3.0);
    EXPECT_EQ(s->gamma_cache.n, 3);
    EXPECT_GT(g2, 0.0);
    zrand_rewind(s);
    EXPECT_EQ(s->gamma_cache.shape, -3.141592653589793);
}

TEST_F(VariatesTest, OutputArrays) {
    RandomStream* s = stream("MT32", 5);
    double out[4] = {-1, -1, -1, -1};
    s->output = out;
    s->count = 0;
    EXPECT_EQ(zrndmt(s), 0.0);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(zrndnor(s), 0.0);
    EXPECT_NE(out[0], -1);
    EXPECT_EQ(out[1], -1);
    s->count = 3;
    zrndmt(s);
    EXPECT_GT(out[2], 0.0);
    EXPECT_EQ(out[3], -1);
    s->output = nullptr;
}

TEST_F(VariatesTest, RanuniStreamsUseTheCrudeUniform) {
    RandomStream* s = zrand_alloc_jq(&allocator_);
    s->method_name = "RANUNI";
    s->seed = 1;
    zrand_crude(s);
    EXPECT_EQ(zrndmt(s), 397204094.0 / 2147483647.0);
    for (int i = 0; i < 1000; ++i) {
        const double u = zrndmt(s);
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST_F(VariatesTest, AStuckEngineEndsTheRejectionLoops) {
    // SUBKEY32 without a key delivers its seed for ever: the polar method
    // would reject every pair.
    RandomStream* s = stream("SUBKEY32", 5);
    const std::string reported = logOf([&] { EXPECT_TRUE(std::isnan(zrndnor(s))); });
    EXPECT_NE(reported.find("yielded no usable value"), std::string::npos);
    EXPECT_TRUE(std::isnan(zrndgam(s, 0.5)) || zrndgam(s, 0.5) >= 0);
}

}  // namespace
}  // namespace tavro
