// exp over a block of values in a form the compiler turns into vector
// instructions, and the same function one value at a time: a pass that mixes
// the two gets the same number for the same argument either way. And a
// second exp of the same accuracy without the table, for the rows of the
// samplers' trial passes; and a log in the same vector-friendly form.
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

// exp(x) without a table, for loops that want no gather: within 1.5 ulps
// over the same range, with exp_row's special values (measured max 0.97
// ulps), but not always exp_row's number.
double exp_poly_row(double x);

// out[i] = exp_poly_row(in[i]), i < count; in and out may not overlap.
void exp_poly_rows(const double* in, double* out, std::int64_t count);

// out[i] = scale[i] exp_poly_row(in[i]), i < count; out may be scale, not in.
void exp_scaled_rows(const double* in, const double* scale, double* out, std::int64_t count);

// log(x): within 2 ulps of the exact value for every positive x, subnormals
// included (no table); -inf at 0, +inf at +inf, NaN below 0 and for NaN.
double log_poly_row(double x);

// out[i] = log_poly_row(in[i]), i < count; in and out may not overlap.
void log_poly_rows(const double* in, double* out, std::int64_t count);

// Running sums of exp_weighted_sum: row i goes to sum i mod kExpSumLanes.
inline constexpr std::int64_t kExpSumLanes = 8;

// sum_i scale[i] exp_poly_row(delta x[i]), i < count: the rows' products in
// kExpSumLanes running sums, added in lane order at the end, so that the
// number is the same on every processor and instruction set.
double exp_weighted_sum(const double* scale, const double* x, double delta, std::int64_t count);

}  // namespace tavro
