// Message numbers of the MCMC engine (set 943).
#pragma once

#include <cstdint>

namespace tavro::mcmc {

enum Message : std::int32_t {
    // Summaries.
    kSomeDrawsMissing = 5110,
    kAllDrawsMissing = 5111,
    kHpdSortFailed = 5957,
    kRafteryChainTooShort = 5959,
    kTooFewForSpectral = 5972,
    kRequestNotAllocated = 5987,
    // Settings.
    kGewekeFirstFraction = 5950,
    kGewekeLastFraction = 5951,
    kGewekeFractionSum = 5952,
    kHeidelbergerStationarityAlpha = 5953,
    kHeidelbergerHalfwidthAlpha = 5954,
    kHeidelbergerTolerance = 5955,
    kRafteryQuantile = 5990,
    kRafteryAccuracy = 5991,
    kRafteryProbability = 5992,
    kRafteryTolerance = 5993,
    kGewekeAlpha = 5994,
    // Diagnostics.
    kEssNoCutoff = 5915,
    kRafterySortFailed = 5958,
    kGelmanQuantileFailed = 5960,
    kRafteryDegenerate = 5964,
    kGewekeZeroVariance = 5965,
    kHeidelbergerZeroSpectrum = 5966,
    kGelmanOneChain = 5967,
    kGelmanShortChains = 5968,
    kGelmanIdenticalChains = 5969,
    kSpectralMissing = 5974,
    kHeidelbergerFitFailed = 5976,
    kGewekeLastShort = 5977,
    kGewekeFirstShort = 5978,
    kGewekeLastFitFailed = 5981,
    kGewekeFirstFitFailed = 5982,
    kHeidelbergerRetainedMissing = 5983,
    kHeidelbergerRetainedFitFailed = 5985,
    kHeidelbergerRetainedShort = 5986,
    kHeidelbergerSecondHalfShort = 5989,
    // Random-walk Metropolis.
    kCovarianceUpdateFailed = 5112,
    kSamplingStarted = 5113,
    kOptimizerCovarianceSingular = 5114,
    kRidgeSearchFailed = 5115,
    kStartDensityNotANumber = 5116,
    kTargetAcceptanceRange = 5117,
    kNoStartingPoint = 5119,
    kSamplingEnded = 5120,
    kRemainingDays = 5930,
    kRemainingHours = 5931,
    kRemainingMinutes = 5932,
    kRemainingSeconds = 5933,
};

}  // namespace tavro::mcmc

#include "host/anchor.h"
#include "mcmc/posterior_records.h"

namespace tavro::mcmc {

// The chain's name as a message insert (text and length).
inline MsgArg name_arg(const VariableName* name) {
    if (name == nullptr || name->text == nullptr) return MsgArg("", 0);
    return MsgArg(name->text, name->length);
}

// Whether the chain has a name to report.
inline bool has_name(const VariableName* name) { return name != nullptr && name->length > 0; }

}  // namespace tavro::mcmc
