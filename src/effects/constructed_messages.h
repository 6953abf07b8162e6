// Messages of the EFFECT statement processing (constructed effects): set
// 174, by number.
#pragma once

namespace tavro {

namespace msg::constructed {
inline constexpr int kSet = 174;
inline constexpr int kVariableNotFound = 6;             // (length, name)
inline constexpr int kWeightCount = 23;                 // (effect)
inline constexpr int kMultimemberNotClass = 24;         // (variable, effect)
inline constexpr int kCollectionNotNumeric = 25;        // (variable, effect)
inline constexpr int kPowerBasisMultiscale = 26;
inline constexpr int kPowerBasisKnotRange = 27;
inline constexpr int kPowerBasisDataBoundary = 28;
inline constexpr int kDataBoundaryKnotRange = 29;
inline constexpr int kPowerBasisListWithBoundary = 60;
inline constexpr int kBoundaryListTooShort = 61;        // (degree, 2 x degree)
inline constexpr int kRepeatedKnotsDropped = 62;        // (effect, degree + 1)
inline constexpr int kDelimiterTooLong = 64;            // (effect)
inline constexpr int kDelimiterEmpty = 65;              // (effect)
inline constexpr int kNoVariables = 67;                 // (effect)
inline constexpr int kBoundaryListKnotRange = 68;
inline constexpr int kPolynomialClassVariable = 69;     // (effect)
inline constexpr int kExpandWithExponent = 72;
inline constexpr int kNoBasisFunctions = 73;            // (effect)
inline constexpr int kLagNotClass = 74;                 // (variable, effect)
inline constexpr int kLagWithoutWithin = 75;            // (effect)
inline constexpr int kLagWithoutPeriod = 76;            // (effect)
inline constexpr int kScaleOrder = 81;                  // (start, end, effect)
inline constexpr int kNaturalCubicFewKnots = 86;
inline constexpr int kNaturalCubicDegree = 87;          // (effect)
inline constexpr int kNaturalCubicBasis = 88;           // (effect)
inline constexpr int kNaturalCubicEqualKnots = 90;      // (effect)
inline constexpr int kPercentileListEmpty = 95;
inline constexpr int kPercentileRange = 96;             // (value)
inline constexpr int kVariableNotNumeric = 97;          // (variable, effect)
}  // namespace msg::constructed

}  // namespace tavro
