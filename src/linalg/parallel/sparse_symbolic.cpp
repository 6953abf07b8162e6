#include <algorithm>
#include <vector>

#include "linalg/parallel/sparse_chol.h"
#include "linalg/parallel/sparse_tiles.h"

namespace tavro {

namespace {

using Columns = std::vector<std::vector<std::int32_t>>;

// The elimination tree of the lower pattern (Liu's algorithm with path
// compression), from the rows' lists of columns left of the diagonal.
std::vector<std::int32_t> elimination_tree(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows) {
    Columns left(static_cast<std::size_t>(n));
    for (std::int32_t j = 0; j < n; ++j)
        for (std::int32_t e = colp[j]; e < colp[j + 1]; ++e)
            if (rows[e] > j) left[rows[e]].push_back(j);
    std::vector<std::int32_t> parent(n, -1), ancestor(n, -1);
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t r : left[i]) {
            while (ancestor[r] != -1 && ancestor[r] != i) {
                const std::int32_t next = ancestor[r];
                ancestor[r] = i;
                r = next;
            }
            if (ancestor[r] == -1) {
                ancestor[r] = i;
                parent[r] = i;
            }
        }
    }
    return parent;
}

// The row structure of every column of L: its own rows of A and its
// children's structures without the children themselves.
Columns column_structures(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                          const std::vector<std::int32_t>& parent) {
    Columns structure(static_cast<std::size_t>(n));
    Columns children(static_cast<std::size_t>(n));
    for (std::int32_t j = 0; j < n; ++j)
        if (parent[j] >= 0) children[parent[j]].push_back(j);
    for (std::int32_t j = 0; j < n; ++j) {
        std::vector<std::int32_t>& s = structure[j];
        s.push_back(j);
        for (std::int32_t e = colp[j]; e < colp[j + 1]; ++e)
            if (rows[e] > j) s.push_back(rows[e]);
        for (std::int32_t c : children[j]) s.insert(s.end(), structure[c].begin() + 1, structure[c].end());
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
    }
    return structure;
}

// Columns that a relaxed supernode may take beyond a chain of the tree.
constexpr std::int32_t kRelaxedColumns = 16;

// Column j continues the supernode of the columns before it when its rows
// below itself are exactly the rows that those columns have below column j:
// always when j is the only child's parent and the structures nest (a chain
// of the elimination tree), and, up to kRelaxedColumns columns, also for
// columns that are not each other's descendants but share their rows (such
// as the clusters of a frailty system, which all meet only in the border).
// Inside such a supernode the factor holds explicit zeros, computed exactly.
std::vector<std::int32_t> supernode_starts(std::int32_t n, const std::vector<std::int32_t>& parent,
                                           const Columns& structure) {
    std::vector<std::int32_t> childCount(n, 0);
    for (std::int32_t j = 0; j < n; ++j)
        if (parent[j] >= 0) ++childCount[parent[j]];
    std::vector<std::int32_t> starts, beyond;
    std::int32_t width = 0;
    for (std::int32_t j = 0; j < n; ++j) {
        const std::vector<std::int32_t> tail(structure[j].begin() + 1, structure[j].end());
        bool merge = false;
        if (j > 0) {
            const bool chain = parent[j - 1] == j && childCount[j] == 1 &&
                               structure[j - 1].size() == structure[j].size() + 1;
            const auto from = !beyond.empty() && beyond.front() == j ? beyond.begin() + 1 : beyond.begin();
            merge = (chain || width < kRelaxedColumns) && std::equal(from, beyond.end(), tail.begin(), tail.end());
        }
        if (!merge) {
            starts.push_back(j);
            width = 0;
        }
        beyond = tail;
        ++width;
    }
    starts.push_back(n);
    return starts;
}

// The rows of a supernode: its own columns, then the rows below them that
// any of its columns has.
std::vector<std::int32_t> supernode_rows(const Columns& structure, std::int32_t first, std::int32_t end) {
    std::vector<std::int32_t> rows;
    for (std::int32_t c = first; c < end; ++c) rows.push_back(c);
    rows.insert(rows.end(), structure[end - 1].begin() + 1, structure[end - 1].end());
    return rows;
}

