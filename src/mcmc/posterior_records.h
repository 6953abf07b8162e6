// The posterior summary request and its sub-records: one request serves one
// table, chain by chain; each sub-record holds a summary's settings,
// results and work arrays. Missing results hold the host's missing value.
//
// Each sub-record that zmcmsum fills from the draws lists its results in
// the draws' units in scaled_results(scale): scale(values, count, power)
// for count values that scale as the draws to the power given (1 for a
// location or spread, 2 for a variance). zmcmsum summarises draws of
// enormous size divided by a power of 2 and brings these back; a result
// not listed is taken as free of the scale (a correlation, a size, a test).
// A new result in the draws' units is listed there, beside its field (the
// summary tests find a result that comes back out of the draws' units).
#pragma once

#include <cstdint>

#include "host/anchor.h"

namespace tavro {

// The current chain's name, inserted into messages; empty when length is 0.
struct VariableName {
    const char* text = nullptr;
    std::int32_t length = 0;
};

// Warning flags shared by all chains of a request. The summary driver
// resets quiet (to 1), reserved and missingWarned for every chain; the
// others keep their warnings to one per request (the Geweke diagnostic
// clears fitFailureWarned on entry).
struct SummaryStatus {
    std::int32_t quiet = 0;              // nonzero: the spectral estimator writes no notes
    std::int32_t gewekeShortWarned = 0;  // a Geweke segment was shorter than 8 draws
    std::int32_t rafteryShortWarned = 0;
    std::int32_t spectralSkipped = 0;    // a series was too short for a spectral estimate
    std::int32_t fitFailureWarned = 0;   // a spectral fit failed
    std::int32_t reserved = 0;
    std::int32_t missingWarned = 0;      // a spectral series held missing values
};

struct MomentSummary {
    VariableName* variableName = nullptr;
    std::int16_t requested = 0;
    double mean = 0.0;
    double variance = 0.0;
    double standardDeviation = 0.0;

    template <class Scale>
    void scaled_results(Scale&& scale) {
        scale(&mean, 1, 1);
        scale(&variance, 1, 2);
        scale(&standardDeviation, 1, 1);
    }
};

// Level kinds of the percentile work arrays.
inline constexpr char kPercentileLevel = 'Q';
inline constexpr char kEqualTailLevel = 'E';

struct PercentileSummary {
    VariableName* variableName = nullptr;
    std::int16_t requested = 0;
    double* tailAlphas = nullptr;        // tailCount equal-tail alphas
    double* levels = nullptr;            // levelCount percentile levels in [0, 1]
    std::int32_t levelCount = 0;
    std::int32_t tailCount = 0;
    std::int32_t definition = 5;         // percentile definition 1-5
    double* percentileValues = nullptr;  // levelCount results
    double* tailLimits = nullptr;        // 2 tailCount results: lower, upper per alpha
    // Work: levelCount + 2 tailCount entries each (tailLevels 2 tailCount).
    double* tailLevels = nullptr;
    double* allLevels = nullptr;
    char* levelKinds = nullptr;
    double* weights = nullptr;
    double* lowPositions = nullptr;
    double* highPositions = nullptr;
    double* lowValues = nullptr;
    double* highValues = nullptr;

    template <class Scale>
    void scaled_results(Scale&& scale) {
        scale(percentileValues, levelCount, 1);
        scale(tailLimits, 2 * static_cast<std::int64_t>(tailCount), 1);
    }
};

struct HpdSummary {
    VariableName* variableName = nullptr;
    std::int16_t requested = 0;
    double* alphas = nullptr;
    std::int32_t alphaCount = 0;
    double* hpdLimits = nullptr;  // 2 alphaCount results: lower, upper per alpha
    // Work: the candidate windows of one alpha.
    double* windowLow = nullptr;
    double* windowHigh = nullptr;
    double* windowWidth = nullptr;

    template <class Scale>
    void scaled_results(Scale&& scale) {
        scale(hpdLimits, 2 * static_cast<std::int64_t>(alphaCount), 1);
    }
};

struct AutocorrelationSummary {
    VariableName* variableName = nullptr;
    std::int16_t requested = 0;
    std::int64_t maxLag = 0;  // largest lag computed
    std::int32_t lagCount = 0;
    std::int32_t* lags = nullptr;
    double* lagValues = nullptr;  // lagCount results
    // maxLag + 1 values each.
    double* autocovariances = nullptr;
    std::int64_t* pairCounts = nullptr;
    double* autocorrelations = nullptr;
    double* standardErrors = nullptr;

    template <class Scale>
    void scaled_results(Scale&& scale) {
        scale(autocovariances, maxLag + 1, 2);
    }
};

struct McseSummary {
    VariableName* variableName = nullptr;
    std::int16_t requested = 0;
    double mcse = 0.0;
    double standardDeviation = 0.0;
    double mcseRatio = 0.0;

    template <class Scale>
    void scaled_results(Scale&& scale) {
        scale(&mcse, 1, 1);
        scale(&standardDeviation, 1, 1);
    }
};

struct EssSummary {
    VariableName* variableName = nullptr;
    std::int16_t requested = 0;
    std::int32_t minimumEss = 1000;  // threshold of the adequacy flag
    std::int64_t maxLag = 0;         // largest lag examined
    std::int32_t essAdequate = 0;
    double effectiveSize = 0.0;
    double correlationTime = 0.0;
    double efficiency = 0.0;
    double mean = 0.0;
    double variance = 0.0;
    // maxLag + 1 values each.
    double* autocovariances = nullptr;
    std::int64_t* pairCounts = nullptr;
    double* autocorrelations = nullptr;
    double* standardErrors = nullptr;

