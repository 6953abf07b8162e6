// Percentiles of a sample held as an ascending list of distinct values, with
// normal-theory and distribution-free confidence limits, and the mode.
#pragma once

#include <cstdint>

namespace tavro {

// One distinct value of the sample; the caller owns the ascending list.
struct ValueNode {
    ValueNode* next = nullptr;
    ValueNode* previous = nullptr;  // linked by zuniqnt as it walks
    std::int64_t frequency = 0;     // observations with the value
    double* weight = nullptr;       // the value's total weight
    double value = 0.0;
};

struct SampleSummary {
    double n = 0.0;  // number of observations
    double mean = 0.0;
    double standardDeviation = 0.0;
    double totalWeight = 0.0;  // not a number when there are no weights
};

// What zuniqnt computes. Percentiles go to the proportion's own index; the
// limit, rank and coverage arrays are filled from the last slot backwards:
// the normal-theory limits of the k-th proportion in processing order and
// the distribution-free results of the k-th proportion in the given order go
// to slot count - 1 - k. Null output arrays are skipped.
// The distribution-free limits asked for: none, the lower or the upper
// limit, symmetric limits (their ranks and coverage only, or with the
// limits' values), or symmetric limits falling back to asymmetric ones.
enum class DfLimitKind : std::int32_t {
    None = 0,
    Lower = 1,
    Upper = 2,
    SymmetricRanks = 3,
    Symmetric = 4,
    SymmetricOrAsymmetric = 5,
};

// The normal-theory limits asked for: none, lower, upper, two-sided.
enum class NormalLimitKind : std::int32_t { None = 0, Lower = 1, Upper = 2, TwoSided = 3 };

struct PercentileRequest {
    std::int32_t wantMode = 0;
    DfLimitKind dfLimitsKind = DfLimitKind::None;
    NormalLimitKind normalLimitsKind = NormalLimitKind::None;
    std::int64_t count = 0;
    const std::int64_t* order = nullptr;  // processing order (ascending proportions), or null
    const double* proportions = nullptr;
    double dfAlpha = 0.0;
    double normalAlpha = 0.0;
    ValueNode* lastNode = nullptr;
    std::int64_t distinctCount = 0;
    std::int64_t modeCount = 0;
    std::int64_t maxFrequency = 0;
    double* percentiles = nullptr;
    double* normalLower = nullptr;
    double* normalUpper = nullptr;
    double* dfLower = nullptr;
    double* dfUpper = nullptr;
    double* dfLowerRank = nullptr;
    double* dfUpperRank = nullptr;
    double* dfCoverage = nullptr;  // achieved confidence in percent
    double modeValue = 0.0;
};

// Interval types of zdfciqt.
enum OrderStatisticInterval : std::int32_t {
    kIntervalSymmetric = 1,
    kIntervalAsymmetric = 2,
    kIntervalLowerLimit = 3,
    kIntervalUpperLimit = 4,
};

// Percentiles by definition 1 to 6 (those of zunifct), the mode and the
// limits. Always 0.
std::int32_t zuniqnt(std::int32_t definition, const SampleSummary* summary, ValueNode* first,
                     PercentileRequest* request);
// Ranks of the order statistics that bound the p-quantile of a sample of n
// with confidence 1 - alpha: 0; 1 the level is out of reach (the best
// interval found is reported); 2 invalid arguments or no interval; 3 the
// incomplete beta function failed. Outputs start as the missing value.
std::int32_t zdfciqt(std::int32_t type, double* lowerRank, double* upperRank, double* coverage, double n,
                     double alpha, double p);

}  // namespace tavro
