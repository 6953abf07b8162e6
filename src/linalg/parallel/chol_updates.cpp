#include "linalg/parallel/chol_updates.h"

#include <cmath>

#include "linalg/parallel/la_blas.h"

namespace tavro {

namespace {

// Applies the rotation to rows first ... end - 1 of columns x and y.
void rotate_rows(double* x, double* y, std::int64_t first, std::int64_t end, double c, double s) {
    for (std::int64_t r = first; r < end; ++r) {
        const double a = x[r], b = y[r];
        x[r] = c * a + s * b;
        y[r] = c * b - s * a;
    }
}

// Rotates columns left and left + 1 (leading dimension ld, order m) to zero
// row j of the right one; rows j + 1 ... m - 1 follow.
void rotate_pair(double* F, std::int64_t ld, std::int64_t m, std::int64_t j, std::int64_t left) {
    double* x = F + left * ld;
    double* y = F + (left + 1) * ld;
    double c = 1.0, s = 0.0;
    my_drotg(&x[j], &y[j], &c, &s);
    rotate_rows(x, y, j + 1, m, c, s);
}

}  // namespace

void my_drotg(double* a, double* b, double* c, double* s) {
    const double g = std::fabs(*a) + std::fabs(*b);
    if (g == 0.0) {
        *c = 1.0;
        *s = 0.0;
        return;
    }
    const double p = *a / g, q = *b / g;
    const double r = g * std::sqrt(p * p + q * q);
    *c = *a / r;
    *s = *b / r;
    *a = r;
    *b = 0.0;
}

std::int32_t LA_AddColumnRowToCholesky(std::int32_t n, double* factor, double* column, double tol) {
    const std::int64_t N = n, M = N + 1;
    blas::trsv('L', 'N', 'N', n, factor, n, column, 1);
    for (std::int64_t j = N - 1; j >= 0; --j)
        for (std::int64_t i = N - 1; i >= j; --i) factor[j * M + i] = factor[j * N + i];
    blas::copy(n, column, 1, factor + N, n + 1);
    const double ann = column[N];
    factor[N * M + N] = ann;
    const double d = blas::dot(n, column, 1, column, 1);
    column[N] = d;
    if (tol >= ann - d) return 5;
    factor[N * M + N] = std::sqrt(ann - d);
    return 0;
}

std::int32_t LA_RemoveColumnRowFromCholesky(std::int32_t n, std::int32_t k, double* factor, double tol) {
    if (k < 0 || k >= n || n == 1) return 0;
    const std::int64_t N = n, M = N - 1;
    for (std::int64_t j = 0; j < N; ++j) {
        const std::int64_t first = j < k ? j : j == k ? j + 1 : j;
        for (std::int64_t r = first; r < N; ++r) {
            if (r == k) continue;
            const std::int64_t to = r > k ? r - 1 : r;
            factor[j * M + to] = factor[j * N + r];
        }
    }
    for (std::int64_t j = k; j < M; ++j) {
        rotate_pair(factor, M, M, j, j);
        if (!(factor[j * M + j] > tol)) return 5;
    }
    return 0;
}

std::int32_t LA_RemoveColumnsRowsFromCholesky(std::int32_t n, std::int32_t m, const std::int32_t* list,
                                              double* factor, double tol) {
    if (m <= 0 || m >= n) return 0;
    const std::int64_t N = n, M = N - m;
    // Compaction: every column keeps its rows from the diagonal down, the
    // removed ones left out; removed[r] counts removed indices below r.
    std::int64_t write = 0;
    for (std::int64_t j = 0; j < N; ++j) {
        std::int64_t below = 0;
        while (below < m && list[below] < j) ++below;
        std::int64_t next = below;
        for (std::int64_t r = j; r < N; ++r) {
            if (next < m && list[next] == r) {
                ++next;
                continue;
            }
            write = j * M + (r - next);
            factor[write] = factor[j * N + r];
        }
    }
    // Row j of the compacted factor came from old row j + l, which leaves l
    // values right of its diagonal; rotations from the right clear them.
    std::int64_t l = 0;
    for (std::int64_t j = list[0]; j < M; ++j) {
        while (l < m && list[l] <= j + l) ++l;
        for (std::int64_t left = j + l - 1; left >= j; --left) rotate_pair(factor, M, M, j, left);
        if (!(factor[j * M + j] > tol)) return 5;
    }
    return 0;
}

}  // namespace tavro