    template <class Scale>
    void scaled_results(Scale&& scale) {
        scale(&mean, 1, 1);
        scale(&variance, 1, 2);
        scale(autocovariances, maxLag + 1, 2);
    }
};

struct GewekeSummary {
    VariableName* variableName = nullptr;
    std::int16_t requested = 0;
    double alpha = 0.05;
    double firstFraction = 0.1;
    double lastFraction = 0.5;
    std::int32_t passed = 0;
    double zScore = 0.0;
    double pValue = 0.0;
    double* segmentWork = nullptr;   // the longer segment's length
    double* spectralWork = nullptr;  // the longer segment's length
    std::int64_t segmentStart[2] = {0, 0};
    std::int64_t segmentEnd[2] = {0, 0};
    double segmentMean[2] = {0.0, 0.0};
    double segmentVariance[2] = {0.0, 0.0};

    template <class Scale>
    void scaled_results(Scale&& scale) {
        scale(segmentMean, 2, 1);
        scale(segmentVariance, 2, 2);
    }
};

// Results of the Heidelberger-Welch tests.
enum HeidelbergerTest : std::int32_t { kTestNotPerformed = -1, kTestFailed = 0, kTestPassed = 1 };

struct HeidelbergerSummary {
    VariableName* variableName = nullptr;
    std::int16_t requested = 0;
    double stationarityAlpha = 0.05;
    double halfwidthTolerance = 0.1;
    double halfwidthAlpha = 0.05;
    std::int32_t stationarityTest = kTestNotPerformed;
    double discarded = 0.0;
    double cvmStatistic = 0.0;
    double cvmProbability = 0.0;
    double cvmPValue = 0.0;
    std::int32_t halfwidthTest = kTestNotPerformed;
    double relativeHalfwidth = 0.0;
    double halfwidth = 0.0;
    double mean = 0.0;
    double* startPoints = nullptr;
    std::int64_t startCount = 0;

    template <class Scale>
    void scaled_results(Scale&& scale) {
        scale(&halfwidth, 1, 1);
        scale(&mean, 1, 1);
    }
};

// Outcomes of the Raftery-Lewis diagnostic.
enum class RafteryOutcome : std::int32_t { Computed = 0, TooShort = 1, SortFailed = 2, Degenerate = 4 };

struct RafterySummary {
    VariableName* variableName = nullptr;
    std::int16_t requested = 0;
    double quantile = 0.025;
    double accuracy = 0.005;
    double probability = 0.95;
    double tolerance = 0.001;
    double outcome = 0.0;  // a RafteryOutcome value
    double burnInLength = 0.0;
    double totalLength = 0.0;
    double minimumLength = 0.0;
    double dependenceFactor = 0.0;

    // None: lengths and a factor.
    template <class Scale>
    void scaled_results(Scale&&) {}
};

// Filled by the caller that ran several chains; chainSums and
// chainSumsOfSquares are overwritten with the chain means and variances.
struct GelmanSummary {
    VariableName* variableName = nullptr;
    std::int16_t requested = 0;
    std::int64_t chainLength = 0;
    std::int64_t chainCount = 0;
    double* chainSums = nullptr;
    double* chainSumsOfSquares = nullptr;
    double alpha = 0.05;
    double scaleReduction = 0.0;
    double estimate = 0.0;
    double upperBound = 0.0;
};

struct PosteriorSummaryRequest {
    HostPool* pool = nullptr;
    VariableName* variableName = nullptr;
    SummaryStatus* status = nullptr;
    double* draws = nullptr;  // totalDraws values, filled by the caller per chain
    std::int64_t drawCount = 0;
    std::int64_t totalDraws = 0;
    double* work = nullptr;            // totalDraws
    double* cumulativeWork = nullptr;  // totalDraws, with Heidelberger-Welch or Raftery-Lewis
    double* bridgeWork = nullptr;      // totalDraws, with Heidelberger-Welch
    MomentSummary* moments = nullptr;
    PercentileSummary* percentiles = nullptr;
    HpdSummary* hpd = nullptr;
    AutocorrelationSummary* autocorrelation = nullptr;
    EssSummary* ess = nullptr;
    McseSummary* mcse = nullptr;
    GewekeSummary* geweke = nullptr;
    HeidelbergerSummary* heidelberger = nullptr;
    RafterySummary* raftery = nullptr;
    GelmanSummary* gelman = nullptr;
    bool dropMissing = true;  // draws with a missing value are left out

    // The results in the draws' units of every sub-record that zmcmsum fills
    // from the draws (the Gelman-Rubin diagnostic reads the caller's sums).
    template <class Scale>
    void scaled_results(Scale&& scale) {
        moments->scaled_results(scale);
        percentiles->scaled_results(scale);
        hpd->scaled_results(scale);
        autocorrelation->scaled_results(scale);
        ess->scaled_results(scale);
        mcse->scaled_results(scale);
        geweke->scaled_results(scale);
        heidelberger->scaled_results(scale);
        raftery->scaled_results(scale);
    }
};

}  // namespace tavro
