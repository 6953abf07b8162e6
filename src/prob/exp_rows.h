// exp over a block of values in a form the compiler turns into vector
// instructions, and the same function one value at a time: a pass that mixes
// the two gets the same number for the same argument either way.
#pragma once

#include <cstdint>

namespace tavro {

// Below this argument exp_row returns 0 (std::exp gives values under
// 1.1e-307 there, down to its subnormals).
inline constexpr double kExpRowLow = -707.5;

// exp(x): within 1.5 ulps of the exact value over [kExpRowLow, log of the
// largest double] (table of 2^(j/32) and a Taylor polynomial of degree 6 on
// |r| <= log(2)/64; measured max 1.02 ulps); 0 below kExpRowLow, +inf above
// the largest double's log, NaN for NaN.
double exp_row(double x);

// out[i] = exp_row(in[i]), i < count; in and out may not overlap.
void exp_rows(const double* in, double* out, std::int64_t count);

}  // namespace tavro
