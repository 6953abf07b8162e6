#include "prob/exp_rows.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "prob/constants.h"

namespace tavro {

namespace {

// exp(x) = 2^(k-1) 2^(j/32) 2 exp(r), n = 32 k + j the nearest integer to
// 32 x / log 2 and r = x - n log(2)/32, |r| <= log(2)/64.
constexpr int kTableBits = 5;
constexpr std::uint64_t kTableSize = 1u << kTableBits;
// 32/log 2, and log(2)/32 in two parts: the high one has 21 trailing zero
// bits, so n * kStepHigh is exact for |n| < 2^21.
constexpr double kStepsPerUnit = 46.166241308446828;
constexpr double kStepHigh = 6.93147180369123816490e-01 / 32.0;
constexpr double kStepLow = 1.90821492927058770002e-10 / 32.0;
// 1.5 * 2^52: adding it rounds a value below 2^51 to an integer held in the
// low bits of the sum's representation.
constexpr double kRoundShift = 6755399441055744.0;
constexpr std::uint64_t kRoundShiftBits = 0x4338000000000000u;
// Added to n so that the word is never negative: its high bits are then
// k - 1 + the exponent bias (2^(k-1) normal for k >= -1021), its low five j.
constexpr std::uint64_t kScaleBias = 1022 * kTableSize;
constexpr int kMantissaBits = 52;
// Arguments are clamped to [kExpRowLow, kClampHigh] before the reduction.
constexpr double kClampHigh = 709.79;

// 2^(j/32), j < 32, each to within half an ulp.
std::array<double, kTableSize> power_table() {
    std::array<double, kTableSize> t{};
    for (std::uint64_t j = 0; j < kTableSize; ++j) t[j] = std::exp2(static_cast<double>(j) / kTableSize);
    return t;
}
const std::array<double, kTableSize> kPowers = power_table();

// Inputs: x. Output: exp(x) (see exp_rows.h for the special values).
// Maths: exp(r) = 1 + r + r^2 (1/2! + r/3! + ... + r^4/6!) (truncation below
// 4e-18 relative on |r| <= 0.0109); the table value t times it as
// t + t (r + r^2 p), then doubled and scaled by 2^(k-1). Straight-line code
// with selects only, so that a loop of it vectorises.
inline double exp_kernel(double x) {
    const double xc = x < kExpRowLow ? kExpRowLow : (x > kClampHigh ? kClampHigh : x);
    const double kd = xc * kStepsPerUnit + kRoundShift;
    const double n = kd - kRoundShift;
    const double r = (xc - n * kStepHigh) - n * kStepLow;
    double p = 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    const std::uint64_t u = std::bit_cast<std::uint64_t>(kd) - kRoundShiftBits + kScaleBias;
    const double t = kPowers[u & (kTableSize - 1)];
    const double y = t + t * (r + r * r * p);
    const double v = (y + y) * std::bit_cast<double>((u >> kTableBits) << kMantissaBits);
    return x < kExpRowLow ? 0.0 : (x > prob::kLogMaxDouble ? std::numeric_limits<double>::infinity() : v);
}

}  // namespace

double exp_row(double x) { return exp_kernel(x); }

// The vector loop wants a gather for the table: built for AVX2 as well as the
// baseline, chosen when the library loads. No fused multiply-adds in either,
// so both give exp_row's numbers to the bit (and so for the loops below, also
// built for AVX-512).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void exp_rows(const double* in, double* out, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = exp_kernel(in[i]);
}

namespace {

// exp(x) = 2^(k-1) 2 exp(r), k the nearest integer to x / log 2 and
// r = x - k log 2, |r| <= log(2)/2.
constexpr double kLog2e = 1.4426950408889634;
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr std::uint64_t kPowerBias = 1022;

// Inputs: x. Output: exp(x) (special values as exp_kernel's). Maths:
// exp(r) = 1 + r + r^2 p(r), p the Taylor polynomial of degree 11 of
// (exp(r) - 1 - r) / r^2 (truncation below 2e-17 relative on |r| <= 0.347),
// taken in Estrin's order (pairs, then powers r^2, r^4, r^8), so that its
// chain of dependent operations is short; 1 + (r + r^2 p) rounds once
// against 1. Straight-line code with selects only.
inline double exp_poly_kernel(double x) {
    const double xc = x < kExpRowLow ? kExpRowLow : (x > kClampHigh ? kClampHigh : x);
    const double kd = xc * kLog2e + kRoundShift;
    const double k = kd - kRoundShift;
    const double r = (xc - k * kLn2High) - k * kLn2Low;
    const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const double q0 = 1.0 / 2.0 + r * (1.0 / 6.0), q1 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const double q2 = 1.0 / 720.0 + r * (1.0 / 5040.0), q3 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const double q4 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0), q5 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
    const double p = ((q0 + r2 * q1) + r4 * (q2 + r2 * q3)) + r8 * (q4 + r2 * q5);
    const double y = 1.0 + (r + r2 * p);
    const std::uint64_t u = std::bit_cast<std::uint64_t>(kd) - kRoundShiftBits + kPowerBias;
    const double v = (y + y) * std::bit_cast<double>(u << kMantissaBits);
    return x < kExpRowLow ? 0.0 : (x > prob::kLogMaxDouble ? std::numeric_limits<double>::infinity() : v);
}

// Rows of exp_weighted_sum taken a block at a time (a multiple of
// kExpSumLanes): the block's exp in one vector loop, then its products.
constexpr std::int64_t kSumBlockRows = 256;

}  // namespace

double exp_poly_row(double x) { return exp_poly_kernel(x); }

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void exp_poly_rows(const double* in, double* out, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = exp_poly_kernel(in[i]);
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void exp_scaled_rows(const double* in, const double* scale, double* out, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = scale[i] * exp_poly_kernel(in[i]);
}

// Work: e (one block's exp). Each lane's sum takes its rows in order; a
// short last block fills the lanes from the first.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
double exp_weighted_sum(const double* scale, const double* x, double delta, std::int64_t count) {
    double lanes[kExpSumLanes] = {};
    double e[kSumBlockRows];
    for (std::int64_t from = 0; from < count; from += kSumBlockRows) {
        const std::int64_t m = count - from < kSumBlockRows ? count - from : kSumBlockRows;
        for (std::int64_t i = 0; i < m; ++i) e[i] = exp_poly_kernel(delta * x[from + i]);
        const double* a = scale + from;
        std::int64_t i = 0;
        for (; i + kExpSumLanes <= m; i += kExpSumLanes)
            for (std::int64_t l = 0; l < kExpSumLanes; ++l) lanes[l] += a[i + l] * e[i + l];
        for (std::int64_t l = 0; i < m; ++i, ++l) lanes[l] += a[i] * e[i];
    }
    double sum = 0.0;
    for (const double lane : lanes) sum += lane;
    return sum;
}

}  // namespace tavro
