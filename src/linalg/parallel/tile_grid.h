// The square-tile grid of a dense matrix in LAPACK storage (column-major,
// leading dimension ld) or in hybrid storage (lower block triangle, panel by
// panel, each tile stored row by row so that the BLAS sees it transposed with
// the tile's width as leading dimension).
#pragma once

#include <cstdint>

namespace tavro {

struct TileGrid {
    double* A = nullptr;
    std::int32_t n = 0;
    std::int32_t nb = 0;       // tile size
    std::int32_t count = 1;    // tiles per side
    std::int32_t last = 0;     // order of the last tile
    std::int32_t ld = 0;       // leading dimension (LAPACK storage)
    bool hybrid = false;

    // Rows of tile row i (and columns of tile column i).
    std::int32_t size(std::int32_t i) const { return i == count - 1 ? last : nb; }
    // The start of panel k in hybrid storage: k nb n - nb^2 k (k - 1) / 2.
    std::int64_t panel(std::int32_t k) const {
        const std::int64_t b = nb;
        return k * b * n - b * b * k * (k - 1) / 2;
    }
    // The first element of tile (i, j), i >= j.
    double* tile(std::int32_t i, std::int32_t j) const {
        const std::int64_t b = nb;
        if (hybrid) return A + panel(j) + (i - j) * b * size(j);
        return A + j * b * ld + i * b;
    }
    // The leading dimension with which the BLAS reads tile (i, j).
    std::int32_t tile_ld(std::int32_t j) const { return hybrid ? size(j) : ld; }
};

// The grid of an order-n matrix in blocks of nb (nb < 1: one block).
inline TileGrid make_tile_grid(double* A, std::int32_t n, std::int32_t nb, std::int32_t ld, bool hybrid) {
    TileGrid g;
    g.A = A;
    g.n = n;
    g.nb = nb >= 1 ? nb : (n > 0 ? n : 1);
    g.count = n > 0 ? (n - 1) / g.nb + 1 : 1;
    g.last = n - (g.count - 1) * g.nb;
    g.ld = hybrid ? n : ld;
    g.hybrid = hybrid;
    return g;
}

}  // namespace tavro
