/*
 * Computes triangle-only matrix products and the product A B A on packed symmetric storage. dgemmt
 * halves the order recursively, sends the off-diagonal block to gemm, and ends in dgemmt_small on
 * diagonal blocks. LA_ABAPacked unpacks bands of rows, accumulates A B in its workspace, then
 * multiplies by A again, using dgemmt where a band crosses the diagonal. Bands go back through
 * LA_CopyLapackToPackedRow, which reads only what those products filled.
 */
#include "linalg/parallel/triangle_product.h"

#include <algorithm>

#include "linalg/parallel/la_blas.h"

namespace tavro {

namespace {

constexpr int kSmallOrder = 32;

// Either index order reaches the same stored element: (3, 1) and (1, 3) both give 3 * 4 / 2 + 1 =
// 7. The 64-bit type matters because i * (i + 1) passes the 32-bit range from i = 46341.
std::int64_t packed_at(std::int64_t i, std::int64_t j) {
    return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

}  // namespace

void dgemmt_small(const char* uplo, const char* transa, const char* transb, const int* n, const int* k,
                  const double* alpha, const double* A, const int* lda, const double* B, const int* ldb,
                  const double* beta, double* Y, const int* ldy) {
    const int m = *n;
    if (m <= 0) return;
    // The block has room for order 32 at most, so a direct caller must keep n within that.
    double S[kSmallOrder * kSmallOrder];
    blas::gemm(*transa, *transb, m, m, *k, *alpha, A, *lda, B, *ldb, 0.0, S, m);
    if (*beta != 0.0 && *beta != 1.0) return;
    const bool lower = *uplo == 'L';
    const std::int64_t ld = *ldy;
    for (int j = 0; j < m; ++j) {
        const int from = lower ? j : 0, to = lower ? m : j + 1;
        for (int i = from; i < to; ++i) {
            double& y = Y[j * ld + i];
            // With beta 0 the old Y is never read, so it may be uninitialised.
            y = *beta == 0.0 ? S[j * m + i] : y + S[j * m + i];
        }
    }
}

void dgemmt(const char* uplo, const char* transa, const char* transb, const int* n, const int* k,
            const double* alpha, const double* A, const int* lda, const double* B, const int* ldb, const double* beta,
            double* Y, const int* ldy) {
    if (*n <= kSmallOrder) {
        dgemmt_small(uplo, transa, transb, n, k, alpha, A, lda, B, ldb, beta, Y, ldy);
        return;
    }
    // Order 100 splits into 50 and 50, then 25s, which fit the small case; 33 splits into 16 and
    // 17.
    const int h = *n / 2, r = *n - h;
    const std::int64_t la = *lda, lb = *ldb, ly = *ldy;
    // Rows h ... of op(A) and columns h ... of op(B).
    const double* A2 = *transa == 'N' ? A + h : A + h * la;
    const double* B2 = *transb == 'N' ? B + h * lb : B + h;
    dgemmt(uplo, transa, transb, &h, k, alpha, A, lda, B, ldb, beta, Y, ldy);
    if (*uplo == 'L') {
        blas::gemm(*transa, *transb, r, h, *k, *alpha, A2, *lda, B, *ldb, *beta, Y + h, *ldy);
    } else {
        blas::gemm(*transa, *transb, h, r, *k, *alpha, A, *lda, B2, *ldb, *beta, Y + h * ly, *ldy);
    }
    dgemmt(uplo, transa, transb, &r, k, alpha, A2, lda, B2, ldb, beta, Y + h * ly + h, ldy);
}

void LA_CopyPackedRowToLapack(std::int32_t n, std::int32_t s, std::int32_t e, const double* P, double* D) {
    const std::int64_t w = e - s;
    for (std::int64_t r = 0; r < n; ++r)
        for (std::int64_t k = 0; k < w; ++k) D[r * w + k] = P[packed_at(s + k, r)];
}

void LA_CopyLapackToPackedRow(std::int32_t n, std::int32_t s, std::int32_t e, const double* S, double* P) {
    const std::int64_t N = n;
    for (std::int64_t i = s; i < n; ++i) {
        // Row i stops at the diagonal: for s = 4, e = 8, row 5 copies columns 4 and 5, row 9
        // copies 4 to 7.
        const std::int64_t last = std::min<std::int64_t>(i, e - 1);
        for (std::int64_t j = s; j <= last; ++j) P[i * (i + 1) / 2 + j] = S[(j - s) * N + i];
    }
}

void LA_ConvertDenseSymLowerToFullLapack(std::int32_t n, double* A, std::int32_t ld) {
    const std::int64_t L = ld;
    for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t i = j + 1; i < n; ++i) A[i * L + j] = A[j * L + i];
}

void LA_ConvertDenseSymUpperToFullLapack(std::int32_t n, double* A, std::int32_t ld) {
    const std::int64_t L = ld;
    for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t i = j + 1; i < n; ++i) A[j * L + i] = A[i * L + j];
}

// Phase 1 forms W = A B from bands of rows of both; phase 2 writes the lower
// triangle of W A into B band by band (W already holds all of A B).
void LA_ABAPacked(std::int32_t n, const double* A, double* B, std::int32_t bs, double* work) {
    if (n <= 0) return;
    // The lower bound of 1 keeps both loops advancing when bs is zero or negative.
    const std::int32_t band = std::max(1, std::min(n, bs));
    const std::int64_t N = n;
    double* W = work;
    double* buf1 = work + N * N;
    double* buf2 = buf1 + N * band;
    for (std::int32_t s = 0; s < n; s += band) {
        const std::int32_t w = std::min(band, n - s);
        LA_CopyPackedRowToLapack(n, s, s + w, A, buf1);
        LA_CopyPackedRowToLapack(n, s, s + w, B, buf2);
        // A is symmetric, so the transpose of its rows s onward supplies the matching columns, and
        // the band products sum to A B. Beta 0 on the first band spares clearing W.
        blas::gemm('T', 'N', n, n, w, 1.0, buf1, w, buf2, w, s == 0 ? 0.0 : 1.0, W, n);
    }
    for (std::int32_t s = 0; s < n; s += band) {
        const std::int32_t w = std::min(band, n - s);
        // A is unpacked again after earlier bands of B were overwritten, so A and B must not share
        // storage.
        LA_CopyPackedRowToLapack(n, s, s + w, A, buf1);
        const char lo = 'L', no = 'N', tr = 'T';
        const double one = 1.0, zero = 0.0;
        dgemmt(&lo, &no, &tr, &w, &n, &one, W + s, &n, buf1, &w, &zero, buf2 + s, &n);
        // Rows below the diagonal block need the full rectangle; the last band has none.
        if (s + w < n) blas::gemm('N', 'T', n - s - w, w, n, 1.0, W + s + w, n, buf1, w, 0.0, buf2 + s + w, n);
        LA_CopyLapackToPackedRow(n, s, s + w, buf2, B);
    }
}

}  // namespace tavro
