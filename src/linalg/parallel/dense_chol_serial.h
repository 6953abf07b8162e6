// The serial dense Cholesky factorisations and solves of the library:
// recursive halving above order 96 (joined by a triangular solve and a
// symmetric rank-k update), column by column below, with one pivot rule that
// either stops at a pivot not above its threshold or marks it and goes on.
#pragma once

#include <bit>
#include <cstdint>

namespace tavro {

// Written on the diagonal in place of a skipped pivot: the largest double
// below 2^256 (single precision: 2^32).
inline constexpr double kZeroPivotMarker = std::bit_cast<double>(std::uint64_t{0x4FEFFFFFFFFFFFFF});
inline constexpr float kZeroPivotMarkerSingle = std::bit_cast<float>(std::uint32_t{0x4F800000});
// Diagonal elements of this magnitude or more answer 8.
inline constexpr double kCholeskyOverflow = 1e38;
inline constexpr float kCholeskyOverflowSingle = 1e9f;
// Orders above this are halved.
inline constexpr std::int32_t kCholeskyLeafOrder = 96;

// A = L L' on the lower triangle of the n x n column-major A (leading
// dimension lda); the strict upper triangle is not touched. D: one threshold
// per pivot, or null for tol. stopOnZeroPivot 1: a pivot not above its
// threshold answers 5; 0: it is replaced by the marker, the rest of its
// column in the current block is cleared, and the factorisation goes on.
// Answers 0, 5 (negative pivot, or a stop) or 8 (|a| >= 1e38). With
// stopOnZeroPivot 0 a failure in the first half of a split does not end the
// call: the pivot stays negative on the diagonal.
std::int32_t LA_DenseCholeskyFactorize(std::int32_t n, double* A, std::int32_t lda, const double* D,
                                       std::int32_t stopOnZeroPivot, double tol);
// A = U' U on the upper triangle (the strict lower triangle is not touched);
// any failure of the first half is returned at once.
std::int32_t LA_DenseCholeskyUFactorize(std::int32_t n, double* A, std::int32_t lda, const double* D,
                                        std::int32_t stopOnZeroPivot, double tol);
// The lower factorisation in single precision.
std::int32_t LA_DenseCholeskyFactorizeSingle(std::int32_t n, float* A, std::int32_t lda, const float* D,
                                             std::int32_t stopOnZeroPivot, float tol);
// b (n) becomes x with L L' x = b; L has leading dimension n.
void LA_DenseCholeskySolve(std::int32_t n, const double* L, double* b);
// The same with the factor in hybrid storage of tile size nb.
void LA_DenseCholeskySolveHybrid(std::int32_t n, std::int32_t nb, const double* L, double* b);

}  // namespace tavro
