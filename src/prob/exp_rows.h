// exp and log over blocks of values in a form the compiler turns into
// vector instructions (no table, so no gather), and the same functions one
// value at a time: a pass that mixes the two gets the same number for the
// same argument either way. For the rows of the samplers' passes.
#pragma once

#include <cstdint>

namespace tavro {

// Below this argument exp_poly_row returns 0 (std::exp gives values under
// 1.1e-307 there, down to its subnormals).
inline constexpr double kExpRowLow = -707.5;

// exp(x): within 1.5 ulps of the exact value over [kExpRowLow, log of the
// largest double] (a polynomial of degree 13 on |r| <= log(2)/2; measured
// max 0.97 ulps); 0 below kExpRowLow, +inf above the largest double's log,
// NaN for NaN.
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
