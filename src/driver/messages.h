// Message set numbers and the procedure's message numbers that the frame uses.
#pragma once

namespace tavro {

inline constexpr int kProcMessageSet = 405;

namespace msg {
inline constexpr int kNoInputData = 101;
inline constexpr int kReservedVariable = 102;
inline constexpr int kNoModelStatement = 105;
inline constexpr int kRepeatedStatement = 119;
inline constexpr int kCovoutWithoutOutest = 131;
inline constexpr int kIgnoredWithBayesStatement = 195;
inline constexpr int kMcfWithSurvival = 403;
inline constexpr int kTimeRangeOrder = 405;
inline constexpr int kPlotsClNeedsBayes = 439;
inline constexpr int kPlotsGraphicsOff = 520;
inline constexpr int kPlotsWithNoprint = 568;
inline constexpr int kMcfNeedsAggregate = 634;
inline constexpr int kIgnoredWithBayes = 684;
inline constexpr int kTruncateTooLong = 720;
inline constexpr int kStrataNoCutPoints = 721;
inline constexpr int kIgnoredWithRandom = 742;
inline constexpr int kAssessWithEventCode = 743;
inline constexpr int kIgnoredStatementWithRandom = 744;
inline constexpr int kPlotWithDirectAdjust = 781;
inline constexpr int kOverlayWithDirectAdjust = 784;
inline constexpr int kDirAdjWithBayes = 793;
inline constexpr int kIgnoredWithEventCode = 816;
inline constexpr int kRefusedWithEventCode = 817;
inline constexpr int kZphRankWithWeight = 837;
inline constexpr int kZphRankWithFreq = 838;
inline constexpr int kCovsWithoutAggregate = 841;
inline constexpr int kPlotNeedsNoEventCode = 845;
inline constexpr int kCifNeedsEventCode = 846;
inline constexpr int kWeightWithTies = 80;
inline constexpr int kContrastAlphaHigh = 394;
inline constexpr int kOptionNotForMethod = 26;
inline constexpr int kNoFit = 28;
inline constexpr int kModelAlphaHigh = 37;
inline constexpr int kModelAlphaLow = 38;
inline constexpr int kAlphaWithoutRiskLimits = 39;
inline constexpr int kOutputWithScore = 40;
inline constexpr int kTestsDroppedWithScore = 63;
inline constexpr int kFirthWithEventCode = 170;
inline constexpr int kNoTruncateBreslow = 191;
inline constexpr int kNoTruncateOff = 192;
inline constexpr int kSequentialWithMultiple = 344;
inline constexpr int kStartAboveEffects = 426;
inline constexpr int kIncludeAboveEffects = 427;
inline constexpr int kType1WithSelection = 431;
inline constexpr int kPlconvNotPositive = 553;
inline constexpr int kPlconvWithoutProfile = 554;
inline constexpr int kFirthWithoutColumns = 557;
inline constexpr int kFirthNeedsBreslow = 558;
inline constexpr int kFirthWithSelection = 560;
inline constexpr int kFirthWithCovs = 705;
inline constexpr int kType3AllWithRandom = 754;
inline constexpr int kProfileLimitsWithRandom = 760;
inline constexpr int kType3AllWithEventCode = 840;
inline constexpr int kType3LrScoreWithCovs = 855;
inline constexpr int kType3LrWithCovs = 856;
inline constexpr int kType3ScoreWithCovs = 857;
inline constexpr int kUnitsNotPositive = 366;
inline constexpr int kAssessWithNoprint = 189;
inline constexpr int kAssessNothingRequested = 173;
inline constexpr int kSeedTooLarge = 815;
inline constexpr int kContrastAlphaLow = 396;
inline constexpr int kTestAllWithRandom = 753;
inline constexpr int kTestAllWithEventCode = 818;
inline constexpr int kClassAfterModel = 390;
inline constexpr int kStatementBeforeModel = 391;
inline constexpr int kEffectPlotRefused = 864;
}  // namespace msg

}  // namespace tavro
