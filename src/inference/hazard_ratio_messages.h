// The log messages of the HAZARDRATIO statements (procedure set).
#pragma once

namespace tavro::hrmsg {

inline constexpr int kAtNotModelVariable = 513;      // name length, name
inline constexpr int kAtClassNumbers = 596;          // name length, name
inline constexpr int kAtContinuousLevels = 597;      // name length, name
inline constexpr int kAtContinuousAll = 598;         // name length, name
inline constexpr int kAtContinuousRef = 599;         // name length, name
inline constexpr int kNotModelVariable = 600;        // name length, name
inline constexpr int kUnitsForClass = 602;           // name length, name
inline constexpr int kCoefficientLabel = 603;        // parameter name
inline constexpr int kWaldLowerLabel = 604;          // confidence
inline constexpr int kWaldUpperLabel = 605;
inline constexpr int kRobustLowerLabel = 606;
inline constexpr int kRobustUpperLabel = 607;
inline constexpr int kProfileLowerLabel = 608;
inline constexpr int kProfileUpperLabel = 609;
inline constexpr int kAtIsVariableLabelled = 722;    // name length, name, label
inline constexpr int kNotInModelLabelled = 724;      // name length, name, label length, label
inline constexpr int kNotInModel = 725;              // name length, name
inline constexpr int kAtLevelUnknown = 726;          // text, name length, name
inline constexpr int kAtLevelUnknownLabelled = 727;  // label length, label, text, name length, name
inline constexpr int kConstructedLabelled = 751;     // name length, name, label
inline constexpr int kConstructed = 752;             // name length, name
inline constexpr int kAtIsVariable = 860;            // name length, name

}  // namespace tavro::hrmsg
