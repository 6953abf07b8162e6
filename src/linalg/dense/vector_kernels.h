// Vector kernels: dot products, scaled additions, sums, maxima, scaling and
// norms on double vectors, the dot products that read a row of a packed
// symmetric matrix, the packed rank-one update and the packed index.
//
// None of them allocates, keeps state or reports an error; a length of zero
// or less always means an empty vector.
#pragma once

#include <cstdint>

namespace tavro {

// Length thresholds from which the BLAS library does the work.
inline constexpr std::int32_t kInnerBlasFrom = 500;
inline constexpr std::int32_t kAxpyInPlaceBlasFrom = 250;
inline constexpr std::int64_t kAddScaledBlasFrom = 1000;

// Sum of x[j]*y[j].
double hzinner(const double* x, const double* y, std::int32_t n);
// z[j] = y[j] + a*x[j]; z may be y.
void hzvaxpy(double* z, const double* y, const double* x, std::int32_t n, double a);
// y[j] += a*x[j]; nothing when a is exactly 0; x may be y.
void hzvxay11(double* y, const double* x, std::int64_t n, double a);
// z[j] = a*x[j] + y[j]; with a exactly 0 a copy of y.
void zvz111(double* z, const double* y, const double* x, std::int64_t n, double a);
// z[j] = x[j] + y[j].
void zvxy111(double* z, const double* x, const double* y, std::int64_t n);
// y[j] = a*x[j]; y may be x.
void zvscl11(double* y, const double* x, std::int64_t n, double a);
// y[j] = c + x[j].
void zvsca11(double* y, const double* x, std::int64_t n, double c);
// Sum of x[j] (0 when empty).
double zvsum(const double* x, std::int64_t n);
// Largest x[j] (the missing value when empty).
double zvmx(const double* x, std::int64_t n);
// Largest |x[j]| (0 when empty).
double zvamx(const double* x, std::int64_t n);
// Largest |x[j*incx]|.
double zvamxj(const double* x, std::int64_t incx, std::int64_t n);
// Sum of x[j*incx]*y[j].
double zvdotj1(const double* x, std::int64_t incx, const double* y, std::int64_t n);
// y[j*incy] += a*x[j]; nothing when a is exactly 0.
void zvxayj1(double* y, std::int64_t incy, const double* x, std::int64_t n, double a);
// y[j] += a*x[j*incx]; nothing when a is exactly 0.
void zvxay1j(double* y, const double* x, std::int64_t incx, std::int64_t n, double a);
// Euclidean norm of x[j*incx], scaled against overflow.
double zvenorm(std::int64_t n, std::int64_t incx, const double* x);
// Row i of the packed symmetric matrix (p at its packed row i) times x.
double zvdots1(const double* p, std::int64_t i, const double* x, std::int64_t n);
// Row i of packed symmetric A (p at packed row i) times row k of packed
// symmetric B (q at packed row k), over the first n columns.
double zvdotss(const double* p, std::int64_t i, const double* q, std::int64_t k, std::int64_t n);
// A(i, j) += a*x[i]*x[j] on the packed lower triangle; 1 when applied, 0 when
// skipped (a missing x, a NaN a, or a = 0).
std::int32_t zscp(const double* x, std::int32_t n, double* A, double a);
// Packed index of (i, j) in either order.
std::int64_t zisub(std::int32_t i, std::int32_t j);

}  // namespace tavro
