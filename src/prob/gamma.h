// Gamma and chi-square probabilities and the log-gamma function.
#pragma once

#include <cstdint>

namespace tavro {

struct IntegrationRequest;

// Bits of a distribution request's flag word.
enum DistributionFlag : std::uint32_t {
    kWantTails = 1,          // log distribution and survival functions at x
    kWantDensity = 2,        // log density at x
    kWantQuantile = 4,       // quantile of the lower-tail probability
    kWantUpperQuantile = 8,  // quantile of the upper-tail probability
};

// Which evaluator produced a gamma tail.
enum GammaMethod : std::int32_t {
    kGammaSeries = 0,
    kGammaNormal = 2,
    kGammaFractionUpper = 3,
    kGammaFractionLower = 4,
};

// The gamma distribution with shape `shape` and scale 1. The caller zeroes
// it, sets flags, shape and the inputs of the requested bits.
struct GammaRequest {
    std::uint32_t flags = 0;
    double probability = 0.0;
    double x = 0.0;
    double shape = 0.0;
    double logCdf = 0.0;
    double logSdf = 0.0;
    double logDensity = 0.0;
    double tolerance = 0.0;
    double upperProbability = 0.0;
    double workExponent = 0.0;
    double tailValue = 0.0;
    double logPeak = 0.0;
    std::int32_t method = 0;
    double upFactor = 0.0;
    double downFactor = 0.0;
    IntegrationRequest* integration = nullptr;
    double xTiny = 0.0;
};

// The lower and upper regularized incomplete gamma P(a, x), Q(a, x) and the gamma(a) density at x.
std::int32_t zigamma(double* lower, double* upper, double* density, double x, double a);
// The upper-tail probability of a chi-square with df degrees of freedom at q.
double zpgx2(double q, std::int64_t df);
// The upper-tail probability of a chi-square with df (not necessarily whole) degrees of freedom at q.
double zpgx2f(double q, double df);
// The upper-tail probability of a chi-square with one degree of freedom at q.
double zpgx2DF1(double q);
// The log tails, log density or a quantile of the gamma distribution, as the request asks.
std::int32_t zloggam(GammaRequest* request);
// The gamma request's log tails and log density by series and continued fractions.
std::int32_t zbsgam(GammaRequest* request);
// The gamma request's log tails and log density by integrating the density numerically.
std::int32_t zintgam(GammaRequest* request);
// The integrand of zintgam at t, scaled by the integration's running shift.
std::int32_t fntrgam(void* request, double* value, double t);
// The log density of the gamma(a) distribution at x.
std::int32_t zldngam(double* logDensity, double x, double a);
// The logarithm of the gamma function at x.
double zlgamma(double x);
// The Stirling-series correction of log gamma at x: log Gamma(x) less its Stirling approximation.
double zlgbern(double x);

// zlgamma's result for arguments it cannot take.
inline constexpr double kLogGammaFailed = -99.0;

}  // namespace tavro
