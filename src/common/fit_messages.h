// The numbers of the messages of the fit and its reports (the procedure's
// set; the same numbers of set 0 are the output system's texts).
#pragma once

namespace tavro::fitmsg {

inline constexpr int kNoTermQualified = 21;
inline constexpr int kHistoryLabel = 56;
inline constexpr int kIterationLabel = 57;
inline constexpr int kStepLabel = 58;
inline constexpr int kLogLikLabel = 59;
inline constexpr int kRidgeLabel = 60;
inline constexpr int kGradientHeading = 61;
inline constexpr int kLastGradientLabel = 65;
inline constexpr int kSelectionLimit = 125;
inline constexpr int kConvergedReason = 126;
inline constexpr int kWaldRankLost = 128;
inline constexpr int kIterationLimit = 129;
inline constexpr int kIterationLimitReason = 136;
inline constexpr int kRidgingFailedReason = 146;
inline constexpr int kConverged = 149;
inline constexpr int kConvergedInStep = 150;
inline constexpr int kHalvingFailedReason = 151;
inline constexpr int kWaldModelBased = 171;
inline constexpr int kWaldSandwich = 172;
inline constexpr int kNoEffects = 281;
inline constexpr int kNullMinus2LogL = 282;
inline constexpr int kMinus2LogL = 284;
inline constexpr int kAic = 285;
inline constexpr int kSbc = 286;
inline constexpr int kLastIterationTitle = 289;
inline constexpr int kLastIterationNote = 290;
inline constexpr int kLikelihoodRatio = 291;
inline constexpr int kScore = 292;
inline constexpr int kWald = 293;
inline constexpr int kScoreModelBased = 294;
inline constexpr int kRobustScore = 299;
inline constexpr int kHalvingFailed = 345;
inline constexpr int kHalvingFailedInStep = 346;
inline constexpr int kRidgingFailedInStep = 347;
inline constexpr int kRidgingFailed = 348;
inline constexpr int kNoDesignColumns = 555;
inline constexpr int kNoHazardRatio = 801;
// An estimate that kept growing while the log likelihood converged, and the
// parameters that the information at zero rules out of the fit (its value
// not a finite number, or no information at all); each with the name.
inline constexpr int kDivergentEstimate = 1102;
inline constexpr int kInformationNotFinite = 1103;
inline constexpr int kNoInformation = 1104;

}  // namespace tavro::fitmsg
