// Message numbers of the CONTRAST rows, the Type 3 rows and the fit services.
#pragma once

namespace tavro::designmsg {

inline constexpr int kEffectSet = 174;
inline constexpr int kLevelSet = 172;
inline constexpr int kCarryOverSet = 183;

inline constexpr int kTooFewNumbers = 36;       // 174: (name length, name, q + 1)
inline constexpr int kExtraNumbers = 37;        // 174: (name)
inline constexpr int kSingleVariable = 38;      // 174: (name length, name)
inline constexpr int kLevelOutside = 39;        // 174: (level number, variable length, variable)
inline constexpr int kLevelNotWhole = 41;       // 174: (value)
// 174: (name, PERIOD and lagged variable names with lengths); 80 is the LAG
// design's own message of two observations in one period.
inline constexpr int kLagTooFewNumbers = 40;
inline constexpr int kExtraNumbersPlain = 236;  // 172: (name)
inline constexpr int kMatrixTooLarge = 405;     // 172
inline constexpr int kNoOrthoPool = 600;        // 172
inline constexpr int kNotCarried = 300;         // 183

}  // namespace tavro::designmsg
