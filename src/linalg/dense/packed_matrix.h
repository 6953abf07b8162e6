// Packed symmetric matrices and packed lower-triangular factors: the Cholesky
// factor row by row, forward and back substitution, quadratic forms, the
// sandwich product, covariance to correlation, and copies between packed and
// full square storage.
//
// None of them allocates or reports an error; singular pivots give zeros.
#pragma once

#include <cstdint>

namespace tavro {

// Computes packed row i of the lower Cholesky factor in place (rows 0..i-1
// already hold the factor); returns the pivot before its square root. A pivot
// not above tol gives a zero diagonal.
double zchol(std::int32_t i, double* A, double tol);
// Solves L y = b in place.
void zchol2(std::int32_t n, const double* L, double* b);
// Solves L' x = b in place.
void zbaksub(std::int32_t n, const double* L, double* b);
// Adds (L L')^-1 to the packed symmetric A of order n, L a packed lower
// Cholesky factor (a zero pivot gives zeros in its row and column), column
// by column through the two substitutions; w is n doubles of work.
void add_factor_inverse(std::int32_t n, const double* L, double* A, double* w);
// Quadratic forms x_k' A x_i of the m vectors in X (vector k at X + k n):
// R[0] for m = 1, else the packed m x m matrix; w is n doubles of work (m > 1).
void zqform(const double* A, std::int32_t n, const double* X, std::int32_t m, double* R, double* w,
            std::int32_t accumulate);
// h' V h for the packed symmetric V of order p: zqform of the one vector.
inline double packed_quadratic_form(const double* V, const double* h, std::int32_t p) {
    double q = 0.0;
    zqform(V, p, h, 1, &q, nullptr, 0);
    return q;
}
// x' A x over the rows whose status character is '1' (packed symmetric A of
// order n); the elements of the other rows and columns are not read, so
// they may hold anything, values that are not numbers included.
double quadratic_form_of_status(const double* A, std::int32_t n, const double* x, const char* status);
// The standard error of a variance v: sqrt(v); 0 for a v not above 0 (a
// quadratic form that rounding left at or below 0); v itself, a missing
// value, when v is not a number (a covariance that could not be formed).
double standard_error_of(double v);
// Every element of the packed symmetric A of order n is finite: false for
// a covariance that could not be formed (its elements missing), from which
// no test or limit is computed.
bool packed_all_finite(const double* A, std::int32_t n);
// H = A B A for packed symmetric A and B of order n; w is n doubles of work.
void zqforms(std::int32_t n, const double* A, const double* B, double* H, double* w);
// Packed covariance to packed correlation in place; s receives the standard
// deviations.
void zcovcor(std::int32_t n, double* V, double* s);
// Lower triangle of the trailing block k..n (1-based) of the row-major S
// (leading dimension ld) into packed rows at P; P may be S.
void zmmovrs(double* S, double* P, std::int64_t k, std::int64_t n, std::int64_t ld);
// Packed symmetric P of order n into the full row-major n x n S.
void zmmovsr(const double* P, double* S, std::int64_t n);

}  // namespace tavro
