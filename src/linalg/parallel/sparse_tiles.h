// The tiles of one supernode of the sparse factor and the scatter of an
// external update into the supernodes that own its rows, shared by the
// symbolic analysis (which counts the updates each tile will receive) and the
// numeric run (which applies them).
#pragma once

#include <algorithm>
#include <cstdint>

#include "linalg/parallel/sparse_chol.h"

namespace tavro {

// Supernode s: C columns from `first`, R rows (own columns first), stored as
// hybrid panels of tile size nb; tile (I, k) read through the BLAS with
// leading dimension w(k) is its block transposed.
struct SnodeTiles {
    std::int32_t s = 0, first = 0, C = 0, R = 0, nb = 1;
    std::int32_t H = 0;         // last tile column
    std::int32_t tileRows = 0;  // ceil(R / nb)
    const std::int32_t* rows = nullptr;
    double* values = nullptr;
    std::int64_t tileStart = 0;  // the supernode's first entry in the per-tile arrays

    std::int32_t w(std::int32_t k) const { return std::min(nb, C - k * nb); }
    std::int32_t h(std::int32_t I) const { return std::min(nb, R - I * nb); }
    std::int64_t panel(std::int32_t k) const {
        const std::int64_t b = nb;
        return k * b * R - b * b * k * (k - 1) / 2;
    }
    double* tile(std::int32_t I, std::int32_t k) const {
        return values + panel(k) + static_cast<std::int64_t>(I - k) * nb * w(k);
    }
    // The entry of row position p (>= c) and column c of the supernode.
    double* at(std::int32_t p, std::int32_t c) const {
        const std::int32_t k = c / nb;
        return values + panel(k) + static_cast<std::int64_t>(p - k * nb) * w(k) + (c - k * nb);
    }
    std::int64_t index(std::int32_t I, std::int32_t k) const {
        return tileStart + static_cast<std::int64_t>(k) * tileRows + I;
    }
    // External rows inside the last diagonal tile.
    std::int32_t diagonalExternal() const { return h(H) - w(H); }
    bool hasExternal(std::int32_t I) const { return C < I * nb + h(I); }
    // The first position of tile row I that is an external row.
    std::int32_t externalFrom(std::int32_t I) const { return std::max(I * nb, C); }
    // The first tile row holding external rows.
    std::int32_t firstExternalTileRow() const { return C % nb != 0 ? H : H + 1; }
};

inline SnodeTiles snode_tiles(const SparseCholFactor* f, std::int32_t s) {
    SnodeTiles t;
    t.s = s;
    t.first = f->snodeFirstColumn[s];
    t.C = f->snodeFirstColumn[s + 1] - t.first;
    t.R = static_cast<std::int32_t>(f->snodeRowStart[s + 1] - f->snodeRowStart[s]);
    t.nb = f->tileSize;
    t.H = (t.C - 1) / t.nb;
    t.tileRows = (t.R + t.nb - 1) / t.nb;
    t.rows = f->snodeRows + f->snodeRowStart[s];
    t.values = f->factorValues + f->snodeValueStart[s];
    t.tileStart = f->snodeTileStart[s];
    return t;
}

// The target tiles of one external update. U (l rows) are the update rows,
// the target columns; V (u rows) the update columns, the target rows (V is
// U when same). pos receives the positions of V in each target's row list.
// visit(target, Q, k, i, i2, j, j2) is called once for each target tile
// (Q, k) that the update reaches, with the update rows [i, i2) that fall into
// its columns and the update columns [j, j2) that fall into its rows.
template <class Visit>
void scatter_update(const SparseCholFactor* f, const std::int32_t* U, std::int32_t l, const std::int32_t* V,
                    std::int32_t u, bool same, std::int32_t* pos, Visit visit) {
    for (std::int32_t i = 0; i < l;) {
        const SnodeTiles t = snode_tiles(f, f->columnSnode[U[i]]);
        const std::int32_t k = (U[i] - t.first) / t.nb;
        const std::int32_t columnEnd = t.first + std::min((k + 1) * t.nb, t.C);
        std::int32_t i2 = i;
        while (i2 < l && U[i2] < columnEnd) ++i2;
        const std::int32_t j0 = same ? i : 0;
        std::int32_t p = U[i] - t.first;
        for (std::int32_t j = j0; j < u; ++j) {
            while (t.rows[p] < V[j]) ++p;
            pos[j] = p;
        }
        for (std::int32_t j = j0; j < u;) {
            const std::int32_t Q = pos[j] / t.nb;
            std::int32_t j2 = j;
            while (j2 < u && pos[j2] < (Q + 1) * t.nb) ++j2;
            visit(t, Q, k, i, i2, j, j2);
            j = j2;
        }
        i = i2;
    }
}

// Calls task(D, G, E) for every external update that supernode t sends:
// source tile column G, tile rows D >= E that hold external rows.
template <class Task>
void each_external_update(const SnodeTiles& t, Task task) {
    for (std::int32_t G = 0; G <= t.H; ++G)
        for (std::int32_t E = std::max(t.firstExternalTileRow(), G); E < t.tileRows; ++E)
            for (std::int32_t D = E; D < t.tileRows; ++D) task(D, G, E);
}

}  // namespace tavro
