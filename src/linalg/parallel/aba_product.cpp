#include "linalg/parallel/aba_product.h"

#include <algorithm>
#include <vector>

#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/la_shares.h"
#include "linalg/parallel/tile_grid.h"
#include "linalg/parallel/triangle_product.h"
#include "util/atomics.h"

namespace tavro {

namespace {

// One operand block as the BLAS reads it.
struct Block {
    double* at;
    int ld;
    char trans;  // 'N' or 'T': the block itself or its transpose
};

// The product's view of one share: the grids of A and B (the same blocks)
// and the work array of W.
struct AbaView {
    const AbaTaskRecord& r;
    TileGrid a, b;

    std::int32_t w(std::int32_t i) const { return a.size(i); }
    // Stored block (i, j), i >= j, of a matrix.
    static Block stored(const TileGrid& g, std::int32_t i, std::int32_t j) {
        return {g.tile(i, j), g.tile_ld(j), 'N'};
    }
    // Block (i, j) of the symmetric matrix: stored, or the transpose of (j, i).
    static Block sym(const TileGrid& g, std::int32_t i, std::int32_t j) {
        Block s = i >= j ? stored(g, i, j) : stored(g, j, i);
        if (i < j) s.trans = 'T';
        return s;
    }
    // Tile (I, J) of W: column-major with its height (LAPACK), or row by row
    // (hybrid, so that the BLAS sees it transposed like every hybrid tile).
    Block work(std::int32_t I, std::int32_t J) const {
        const std::int64_t nb = r.blockSize;
        double* t = r.work + J * nb * r.order + I * nb * w(J);
        return {t, r.hybrid != 0 ? w(J) : w(I), 'N'};
    }
};

// C (m x n) = X Y + beta C on blocks; hybrid tiles are transposes, so the
// product is formed as C' = Y' X'.
void multiply(bool hybrid, int m, int n, int k, const Block& X, const Block& Y, double beta, const Block& C) {
    if (!hybrid) {
        blas::gemm(X.trans, Y.trans, m, n, k, 1.0, X.at, X.ld, Y.at, Y.ld, beta, C.at, C.ld);
    } else {
        blas::gemm(Y.trans, X.trans, n, m, k, 1.0, Y.at, Y.ld, X.at, X.ld, beta, C.at, C.ld);
    }
}

// C (m x n) = X S + beta C with S a symmetric diagonal block (its stored
// triangle read).
void multiply_symmetric(bool hybrid, int m, int n, const Block& X, const Block& S, double beta, const Block& C) {
    if (!hybrid) blas::symm('R', 'L', m, n, 1.0, S.at, S.ld, X.at, X.ld, beta, C.at, C.ld);
    else blas::symm('L', 'U', n, m, 1.0, S.at, S.ld, X.at, X.ld, beta, C.at, C.ld);
}

// The lower triangle of the square C = X Y + beta C.
void multiply_lower(bool hybrid, int n, int k, const Block& X, const Block& Y, double beta, const Block& C) {
    const char lo = 'L', up = 'U';
    const double one = 1.0;
    if (!hybrid) {
        dgemmt(&lo, &X.trans, &Y.trans, &n, &k, &one, X.at, &X.ld, Y.at, &Y.ld, &beta, C.at, &C.ld);
    } else {
        dgemmt(&up, &Y.trans, &X.trans, &n, &k, &one, Y.at, &Y.ld, X.at, &X.ld, &beta, C.at, &C.ld);
    }
}

// Copies the stored triangle of diagonal block i over the other one.
void make_full(const TileGrid& g, std::int32_t i) {
    if (g.hybrid) LA_ConvertDenseSymUpperToFullLapack(g.size(i), g.tile(i, i), g.size(i));
    else LA_ConvertDenseSymLowerToFullLapack(g.size(i), g.tile(i, i), g.ld);
}

std::int64_t* row_counter(const AbaTaskRecord& r, std::int32_t i) { return &r.progress[i]; }
std::int64_t* column_counter(const AbaTaskRecord& r, std::int32_t j) { return &r.progress[r.blockCount + j]; }

// Phase 1, tile (I, J) of W = A B.
bool phase1_task(const AbaView& v, std::int32_t I, std::int32_t J) {
    const AbaTaskRecord& r = v.r;
    if (J == 0) {
        make_full(v.a, I);
        jqAtomicAdd(row_counter(r, I), 1);
    }
    if (I == 0) {
        make_full(v.b, J);
        jqAtomicAdd(column_counter(r, J), 1);
    }
    for (std::int32_t i = 0; i < r.blockCount; ++i) {
        if (i == I && !la_wait_counter(row_counter(r, I), 1, r.stop)) return false;
        if (i == J && !la_wait_counter(column_counter(r, J), 1, r.stop)) return false;
        const double beta = i == 0 ? 0.0 : 1.0;
        if (i == J && J <= I) {
            multiply_symmetric(r.hybrid != 0, v.w(I), v.w(J), AbaView::stored(v.a, I, J), AbaView::stored(v.b, J, J),
                               beta, v.work(I, J));
        } else {
            multiply(r.hybrid != 0, v.w(I), v.w(J), v.w(i), AbaView::sym(v.a, I, i), AbaView::sym(v.b, i, J), beta,
                     v.work(I, J));
        }
    }
    jqAtomicAdd(row_counter(r, I), 1);
    jqAtomicAdd(column_counter(r, J), 1);
    return true;
}

// Phase 2, block (g, F) of B = lower triangle of W A.
bool phase2_task(const AbaView& v, std::int32_t g, std::int32_t F) {
    const AbaTaskRecord& r = v.r;
    const std::int64_t full = r.blockCount + 1;
    if (!la_wait_counter(row_counter(r, g), full, r.stop) || !la_wait_counter(column_counter(r, F), full, r.stop) ||
        (g > F && !la_wait_counter(column_counter(r, g), full, r.stop))) {
        return false;
    }
    const Block target = AbaView::stored(v.b, g, F);
    for (std::int32_t i = 0; i < r.blockCount; ++i) {
        const double beta = i == 0 ? 0.0 : 1.0;
        if (g == F) multiply_lower(r.hybrid != 0, v.w(F), v.w(i), v.work(g, i), AbaView::sym(v.a, i, F), beta, target);
        else multiply(r.hybrid != 0, v.w(g), v.w(F), v.w(i), v.work(g, i), AbaView::sym(v.a, i, F), beta, target);
    }
    return true;
}

AbaView view_of(const AbaTaskRecord& r) {
    const bool h = r.hybrid != 0;
    return AbaView{r, make_tile_grid(r.matrixA, r.order, r.blockSize, r.leadingDimA, h),
                   make_tile_grid(r.matrixB, r.order, r.blockSize, r.leadingDimB, h)};
}

// The block size table by share class (1, 2, 3-4, 5-8, 9-16, above 16):
// value[i] when n > bound[i], the first that holds, else the last value.
struct AbaCell {
    std::int32_t bound[5];
    std::int32_t value[6];
};

constexpr AbaCell kAbaLapack[6] = {
    {{}, {1536}},
    {{5500, 1500, 850}, {1536, 768, 384, 168}},
    {{8500, 6500, 4500, 1500}, {1536, 968, 768, 464, 136}},
    {{21000, 7500, 3500, 1500}, {1536, 768, 464, 232, 136}},
    {{11000, 3500, 1500}, {768, 384, 168, 136}},
    {{3500, 2500}, {320, 232, 136}},
};
constexpr AbaCell kAbaHybrid[6] = {
    {{6500, 2500, 950}, {1936, 1536, 768, 320}},
    {{7500, 5500, 2500, 850}, {1936, 1536, 768, 464, 168}},
    {{11000, 6500, 2500, 850}, {1536, 968, 464, 232, 168}},
    {{16000, 7500, 3500, 1500}, {1536, 768, 464, 232, 168}},
    {{8500, 4500, 1500}, {1536, 464, 168, 136}},
    {{3500, 950}, {232, 168, 136}},
};

int share_class(std::int32_t T) {
    if (T <= 1) return 0;
    if (T == 2) return 1;
    if (T <= 4) return 2;
    if (T <= 8) return 3;
    return T <= 16 ? 4 : 5;
}

}  // namespace

std::int32_t aba_share_count(std::int32_t n, std::int32_t threads, std::int32_t hybrid) {
    std::int32_t T = n < 250 ? 1 : n < 350 ? std::min(threads, 2) : n <= 650 ? std::min(threads, 8) : threads;
    if (T > 16 && ((n < 950 && (hybrid == 0 || hybrid == 1)) || (n >= 950 && n < 1050 && hybrid == 1))) T = 16;
    return std::max(T, 1);
}

std::int32_t LA_GetOptimalBlockSizeDenseABA(std::int32_t n, std::int32_t hybrid, const LaEnv* env) {
    const AbaCell& cell = (hybrid == 1 ? kAbaHybrid : kAbaLapack)[share_class(aba_share_count(n, env->threadCount, hybrid))];
    int i = 0;
    while (i < 5 && cell.bound[i] != 0 && !(n > cell.bound[i])) ++i;
    return std::min(n, cell.value[i]);
}

std::int32_t LA_ParallelABA(std::int32_t n, std::int32_t hybrid, std::int32_t nb, double* A, std::int32_t lda,
                            double* B, std::int32_t ldb, double* work, LaEnv* env) {
    if (n <= 0) return kLaOk;
    blas::SingleThreaded serialBlas;
    const TileGrid grid = make_tile_grid(A, n, nb, lda, hybrid == 1);
    const std::int32_t T = aba_share_count(n, la_call_threads(env), hybrid);
    LaAllocator* a = env->allocator;
    auto* progress = la_alloc<std::int64_t>(a, 2 * static_cast<std::int64_t>(grid.count));
    auto* own = la_alloc<WorkerContext>(a, T);
    if (progress == nullptr || own == nullptr) {
        la_free(a, progress);
        la_free(a, own);
        return kLaNoMemory;
    }
    std::fill(progress, progress + 2 * grid.count, 0);
    std::int64_t stop = 0;
    for (std::int32_t t = 0; t < T; ++t) {
        auto* r = area_record<AbaTaskRecord>(la_share_area(env, own, t, T));
        *r = AbaTaskRecord{A, B, work, progress, t, n, grid.nb, grid.count, grid.last, lda, ldb, T, hybrid, &stop};
    }
    std::int32_t callerResult = 0;
    const std::int32_t answer = la_run_shares(env, T, &ProcessTaskABA, own, &stop, &callerResult);
    la_free(a, progress);
    la_free(a, own);
    return answer;
}

std::int32_t ProcessTaskABA(WorkerContext* context) {
    const AbaTaskRecord& r = *area_record<AbaTaskRecord>(context);
    const AbaView v = view_of(r);
    const std::int32_t P = r.blockCount;
    for (std::int64_t k = r.shareIndex; k < static_cast<std::int64_t>(P) * P; k += r.shareCount) {
        if (!phase1_task(v, static_cast<std::int32_t>(k / P), static_cast<std::int32_t>(k % P))) return 0;
    }
    std::int64_t k = 0;
    for (std::int32_t F = 0; F < P; ++F) {
        for (std::int32_t g = F; g < P; ++g, ++k) {
            if (k % r.shareCount == r.shareIndex && !phase2_task(v, g, F)) return 0;
        }
    }
    return 0;
}

void LA_ABAHybrid(std::int32_t n, std::int32_t nb, double* A, double* B, double* work) {
    if (n <= 0) return;
    const TileGrid grid = make_tile_grid(A, n, nb, n, true);
    std::vector<std::int64_t> progress(2 * static_cast<std::size_t>(grid.count), 0);
    std::int64_t stop = 0;
    WorkerContext own;
    *area_record<AbaTaskRecord>(&own) =
        AbaTaskRecord{A, B, work, progress.data(), 0, n, grid.nb, grid.count, grid.last, n, n, 1, 1, &stop};
    ProcessTaskABA(&own);
}

}  // namespace tavro
