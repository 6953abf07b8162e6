// Normal mixtures, differences of normal distribution functions and the
// inverse Gaussian distribution.
#pragma once

#include <cstdint>

namespace tavro {

// Bits of NormalMixtureRequest::flags.
enum MixtureFlag : std::int32_t {
    kMixtureLowerQuantile = 2,
    kMixtureUpperQuantile = 4,
};

// Where the quantile's first bracket lies: below the smallest mean, between
// the means, or above the largest.
enum class MixtureBracketMode : std::int32_t { Unset = 0, BelowSmallest = 1, BetweenMeans = 2, AboveLargest = 3 };

struct NormalMixtureRequest {
    std::int32_t prepared = 0;     // bit 0: weights validated and normalised
    std::int32_t flags = 0;
    MixtureBracketMode bracketMode = MixtureBracketMode::Unset;
    double x = 0.0;
    double targetLog = 0.0;
    double probability = 0.0;
    double upperProbability = 0.0;
    std::int64_t count = 0;
    double* weights = nullptr;
    double* means = nullptr;
    double* deviations = nullptr;
    double logCdf = 0.0;
    double logSdf = 0.0;
    double logDensity = 0.0;
};

// The two ends of the mixture quantile search (low < high).
struct MixtureBracket {
    double low = 0.0;
    double high = 0.0;
};

// The log tails or a quantile of a normal mixture, as the request asks.
std::int32_t zmxnorm(NormalMixtureRequest* request);
std::int32_t ComputeTheQuantile(NormalMixtureRequest* request);
// The next approximation inside the bracket from the log tail values and
// slopes at its two ends (values[0], slopes[0] at the low end).
std::int32_t SolveApproxF(NormalMixtureRequest* request, const MixtureBracket* bracket, const double* values,
                          const double* slopes, double* x, double previous);
double DiffNormal(double a, double b, double d);
// The distribution function at x of the inverse Gaussian with mean 1 and shape lambda.
double zprbigs(double x, double lambda);

// Status when the quantile refinement meets an unknown bracket mode.
inline constexpr std::int32_t kMixtureBadBracket = 1000;

}  // namespace tavro
