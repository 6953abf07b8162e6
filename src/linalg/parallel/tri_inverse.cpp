#include "linalg/parallel/tri_inverse.h"

#include <algorithm>

#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/static_tasks.h"

namespace tavro {

namespace {

constexpr std::int32_t kInverseBlock = 96;

// The upper triangle of a block of order jb at a, unblocked: columns left to
// right, each column above the diagonal becomes -a_ii T x with T the part
// already inverted.
void invert_upper_leaf(std::int32_t jb, double* a, std::int32_t ld) {
    const std::int64_t L = ld;
    for (std::int32_t i = 0; i < jb; ++i) {
        double& d = a[i * L + i];
        d = 1.0 / d;
        if (i == 0) continue;
        blas::trmv('U', 'N', 'N', i, a, ld, a + i * L, 1);
        blas::scal(i, -d, a + i * L, 1);
    }
}

// The lower triangle, unblocked: columns right to left.
void invert_lower_leaf(std::int32_t jb, double* a, std::int32_t ld) {
    const std::int64_t L = ld;
    for (std::int32_t i = jb - 1; i >= 0; --i) {
        double& d = a[i * L + i];
        d = 1.0 / d;
        if (i == jb - 1) continue;
        blas::trmv('L', 'N', 'N', jb - 1 - i, a + (i + 1) * L + i + 1, ld, a + i * L + i + 1, 1);
        blas::scal(jb - 1 - i, -d, a + i * L + i + 1, 1);
    }
}

// Waits until every task in the rows below has read block (i, E) of L and
// until block (i, i) is final; false when the call stopped.
bool inverse_waits(const StaticTaskRecord& r, std::int32_t i, std::int32_t E) {
    if (i < r.grid.count - 1 && !wait_block(r, i + 1, E, 1)) return false;
    return E == i || wait_block(r, i, i, 1);
}

// Block (i, E), E < i: X_iE = -(X_ii L_iE + sum_{E<j<i} X_ij L_jE) L_EE^-1.
bool inverse_off_block(const StaticTaskRecord& r, std::int32_t i, std::int32_t E) {
    const TileGrid& g = r.grid;
    const std::int32_t H = g.size(i), nb = g.nb;
    double* target = g.tile(i, E);
    if (g.hybrid) blas::trmm('R', 'U', 'N', 'N', nb, H, 1.0, g.tile(i, i), H, target, nb);
    else blas::trmm('L', 'L', 'N', 'N', H, nb, 1.0, g.tile(i, i), g.ld, target, g.ld);
    for (std::int32_t j = i - 1; j > E; --j) {
        if (!wait_block(r, i, j, 1)) return false;
        if (g.hybrid) blas::gemm('N', 'N', nb, H, nb, 1.0, g.tile(j, E), nb, g.tile(i, j), nb, 1.0, target, nb);
        else blas::gemm('N', 'N', H, nb, nb, 1.0, g.tile(i, j), g.ld, g.tile(j, E), g.ld, 1.0, target, g.ld);
    }
    if (g.hybrid) blas::trsm('L', 'U', 'N', 'N', nb, H, -1.0, g.tile(E, E), nb, target, nb);
    else blas::trsm('R', 'L', 'N', 'N', H, nb, -1.0, g.tile(E, E), g.ld, target, g.ld);
    return true;
}

}  // namespace

void LA_FindInverseTriang(char uplo, std::int32_t n, double* A, std::int32_t ld) {
    const std::int64_t L = ld;
    if (uplo != 'L') {
        for (std::int32_t j = 0; j < n; j += kInverseBlock) {
            const std::int32_t jb = std::min(kInverseBlock, n - j);
            double* B = A + j * L;
            blas::trmm('L', 'U', 'N', 'N', j, jb, -1.0, A, ld, B, ld);
            blas::trsm('R', 'U', 'N', 'N', j, jb, 1.0, A + j * L + j, ld, B, ld);
            invert_upper_leaf(jb, A + j * L + j, ld);
        }
        return;
    }
    for (std::int32_t g = n; g > 0; g -= kInverseBlock) {
        const std::int32_t jb = std::min(kInverseBlock, g), s = g - jb;
        double* B = A + s * L + g;
        blas::trmm('L', 'L', 'N', 'N', n - g, jb, 1.0, A + g * L + g, ld, B, ld);
        blas::trsm('R', 'L', 'N', 'N', n - g, jb, -1.0, A + s * L + s, ld, B, ld);
        invert_lower_leaf(jb, A + s * L + s, ld);
    }
}

std::int32_t LA_ParallelFindInverseTriang(std::int32_t n, std::int32_t hybrid, std::int32_t nb, std::int32_t ld,
                                          double* A, LaEnv* env) {
    return run_static_tasks(n, hybrid, nb, ld, A, env, &ProcessTaskStaticInv, &LA_FindInverseTriang);
}

// Tasks: block rows from the last up, each from the diagonal leftwards.
std::int32_t ProcessTaskStaticInv(WorkerContext* context) {
    const StaticTaskRecord& r = *area_record<StaticTaskRecord>(context);
    const TileGrid& g = r.grid;
    std::int64_t k = 0;
    for (std::int32_t i = g.count - 1; i >= 0; --i) {
        for (std::int32_t E = i; E >= 0; --E, ++k) {
            if (k % r.shareCount != r.shareIndex) continue;
            if (!inverse_waits(r, i, E)) return 0;
            if (E == i) {
                if (g.hybrid) LA_FindInverseTriang('U', g.size(i), g.tile(i, i), g.size(i));
                else LA_FindInverseTriang('L', g.size(i), g.tile(i, i), g.ld);
            } else if (!inverse_off_block(r, i, E)) {
                return 0;
            }
            raise_block(r, i, E, 1);
        }
    }
    return 0;
}

}  // namespace tavro
