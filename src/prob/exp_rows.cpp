#include "prob/exp_rows.h"

#include <bit>
#include <cmath>
#include <limits>

#include "prob/constants.h"

namespace tavro {

namespace {

// 1.5 * 2^52: adding it rounds a value below 2^51 to an integer held in the
// low bits of the sum's representation.
constexpr double kRoundShift = 6755399441055744.0;
constexpr std::uint64_t kRoundShiftBits = 0x4338000000000000u;
constexpr int kMantissaBits = 52;
// Arguments are clamped to [kExpRowLow, kClampHigh] before the reduction.
constexpr double kClampHigh = 709.79;

// exp(x) = 2^(k-1) 2 exp(r), k the nearest integer to x / log 2 and
// r = x - k log 2, |r| <= log(2)/2.
constexpr double kLog2e = 1.4426950408889634;
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr std::uint64_t kPowerBias = 1022;

// Inputs: x. Output: exp(x) (see exp_rows.h for the special values). Maths:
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

// The block loops are built for AVX-512 and AVX2 as well as the baseline,
// chosen when the library loads. The file has no fused multiply-adds
// (src/CMakeLists.txt), so every build gives exp_poly_row's numbers to the
// bit, as the log loops give log_poly_row's.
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

namespace {

// log(x) = k log 2 + log(m), x = 2^k m with m in [sqrt(1/2), sqrt(2)): the
// word of x shifted by that of sqrt(1/2) puts k in its exponent bits and
// m's mantissa in its low ones.
constexpr std::uint64_t kRootHalfBits = 0x3fe6a09e667f3bcdu;
constexpr std::uint64_t kOneBits = 0x3ff0000000000000u;
constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << kMantissaBits) - 1;
// 2^52 as a word and a double: a small integer or-ed into its low bits
// reads back as 2^52 plus it.
constexpr std::uint64_t kTwo52Bits = 0x4330000000000000u;
constexpr double kTwo52 = 4503599627370496.0;
constexpr std::uint64_t kExponentBias = 1023;
// Subnormal arguments are raised by 2^54 before the reduction.
constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kSubnormalScale = 18014398509481984.0;  // 2^54
constexpr double kSubnormalShift = 54.0;

// Inputs: x. Output: log(x) (see exp_rows.h for the special values).
// Maths: with f = m - 1 (exact) and s = f / (2 + f), |s| <= 0.1716,
// log(m) = 2 atanh(s) = 2s + 2s s^2 p(s^2), p(v) = sum_{j=1..10} v^(j-1)/(2j+1)
// (truncation below 1e-18 relative: s^22/23 < 6e-19), p taken in Estrin's
// order; then k log 2 in two parts (the high one exact times k) added
// last. The integer k reaches a double through the 2^52 word, so that the
// loop needs no 64-bit integer conversion. Straight-line code with selects.
inline double log_poly_kernel(double x) {
    const bool subnormal = x < kSmallestNormal;
    const double xs = subnormal ? x * kSubnormalScale : x;
    const std::uint64_t ix = std::bit_cast<std::uint64_t>(xs) + (kOneBits - kRootHalfBits);
    const double k = std::bit_cast<double>((ix >> kMantissaBits) | kTwo52Bits) - (kTwo52 + static_cast<double>(kExponentBias)) -
                     (subnormal ? kSubnormalShift : 0.0);
    const double m = std::bit_cast<double>((ix & kMantissaMask) + kRootHalfBits);
    const double f = m - 1.0;
    const double s = f / (2.0 + f);
    const double v = s * s, v2 = v * v, v4 = v2 * v2, v8 = v4 * v4;
    const double q0 = 1.0 / 3.0 + v * (1.0 / 5.0), q1 = 1.0 / 7.0 + v * (1.0 / 9.0);
    const double q2 = 1.0 / 11.0 + v * (1.0 / 13.0), q3 = 1.0 / 15.0 + v * (1.0 / 17.0);
    const double q4 = 1.0 / 19.0 + v * (1.0 / 21.0);
    const double p = ((q0 + v2 * q1) + v4 * (q2 + v2 * q3)) + v8 * q4;
    const double twoS = s + s;
    const double logM = twoS + twoS * (v * p);
    const double y = k * kLn2High + (k * kLn2Low + logM);
    const double inf = std::numeric_limits<double>::infinity();
    return x > 0.0 && x < inf ? y : (x == 0.0 ? -inf : (x == inf ? inf : std::numeric_limits<double>::quiet_NaN()));
}

}  // namespace

double log_poly_row(double x) { return log_poly_kernel(x); }

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void log_poly_rows(const double* in, double* out, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = log_poly_kernel(in[i]);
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
