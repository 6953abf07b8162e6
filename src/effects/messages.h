// Message sets and numbers of CLASS level collection, level lists and codings.
#pragma once

namespace tavro::levmsg {

// Levels, codings and matrix sizes.
inline constexpr int kLevelSet = 172;
inline constexpr int kTruncatedLevels = 14;      // (name length, name, width)
inline constexpr int kReferenceNotLevel = 394;   // (name length, name)
inline constexpr int kMatrixTooLarge = 405;
inline constexpr int kOneLevel = 398;            // (name length, name, width, level)

// The effect library and its level workers.
inline constexpr int kEffectSet = 174;
inline constexpr int kWorkerEndedInError = 66;
inline constexpr int kMultimemberMissingConflict = 85;  // (name length, name)
// A worker's failure kind: 43 to 54 a floating-point fault by its code, 55
// an unexplained stop or a failed wait, 56 memory exhausted.
inline constexpr int kWorkerFaultFirst = 43;
inline constexpr int kWorkerStopped = 55;
inline constexpr int kWorkerOutOfMemory = 56;

}  // namespace tavro::levmsg