// The values of a supernode's panels: sum over tile columns of w_k (R - k nb).
std::int64_t panel_values(std::int32_t R, std::int32_t C, std::int32_t nb) {
    std::int64_t total = 0;
    for (std::int32_t k = 0; k * nb < C; ++k) total += static_cast<std::int64_t>(std::min(nb, C - k * nb)) * (R - k * nb);
    return total;
}

template <class T>
bool allocate(LaAllocator* a, T** field, std::int64_t count) {
    *field = la_alloc<T>(a, count);
    return *field != nullptr;
}

bool allocate_arrays(SparseCholFactor* f, std::int64_t rowCount, std::int64_t valueCount) {
    LaAllocator* a = f->allocator;
    const std::int32_t S = f->snodeCount;
    return allocate(a, &f->snodeFirstColumn, S + 1) && allocate(a, &f->columnSnode, f->order) &&
           allocate(a, &f->snodeRowStart, S + 1) && allocate(a, &f->snodeRows, rowCount) &&
           allocate(a, &f->snodeValueStart, S + 1) && allocate(a, &f->snodeTileStart, S + 1) &&
           allocate(a, &f->factorValues, valueCount) && allocate(a, &f->leafList, S);
}

bool allocate_tiles(SparseCholFactor* f) {
    LaAllocator* a = f->allocator;
    return allocate(a, &f->initialCounts, f->tileCount) && allocate(a, &f->tileCounts, f->tileCount) &&
           (f->tileLocks = la_locks_create(a, f->tileCount)) != nullptr;
}

// The tiles of every supernode and where each starts in the per-tile arrays.
void lay_out_tiles(SparseCholFactor* f) {
    std::int64_t tiles = 0;
    for (std::int32_t s = 0; s < f->snodeCount; ++s) {
        f->snodeTileStart[s] = tiles;
        const std::int32_t C = f->snodeFirstColumn[s + 1] - f->snodeFirstColumn[s];
        const auto R = static_cast<std::int32_t>(f->snodeRowStart[s + 1] - f->snodeRowStart[s]);
        tiles += static_cast<std::int64_t>((C - 1) / f->tileSize + 1) * ((R + f->tileSize - 1) / f->tileSize);
    }
    f->snodeTileStart[f->snodeCount] = tiles;
    f->tileCount = static_cast<std::int32_t>(tiles);
}

// Every tile waits for the updates that will reach it: one internal update
// from each source tile column before its own, every external update that
// the scatter will bring, and, off the diagonal, the factor of its diagonal
// tile. Supernodes whose first diagonal tile waits for nothing are leaves.
void dependency_counts(SparseCholFactor* f) {
    std::fill(f->initialCounts, f->initialCounts + f->tileCount, 0);
    std::vector<std::int32_t> pos(static_cast<std::size_t>(std::max(f->order, 1)));
    for (std::int32_t s = 0; s < f->snodeCount; ++s) {
        const SnodeTiles t = snode_tiles(f, s);
        for (std::int32_t k = 0; k <= t.H; ++k)
            for (std::int32_t I = k; I < t.tileRows; ++I) f->initialCounts[t.index(I, k)] = k + (I > k ? 1 : 0);
    }
    for (std::int32_t s = 0; s < f->snodeCount; ++s) {
        const SnodeTiles t = snode_tiles(f, s);
        each_external_update(t, [&](std::int32_t D, std::int32_t, std::int32_t E) {
            const std::int32_t* U = t.rows + t.externalFrom(E);
            const std::int32_t l = E * t.nb + t.h(E) - t.externalFrom(E);
            const std::int32_t* V = D == E ? U : t.rows + D * t.nb;
            const std::int32_t u = D == E ? l : t.h(D);
            f->updateBufferLength = std::max<std::int64_t>(f->updateBufferLength, static_cast<std::int64_t>(l) * u);
            scatter_update(f, U, l, V, u, D == E, pos.data(),
                           [&](const SnodeTiles& target, std::int32_t Q, std::int32_t k, std::int32_t, std::int32_t,
                               std::int32_t, std::int32_t) { ++f->initialCounts[target.index(Q, k)]; });
        });
    }
    f->leafCount = 0;
    for (std::int32_t s = 0; s < f->snodeCount; ++s)
        if (f->initialCounts[f->snodeTileStart[s]] == 0) f->leafList[f->leafCount++] = s;
}

}  // namespace

