/*
 * Rearranges a symmetric matrix in place between full column-major storage and compact forms: one
 * triangle packed by columns, or panels laid out row by row or tile by tile. Both panel forms go
 * through convert_to_panels, which gathers one panel into the caller's work area and copies it
 * back over A. Compaction runs from the first column on and expansion from the last column back,
 * so no element is overwritten before it is read.
 */
#include <algorithm>
#include <cstring>

#include "linalg/parallel/storage.h"
#include "linalg/parallel/tile_grid.h"

namespace tavro {

namespace {

// Adds up, per panel, the rows from its diagonal down times its width. For n = 5 and nb = 2 with
// widths 2, 2 and 1 that is 5*2 + 3*2 + 1*1 = 17.
std::int64_t stored_length(const TileGrid& g) {
    std::int64_t length = 0;
    for (std::int32_t k = 0; k < g.count; ++k) length += static_cast<std::int64_t>(g.n - k * g.nb) * g.size(k);
    return length;
}

// Panel k of the lower triangle, row by row, into work (zeros above the
// diagonal of its tile).
void gather_hybrid_panel(const TileGrid& g, std::int32_t k, double* work) {
    const std::int64_t N = g.n, w = g.size(k), first = static_cast<std::int64_t>(k) * g.nb;
    for (std::int64_t r = 0; r < N - first; ++r)
        for (std::int64_t c = 0; c < w; ++c) work[r * w + c] = c <= r ? g.A[(first + c) * N + first + r] : 0.0;
}

// Panel k tile by tile, each column by column (the diagonal block whole).
void gather_blocked_panel(const TileGrid& g, std::int32_t k, double* work) {
    const std::int64_t N = g.n, w = g.size(k), first = static_cast<std::int64_t>(k) * g.nb;
    double* out = work;
    for (std::int32_t I = k; I < g.count; ++I) {
        const std::int64_t h = g.size(I), top = static_cast<std::int64_t>(I) * g.nb;
        for (std::int64_t c = 0; c < w; ++c)
            for (std::int64_t r = 0; r < h; ++r) *out++ = g.A[(first + c) * N + top + r];
    }
}

void convert_to_panels(std::int32_t n, std::int32_t nb, double* A, std::int32_t* length, double* work,
                       void (*gather)(const TileGrid&, std::int32_t, double*)) {
    if (n <= 0) {
        *length = 0;
        return;
    }
    const TileGrid g = make_tile_grid(A, n, nb, n, true);
    // Ascending order matters: panels 0 to k hold at most n elements per column, so they end
    // before the source columns of panel k + 1.
    for (std::int32_t k = 0; k < g.count; ++k) {
        // A panel's new place can overlap its own source columns, hence the detour; work must hold
        // the largest panel, n rows by the first width.
        gather(g, k, work);
        std::memcpy(A + g.panel(k), work, sizeof(double) * static_cast<std::size_t>(n - k * g.nb) * g.size(k));
    }
    *length = static_cast<std::int32_t>(stored_length(g));
}

}  // namespace

void LA_ConvertSymLapackToPacked(std::int32_t n, std::int32_t lower, double* A) {
    const std::int64_t N = n;
    // Column 0 is already in place, so writing starts behind its n elements (lower) or its single
    // one (upper). For n = 3, lower, A[4] and A[5] move to 3 and 4, then A[8] to 5.
    std::int64_t pos = lower != 0 ? N : 1;
    for (std::int64_t j = 1; j < N; ++j) {
        const std::int64_t from = lower != 0 ? j : 0, to = lower != 0 ? N : j + 1;
        for (std::int64_t i = from; i < to; ++i) A[pos++] = A[j * N + i];
    }
}

void LA_ConvertPackedToSymLapack(std::int32_t n, std::int32_t lower, double* A) {
    const std::int64_t N = n;
    // Runs backwards in columns and rows because a target index is never below its packed source.
    // For n = 3, lower, column 2 starts at 6 - 1 = 5 and column 1 at 3.
    for (std::int64_t j = N - 1; j >= 1; --j) {
        if (lower != 0) {
            const std::int64_t start = j * N - j * (j - 1) / 2;
            for (std::int64_t i = N - 1; i >= j; --i) A[j * N + i] = A[start + i - j];
        } else {
            const std::int64_t start = j * (j + 1) / 2;
            for (std::int64_t i = j; i >= 0; --i) A[j * N + i] = A[start + i];
        }
    }
}

void LA_ConvertSymLapackToHybrid(std::int32_t n, std::int32_t nb, double* A, std::int32_t* length, double* work) {
    convert_to_panels(n, nb, A, length, work, &gather_hybrid_panel);
}

void LA_ConvertSymLapackToBlocked(std::int32_t n, std::int32_t nb, double* A, std::int32_t* length, double* work) {
    convert_to_panels(n, nb, A, length, work, &gather_blocked_panel);
}

// Panels from the last to the first, each through the work area: a panel's
// columns land at or after its own start, beyond every earlier panel.
void LA_ConvertSymHybridToLapack(std::int32_t n, std::int32_t nb, double* A, double* work) {
    if (n <= 0 || nb < 1 || nb >= n) return;
    const TileGrid g = make_tile_grid(A, n, nb, n, true);
    const std::int64_t N = n;
    for (std::int32_t k = g.count - 1; k >= 0; --k) {
        const std::int64_t w = g.size(k), first = static_cast<std::int64_t>(k) * nb, rows = N - first;
        std::memcpy(work, A + g.panel(k), sizeof(double) * static_cast<std::size_t>(rows * w));
        for (std::int64_t c = 0; c < w; ++c)
            for (std::int64_t r = 0; r < rows; ++r) A[(first + c) * N + first + r] = work[r * w + c];
    }
}

}  // namespace tavro
