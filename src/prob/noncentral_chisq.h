// The non-central chi-square distribution with k degrees of freedom and
// non-centrality lambda: log tails, log density and quantiles.
#pragma once

#include <cstdint>

namespace tavro {

struct IntegrationRequest;

// One request of zlogcnc. The caller clears it, sets flags (the bits of
// DistributionFlag: nonzero and below 16) and the inputs of those bits.
struct NoncentralChiSquareRequest {
    double p = 0.0;              // target of bit 4 (a lower-tail probability)
    double x = 0.0;              // the point; the quantile on return of bits 4 and 8
    double df = 0.0;             // k
    double noncentrality = 0.0;  // lambda
    double logCdf = 0.0;
    double logSdf = 0.0;
    double logDensity = 0.0;
    double tolerance = 0.0;      // accuracy of the series and integrals
    double q = 0.0;              // target of bit 8 (an upper-tail probability)
    std::int32_t lowerTailSmall = 0;  // the integral computes the lower tail
    std::uint32_t flags = 0;
    // Working fields.
    double halfDfMinusOne = 0.0;     // (k - 2)/2, the order of the Bessel function
    double quarterDfMinusHalf = 0.0; // (k - 2)/4
    double rootNoncentrality = 0.0;
    double increaseFactor = 0.0;
    double decreaseFactor = 0.0;
    IntegrationRequest* integration = nullptr;
    std::int32_t momentsSet = 0;
    double mean = 0.0;               // k + lambda
    double standardDeviation = 0.0;  // sqrt(2 (k + 2 lambda))
    double xFloor = 0.0;             // floor of |x| in the bit-4 step test
};

// The log tails, log density or a quantile of the noncentral chi-square, as the request asks.
// 0 or 1 (bit 8: the status of the quantile solver).
std::int32_t zlogcnc(NoncentralChiSquareRequest* request);
// F(x) and S = 1 - F on the probability scale: 0; 1 invalid arguments or a
// failure (both outputs missing); -1 when the series needs over 999 terms.
std::int32_t zplbcnc(double x, double df, double lambda, double* cdf, double* sdf);
// The log density of the noncentral chi-square with df degrees of freedom and noncentrality lambda at x.
std::int32_t zldncnc(double x, double df, double lambda, double* logDensity);
// The central chi-square(k) quantile of p through the request.
std::int32_t zqcl(double* out, double p, double df);

}  // namespace tavro
