// Beta and F probabilities, log-beta and the multivariate log-gamma and
// log-beta functions.
#pragma once

#include <cstdint>

namespace tavro {

struct IntegrationRequest;

// The beta distribution with shapes alpha and beta. The caller zeroes it and
// fills flags (the bits of DistributionFlag; 0 reads as 1), the shapes and the
// inputs of the requested bits.
struct BetaRequest {
    std::int32_t flags = 0;
    double x = 0.0;
    double alpha = 0.0;
    double beta = 0.0;
    double logCdf = 0.0;
    double logSdf = 0.0;
    double logDensity = 0.0;
    double tolerance = 0.0;
    double probability = 0.0;
    double upperProbability = 0.0;
    // Working fields.
    double fractionValue = 0.0;
    double complement = 0.0;       // 1 - x
    double workExponent = 0.0;     // alpha - 1, or alpha while it is raised
    double shapeSum = 0.0;         // alpha + beta
    double savedX = 0.0;
    double savedAlpha = 0.0;
    double savedBeta = 0.0;
    std::int32_t alphaRaised = 0;
    std::int32_t swapped = 0;
    std::int32_t halley = 0;
    double mean = 0.0;
    double standardDeviation = 0.0;
    std::int32_t momentsSet = 0;
    double floor = 0.0;
    double stepTolerance = 0.0;    // 1e-7, set by the fallback search
    double lastNewtonX = 0.0;
    double targetTail = 0.0;
    double searchShapeP = 0.0;
    double searchShapeQ = 0.0;
    std::int32_t bracketState = 0;
    std::uint8_t reflected = 0;
    double bracketLow = 0.0;
    double bracketHigh = 0.0;
    double targetLog = 0.0;
    double lowLogCdf = 0.0;
    double highLogCdf = 0.0;
};

// Parameters of BetaIntegrand: w^c1 / (1 + w)^c2 / e^c0.
struct BetaIntegrandParams {
    double c1 = 0.0;
    double c0 = 0.0;
    double c2 = 0.0;
    IntegrationRequest* integration = nullptr;
};

// The regularized incomplete beta I_x(a, b) and the beta(a, b) density at x.
std::int32_t zibeta(double* value, double* density, double x, double a, double b);
// The upper-tail probability of F with df1 and df2 degrees of freedom at f; the status on failure.
double zprbf(double f, double df1, double df2);
// The upper-tail probability of F with df1 and df2 degrees of freedom at f, with a status.
std::int32_t zprbfNew(double* probability, double f, double df1, double df2);
// The logarithm of the beta function B(a, b).
double zlbeta(double a, double b);
// The log density of the beta(a, b) distribution at x.
std::int32_t zldnbet(double* logDensity, double x, double a, double b);
// The log tails, log density or a quantile of the beta distribution, as the request asks.
std::int32_t zlogbet(BetaRequest* request);
std::int32_t ComputeTheProbability(BetaRequest* request);
std::int32_t UseLogScaleMethod(BetaRequest* request);
std::int32_t BetaIntegrand(void* params, double* value, double w);
// The logarithm of the p-variate gamma function at a.
std::int32_t zlgammaMV(std::int32_t p, double* value, double a);
// The logarithm of the p-variate beta function at (a, b).
std::int32_t zlbetaMV(std::int32_t p, double* value, double a, double b);

// zlbeta's result for non-positive arguments.
inline constexpr double kLogBetaFailed = 99.0;

}  // namespace tavro
