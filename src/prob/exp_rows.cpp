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
// so both give exp_row's numbers to the bit.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void exp_rows(const double* in, double* out, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = exp_kernel(in[i]);
}

}  // namespace tavro
