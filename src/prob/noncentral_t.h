// The non-central t distribution T = (Z + delta) / sqrt(V / nu), Z standard
// normal and V chi-square(nu): log tails, log density and quantiles.
#pragma once

#include <cstdint>

namespace tavro {

struct IntegrationRequest;

// One request of zlogtnc. The caller clears it, sets flags (the bits of
// DistributionFlag: nonzero and below 16) and the inputs of those bits.
struct NoncentralTRequest {
    std::uint32_t flags = 0;
    double x = 0.0;              // the point; the quantile on return of bits 4 and 8
    double df = 0.0;             // nu
    double noncentrality = 0.0;  // delta
    double logCdf = 0.0;
    double logSdf = 0.0;
    double logDensity = 0.0;
    double p = 0.0;              // target of bit 4
    double tolerance = 0.0;      // accuracy of the integral and of the bit-4 stop
    double q = 0.0;              // target of bit 8
    // Working fields.
    std::int32_t belowMean = 0;  // x < delta: the lower tail is integrated
    std::int32_t reflected = 0;  // delta < 0: computed at (-x, -delta)
    double absX = 0.0;
    double xSquared = 0.0;
    double xSquaredOverDf = 0.0;
    double c = 0.0;              // x sqrt(2) / sqrt(nu)
    double halfDf = 0.0;
    double halfDfMinusOne = 0.0;
    double logGammaHalfDf = 0.0;
    double increaseFactor = 0.0;
    double decreaseFactor = 0.0;
    IntegrationRequest* integration = nullptr;
    std::int32_t nodeLimit = 0;  // in: 0 or negative for the integrator's default
    std::int32_t momentsSet = 0;
    double mean = 0.0;
    double standardDeviation = 0.0;
    double stepFloor = 0.0;      // floor of the bit-4 step test
    double stepTolerance = 0.0;  // relative step tolerance of bit 4 and of the bit-8 solver
    std::int32_t smallDf = 0;    // nonzero: allow the integral for 0.01 < nu < 0.5
};

// The log tails, log density or a quantile of the noncentral t, as the request asks.
// 0 or 1 (bit 8: the status of the quantile solver).
std::int32_t zlogtnc(NoncentralTRequest* request);
// P(T <= x) on the probability scale; 1 with the missing value on failure.
std::int32_t zplbtnc(double x, double df, double delta, double* probability);
// The quantile of p on the probability scale; 1 on failure.
std::int32_t zqtnc(double* out, double p, double df, double delta);
// zqtnc, or the log-scale search of zlogtnc when that fails.
std::int32_t zuniqnc(double* out, double p, double df, double delta);
// The log density of the noncentral t with df degrees of freedom and noncentrality delta at x.
std::int32_t zldntnc(double x, double df, double delta, double* logDensity);

}  // namespace tavro
