// Numeric constants shared by the probability library.
#pragma once

namespace tavro::prob {

// Largest finite double.
inline constexpr double kMaxDouble = 1.7976931348623157e308;
// Smallest normal double.
inline constexpr double kMinNormal = 2.225073858507202e-308;
// 2^512 and 2^-512: bounds of the "safe" range in which products of two
// values cannot overflow or underflow.
inline constexpr double kHuge = 1.3407807929943e154;
inline constexpr double kTiny = 1.491668147e-154;
// The logarithm of a zero probability.
inline constexpr double kLogZero = -1.3407807929943e154;
// log of the smallest normal double and of the largest double.
inline constexpr double kLogMinNormal = -708.3964185;
inline constexpr double kLogMaxDouble = 709.782712893384;
// Default relative stop of series and continued fractions.
inline constexpr double kSeriesTolerance = 5.551115123125785e-16;
// 4 * 2^-52 and 2^-52 / 2.
inline constexpr double kFourEps = 8.881784197001256e-16;
inline constexpr double kHalfEps = 1.110223024625157e-16;
inline constexpr double kEps = 2.220446049250314e-16;
// The square root of 2^-53.
inline constexpr double kSqrtHalfEps = 1.053671212772351e-08;
// log(sqrt(2 pi)), log 2, 1/sqrt(2), 1/sqrt(2 pi), 1/sqrt(pi).
inline constexpr double kLogSqrt2Pi = 0.9189385332046728;
inline constexpr double kLog2 = 0.6931471805599453;
inline constexpr double kSqrtHalf = 0.7071067811865476;
inline constexpr double kInvSqrt2Pi = 0.3989422804014327;
inline constexpr double kInvSqrtPi = 0.5641895835477563;
inline constexpr double kPi = 3.141592653589793;
// 2^53: beyond it every double is an integer.
inline constexpr double kTwo53 = 9007199254740992.0;
// Largest 32-bit signed integer, as a double.
inline constexpr double kMaxInt32 = 2147483647.0;
// Largest lower-tail probability that a quantile search accepts.
inline constexpr double kMaxSearchProbability = 0.9999999894632878;

}  // namespace tavro::prob
