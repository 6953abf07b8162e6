// The discrete Fourier transform of complex and of real series by a
// mixed-radix fast transform, for lengths whose factors stay within fixed
// limits.
#pragma once

#include <cstdint>

namespace tavro {

// Limits of the factorisation: the largest factor and the largest product of
// the factors that occur once.
inline constexpr std::int64_t kFftLargestFactor = 23;
inline constexpr std::int64_t kFftSquareFreeProduct = 209;
// Most factors the list may hold (every factor is at least 2).
inline constexpr std::int32_t kFftMaxFactors = 64;

// Factors n for the transform:
//   factors: out, at least kFftMaxFactors entries; the square factors, the
//            square-free factors in increasing order, then the square
//            factors again in reverse order (their product is n);
//   squareCount: out, the number of square factors;
//   largest: in the limit of a factor (kFftLargestFactor), out the largest
//            factor found;
//   squareFree: in the limit of the square-free product
//            (kFftSquareFreeProduct), out that product.
// Square factors are 4 while 16 divides n, then odd j while j^2 divides n,
// then 2 when 4 divides the rest. Returns the number of factors, 0 when a
// factor or the square-free product exceeds its limit (or n < 2).
std::int32_t zfftfac(std::int64_t* factors, std::int64_t n, std::int32_t* squareCount, std::int64_t* largest,
                     std::int64_t* squareFree);

// In-place transform X_k = sum_j z_j exp(sign 2 pi i j k / n) of the n
// complex values (re[j], im[j]), one pass per factor of zfftfac with
// dedicated kernels for the radices 2, 3, 4 and 5. Only one-dimensional
// transforms are taken: total and span must equal n. Returns 0, or 1 when n
// < 2, the dimensions disagree or n cannot be factored (nothing changed).
std::int32_t zfft(double* re, double* im, std::int64_t total, std::int64_t n, std::int64_t span, std::int32_t sign);

// Turns the transform Z of the l complex values z_j = x_(2j) + i x_(2j+1)
// into twice the transform (sign +1) of the 2l real values x:
// re[k], im[k] for k = 0..l (both arrays hold l + 1 values).
void zfftrel(double* re, double* im, std::int64_t l, std::int32_t sign);

// Transform of n real values x (in/out) with scratch y (n doubles): on
// return x = (Re_0 .. Re_floor(n/2), Im_1 .. Im_(ceil(n/2)-1)) of
// X_k = sum_j x_j exp(sign 2 pi i j k / n) (unnormalised). Even lengths whose
// half factors go through the half-length complex transform; others through
// the full complex one. Returns 0, or 1 when the length cannot be
// transformed.
std::int32_t zfftst(double* x, double* y, std::int64_t n, std::int32_t sign);

}  // namespace tavro
