// Message set numbers and the procedure's message numbers that the frame uses.
#pragma once

namespace tavro {

inline constexpr int kProcMessageSet = 405;

namespace msg {
inline constexpr int kNoModelStatement = 105;
inline constexpr int kClassVariableNotFound = 113;
inline constexpr int kClassAfterModel = 390;
inline constexpr int kStatementBeforeModel = 391;
inline constexpr int kProgramAssignsStatementWord = 861;
inline constexpr int kEffectPlotRefused = 864;
}  // namespace msg

}  // namespace tavro
