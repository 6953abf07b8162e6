// The symmetric eigensolver on packed storage: all eigenvalues (descending)
// and the leading eigenvectors, with canonical bases for clusters of equal
// eigenvalues and a fixed sign for every vector.
#pragma once

#include <cstdint>

namespace tavro {

// zeigen2 results.
inline constexpr std::int32_t kEigenBisected = -1;
inline constexpr std::int32_t kEigenClusterDeficient = 97;
inline constexpr std::int32_t kEigenNoConvergence = 98;
inline constexpr std::int32_t kEigenBadArguments = 99;

// All eigenvalues of the packed symmetric A (destroyed) into w, descending,
// and the eigenvectors of the m largest into Z (vector k at Z + k n). work:
// 9n doubles. See the result constants; -10, -20, -30 (one less after
// bisection) mark vectors accepted with reduced accuracy.
std::int32_t zeigen2(std::int32_t n, double* A, double* w, std::int32_t m, double* Z, double* work);

// Eigenvectors of the tridiagonal matrix (dee: d, e, e2) for w[0..m-1] by
// inverse iteration; rv: 5n doubles. 0, or the worst of -10, -20, -30.
std::int32_t ztinvit(std::int32_t n, std::int32_t m, double* dee, const double* w, std::int32_t* ind, double* Z,
                     double* rv);
// Back-transforms m eigenvectors of the tridiagonal matrix with the
// Householder data that ztred3 left in A.
void ztrbak3(std::int32_t n, std::int32_t m, const double* A, double* Z);
// Canonical orthonormal bases for clusters of equal eigenvalues; scratch: 4n
// doubles. 0, or 1 when a cluster was rank deficient.
std::int32_t zeiggrp(std::int32_t n, std::int32_t m, const double* dee, const double* w, double* Z, double* scratch);
// Householder QR with column pivoting of the g vectors members[] of Z taken
// as rows; replaces them by the rows of R. Returns the number of rank
// deficient steps.
std::int32_t modqrd(std::int32_t g, std::int32_t n, const std::int32_t* members, std::int32_t* pivots, double* Z,
                    double* qraux, double tol, double* norms, double* v);
// Clears small components and fixes the sign of every vector.
void zeigref(std::int32_t n, std::int32_t m, double* Z);

}  // namespace tavro
