// The numbers of the messages of the best-subset score selection: those of
// the search's own set, of the procedure's set and the output system's texts
// (set 0).
#pragma once

namespace tavro::subsetmsg {

// The search's own set.
inline constexpr int kSearchSet = 210;
inline constexpr int kForcedRefused = 220;
inline constexpr int kToleranceNote = 222;

// The procedure's set.
inline constexpr int kCandidateListMemory = 260;
inline constexpr int kNoParameters = 268;
inline constexpr int kNoEstimable = 270;
inline constexpr int kBadCandidate = 272;
inline constexpr int kTooManyCandidates = 274;
inline constexpr int kCollinearWithForced = 275;
inline constexpr int kStepLimit = 279;
inline constexpr int kNoVariance = 280;

// Set 0.
inline constexpr int kTableLabel = 49;
inline constexpr int kNumberInModelLabel = 51;
inline constexpr int kVariablesLabel = 53;
inline constexpr int kScoreLabel = 54;
inline constexpr int kNotAllOrdered = 245;
inline constexpr int kDependentParameters = 269;

}  // namespace tavro::subsetmsg
