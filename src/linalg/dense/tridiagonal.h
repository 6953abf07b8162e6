// Reduction of a packed symmetric matrix to tridiagonal form and the
// eigenvalues of the tridiagonal matrix, largest first.
//
// dee: three consecutive blocks of n doubles: d (the diagonal), e (the
// subdiagonal, e[i] coupling rows i - 1 and i, e[0] = 0) and e2 (the squares
// of e, 0 where e is negligible). e2[0] is the order flag: 0 ascending
// eigenvalues, 2.0 descending.
#pragma once

#include <cstdint>

namespace tavro {

// Machine constants of the eigensolver.
inline constexpr double kEigenEps = 1.110223024625157e-16;      // half the spacing at 1
inline constexpr double kEigenEps2 = 2.220446049250314e-16;     // the spacing at 1
inline constexpr double kEigenTiny = 2.225073858507202e-308;    // smallest normal
inline constexpr double kEigenSqrtTiny = 1.491668147e-154;      // its square root
inline constexpr double kEigenSqrtHuge = 1.3407807929943e+154;  // root of the largest double

// Householder reduction; A keeps the Householder data for the back
// transformation.
void ztred3(std::int32_t n, double* A, double* dee);
// All eigenvalues by the implicit QL method, descending, with the number
// (from 1) of the diagonal block each belongs to. 0, or -(l + 1) when
// eigenvalue l did not converge (d and e untouched). rv1: n doubles.
std::int32_t zimtqlv(std::int32_t n, double* dee, double* w, std::int32_t* ind, double* rv1);
// Eigenvalues by Sturm bisection: the m largest (m > 0, descending) or the
// |m| smallest (m < 0, ascending). Returns how many were found. rv: 2n
// doubles; eps1 <= 0 selects the default tolerance.
std::int32_t zbisect(std::int32_t n, std::int32_t m, double* dee, double* w, std::int32_t* ind, double* rv,
                     double eps1);

}  // namespace tavro
