// The storage formats of the library and the conversions between them.
//
// LAPACK: column-major, element (i, j) at i + j ld. Packed, flag 0: upper by
// columns, (i, j), i <= j, at j (j + 1) / 2 + i (the same array as the lower
// triangle by rows); flag not 0: lower by columns. Hybrid (tile size nb): the
// lower block triangle, block column k a panel of rows k nb ... n - 1 by its
// w_k columns stored row by row from P_k = k nb n - nb^2 k (k - 1) / 2, a
// diagonal tile holding its lower triangle and zeros above. Blocked: the same
// panels, every tile column by column with its own height as leading
// dimension, a diagonal tile holding its whole block. CSC / CSR: pointers,
// indices and values; SSS: the strictly lower triangle in CSR beside an
// array of the diagonal.
#pragma once

#include <cstdint>

#include "linalg/parallel/la_env.h"

namespace tavro {

// Receives a permuted sparse matrix; the caller allocates the arrays.
struct SparseMatrix {
    std::int32_t reserved[2] = {0, 0};
    std::int32_t nnz = 0;
    std::int32_t* columnStarts = nullptr;  // n + 1
    std::int32_t* rowIndices = nullptr;
    double* values = nullptr;
};

// ---- dense, in place
void LA_ConvertSymLapackToPacked(std::int32_t n, std::int32_t lower, double* A);
void LA_ConvertPackedToSymLapack(std::int32_t n, std::int32_t lower, double* A);
// Work: at least nb n doubles. The stored length goes to *length.
void LA_ConvertSymLapackToHybrid(std::int32_t n, std::int32_t nb, double* A, std::int32_t* length, double* work);
// Leaves A unchanged when n <= nb.
void LA_ConvertSymHybridToLapack(std::int32_t n, std::int32_t nb, double* A, double* work);
void LA_ConvertSymLapackToBlocked(std::int32_t n, std::int32_t nb, double* A, std::int32_t* length, double* work);

// ---- sparse
// Upper CSC to full CSC in one new block (values, rows, pointers; the
// values pointer is the block's start); work holds n counters. 0, or 1 when
// the block would pass 2^31 - 1 bytes or memory fails.
std::int32_t LA_ConvertSparseSymUpperCSCToFull(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                               const double* vals, std::int32_t** outColp, std::int32_t** outRows,
                                               double** outVals, std::int32_t* work, LaAllocator* allocator);
// The lower triangle of a CSC matrix into LAPACK storage (ld n), entries
// above the diagonal ignored; the strict upper triangle is not touched.
void LA_ConvertSparseSymToLowerDenseLAPACK(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                           const double* vals, double* A);
// The upper triangle of a CSC matrix into packed storage (lower by rows).
void LA_ConvertSparseSymToLowerDensePacked(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                           const double* vals, double* P);
// CSR to SSS in place; returns the strictly lower entries kept.
std::int32_t LA_ConvertSparseSymCSRToSSS(std::int32_t n, std::int32_t* rowp, std::int32_t* cols, double* vals,
                                         double* diagonal);
// y = A x for A in SSS.
void LA_SparseSymMatVecMultSSS(std::int32_t n, const std::int32_t* rowp, const std::int32_t* cols,
                               const double* vals, const double* diagonal, const double* x, double* y);
// 1 when the CSC matrix is square and exactly symmetric (NaN never equal).
std::int32_t LA_IsMatrixSymmetric(std::int32_t rows, std::int32_t columns, const std::int32_t* colp,
                                  const std::int32_t* rowIndices, const double* vals);
// New column j from old column perm[j] of a full CSC matrix, rows renumbered
// by iperm, keeping q >= j (Lower) or q <= j (Upper); 0 when the count
// produced equals out->nnz, else 2.
std::int32_t PermuteSymMatrixLower(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                   const double* vals, SparseMatrix* out, const std::int32_t* perm,
                                   const std::int32_t* iperm);
std::int32_t PermuteSymMatrixUpper(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                   const double* vals, SparseMatrix* out, const std::int32_t* perm,
                                   const std::int32_t* iperm);
// Which triangles a permuted pattern keeps: the strict upper alone (first),
// or the strict upper (first) and strict lower (second).
enum class PatternSplit : std::int32_t { UpperOnly = 0, UpperAndLower = 1 };
// The pattern alone, split as mode says.
void PermuteSymMatrixPattern(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows, PatternSplit mode,
                             SparseMatrix* first, SparseMatrix* second, const std::int32_t* perm,
                             const std::int32_t* iperm);
// Each stored pair (either triangle) into the lower triangle of the permuted
// matrix; outColp (n + 1) also serves as counters.
void LA_SymPermuteSymLowerMatrix(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                 const double* vals, const std::int32_t* iperm, std::int32_t* outColp,
                                 std::int32_t* outRows, double* outVals);

}  // namespace tavro