SparseCholFactor* LA_SymbolicCholesky(LaEnv* env, std::int32_t n, const std::int32_t* colp,
                                      const std::int32_t* rows, std::int32_t tileSize) {
    LaAllocator* a = env->allocator;
    auto* f = la_alloc<SparseCholFactor>(a, 1);
    if (f == nullptr) return nullptr;
    *f = SparseCholFactor{};
    f->allocator = a;
    f->order = n;
    f->threadCount = env->threadCount;
    f->pivotTolerance = env->pivotTolerance;
    const std::vector<std::int32_t> parent = elimination_tree(n, colp, rows);
    const Columns structure = column_structures(n, colp, rows, parent);
    const std::vector<std::int32_t> starts = supernode_starts(n, parent, structure);
    f->snodeCount = static_cast<std::int32_t>(starts.size()) - 1;
    std::int64_t rowCount = 0, valueCount = 0, widest = 1;
    Columns snodeRows(static_cast<std::size_t>(f->snodeCount));
    for (std::int32_t s = 0; s < f->snodeCount; ++s) {
        snodeRows[s] = supernode_rows(structure, starts[s], starts[s + 1]);
        const auto R = static_cast<std::int64_t>(snodeRows[s].size());
        rowCount += R;
        widest = std::max(widest, R);
    }
    f->tileSize = tileSize >= 1 ? tileSize : static_cast<std::int32_t>(widest);
    for (std::int32_t s = 0; s < f->snodeCount; ++s) {
        valueCount += panel_values(static_cast<std::int32_t>(snodeRows[s].size()), starts[s + 1] - starts[s],
                                   f->tileSize);
    }
    if (!allocate_arrays(f, rowCount, valueCount)) {
        LA_CleanUpCholesky(env, &f);
        return nullptr;
    }
    std::int64_t row = 0, value = 0;
    for (std::int32_t s = 0; s < f->snodeCount; ++s) {
        const std::vector<std::int32_t>& own = snodeRows[s];
        f->snodeFirstColumn[s] = starts[s];
        f->snodeRowStart[s] = row;
        f->snodeValueStart[s] = value;
        std::copy(own.begin(), own.end(), f->snodeRows + row);
        row += static_cast<std::int64_t>(own.size());
        value += panel_values(static_cast<std::int32_t>(own.size()), starts[s + 1] - starts[s], f->tileSize);
        for (std::int32_t c = starts[s]; c < starts[s + 1]; ++c) f->columnSnode[c] = s;
    }
    f->snodeFirstColumn[f->snodeCount] = n;
    f->snodeRowStart[f->snodeCount] = row;
    f->snodeValueStart[f->snodeCount] = value;
    lay_out_tiles(f);
    if (!allocate_tiles(f)) {
        LA_CleanUpCholesky(env, &f);
        return nullptr;
    }
    dependency_counts(f);
    return f;
}

void LA_CleanUpCholesky(LaEnv*, SparseCholFactor** factor) {
    SparseCholFactor* f = *factor;
    if (f == nullptr) return;
    LaAllocator* a = f->allocator;
    la_locks_destroy(a, f->tileLocks, f->tileCount);
    for (void* block : {static_cast<void*>(f->snodeFirstColumn), static_cast<void*>(f->columnSnode),
                        static_cast<void*>(f->snodeRowStart), static_cast<void*>(f->snodeRows),
                        static_cast<void*>(f->snodeValueStart), static_cast<void*>(f->snodeTileStart),
                        static_cast<void*>(f->factorValues),
                        static_cast<void*>(f->initialCounts), static_cast<void*>(f->tileCounts),
                        static_cast<void*>(f->leafList)}) {
        la_free(a, block);
    }
    la_free(a, f);
    *factor = nullptr;
}

std::int32_t LA_PostorderForestDFS(std::int32_t rootCount, const std::int32_t* roots, std::int32_t* firstChild,
                                   const std::int32_t* nextSibling, std::int32_t* post, std::int32_t* stack) {
    std::int32_t written = 0;
    for (std::int32_t r = 0; r < rootCount; ++r) {
        std::int32_t top = 0;
        stack[top++] = roots[r];
        while (top > 0) {
            const std::int32_t node = stack[top - 1];
            const std::int32_t child = firstChild[node];
            if (child == -1) {
                post[written++] = node;
                --top;
            } else {
                firstChild[node] = nextSibling[child];
                stack[top++] = child;
            }
        }
    }
    return written;
}

}  // namespace tavro
