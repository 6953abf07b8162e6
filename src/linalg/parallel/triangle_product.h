// One triangle of a matrix product, band copies between packed and full
// storage of a symmetric matrix, and the packed A B A product.
//
// Packed storage here is the lower triangle by rows: element (r, c), r >= c,
// at r (r + 1) / 2 + c.
#pragma once

#include <cstdint>

namespace tavro {

// Y <- alpha op(A) op(B) + beta Y on the lower ("L") or upper triangle of the
// n x n Y only, op(A) n x k and op(B) k x n; beta must be 0 or 1. Every
// argument by address, in the manner of the BLAS.
void dgemmt(const char* uplo, const char* transa, const char* transb, const int* n, const int* k,
            const double* alpha, const double* A, const int* lda, const double* B, const int* ldb, const double* beta,
            double* Y, const int* ldy);
// The case n <= 32: the square product in a stack block, then the triangle.
void dgemmt_small(const char* uplo, const char* transa, const char* transb, const int* n, const int* k,
                  const double* alpha, const double* A, const int* lda, const double* B, const int* ldb,
                  const double* beta, double* Y, const int* ldy);

// Rows s ... e-1 of the packed symmetric matrix, both triangles, as a
// (e - s) x n column-major block with leading dimension e - s.
void LA_CopyPackedRowToLapack(std::int32_t n, std::int32_t s, std::int32_t e, const double* P, double* D);
// Columns s ... e-1 of the n x (e - s) block S (leading dimension n), on and
// below the diagonal, into the packed matrix.
void LA_CopyLapackToPackedRow(std::int32_t n, std::int32_t s, std::int32_t e, const double* S, double* P);
// Mirrors the strict lower (upper) triangle of the n x n block over the other.
void LA_ConvertDenseSymLowerToFullLapack(std::int32_t n, double* A, std::int32_t ld);
void LA_ConvertDenseSymUpperToFullLapack(std::int32_t n, double* A, std::int32_t ld);
// B <- A B A for packed symmetric A and B, in bands of bs rows; work holds at
// least n^2 + 2 n min(n, bs) doubles.
void LA_ABAPacked(std::int32_t n, const double* A, double* B, std::int32_t bs, double* work);

}  // namespace tavro
