/*
 * Reads rank and log-determinant off a finished Cholesky factor, and sweeps a leading block of a
 * symmetric matrix. Both depend on the factorisation leaving kZeroPivotMarker on the diagonal of a
 * skipped pivot. The sweep chains parallel factor, triangular inverse and L'L in place on A11 and
 * updates A21 and A22 between the last two, while A11 holds the inverse factor.
 */
#include "linalg/parallel/logdet_sweep.h"

#include <cmath>

#include "linalg/parallel/dense_chol_parallel.h"
#include "linalg/parallel/dense_chol_serial.h"
#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/ltl_product.h"
#include "linalg/parallel/tile_grid.h"
#include "linalg/parallel/tri_inverse.h"

namespace tavro {

namespace {

// Diagonal element i of the factor and the stride down its column.
struct DiagonalAt {
    double* element;
    std::int64_t stride;
    std::int64_t below;  // elements from the diagonal down, the diagonal included
};

// In hybrid storage a tile lies row by row, so one row down is w elements on. With n = 10, nb = 4
// and i = 6: k = 1, d = 2, w = 4, the element is 10 past the panel start and below is 4.
DiagonalAt diagonal_at(const TileGrid& g, std::int32_t i) {
    if (!g.hybrid) {
        return {g.A + static_cast<std::int64_t>(i) * g.ld + i, 1, g.n - i};
    }
    const std::int32_t k = i / g.nb, d = i - k * g.nb;
    const std::int64_t w = g.size(k);
    return {g.A + g.panel(k) + d * w + d, w, g.n - i};
}

}  // namespace

std::int32_t LA_DenseGetLRankLogDeterminant(std::int32_t n, std::int32_t hybrid, std::int32_t nb, std::int32_t ld,
                                            std::int32_t zeroFlag, double* factor, std::int32_t* rank, char* flags,
                                            double* logdet) {
    const TileGrid g = make_tile_grid(factor, n, nb, ld, hybrid == 1);
    std::int32_t r = 0;
    double s = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const DiagonalAt at = diagonal_at(g, i);
        const bool skipped = *at.element == kZeroPivotMarker;
        if (!skipped) {
            ++r;
            s += std::log(*at.element);
        } else if (zeroFlag == 1) {
            // This also overwrites the marker, so a later pass over the factor no longer
            // recognises the pivot as skipped.
            for (std::int64_t t = 0; t < at.below; ++t) at.element[t * at.stride] = 0.0;
        }
        // An early return leaves the flags from i on unwritten, while columns cleared so far stay
        // cleared.
        if (logdet != nullptr && s >= kZeroPivotMarker) return kLaTooLarge;
        if (flags != nullptr) flags[i] = skipped ? '0' : '1';
    }
    if (rank != nullptr) *rank = r;
    if (logdet != nullptr) *logdet = 2.0 * s;
    return kLaOk;
}

std::int32_t LA_ParallelDenseSweepBlock(std::int32_t N, std::int32_t k, std::int32_t ld, double* A,
                                        const double* thresholds, char* flags, LaEnv* env) {
    const std::int32_t nb = LA_GetOptimalBlockSizeDenseChol(k, 0, env);
    std::int32_t answer = LA_ParallelDenseCholesky(k, 0, nb, ld, A, thresholds, env);
    if (answer != 0) return answer;
    const std::int64_t L = ld;
    // Read now, because the inverse below overwrites the diagonal.
    if (flags != nullptr) {
        for (std::int32_t i = 0; i < k; ++i) flags[i] = A[i * L + i] == kZeroPivotMarker ? '0' : '1';
    }
    answer = LA_ParallelFindInverseTriang(k, 0, nb, ld, A, env);
    if (answer != 0) return answer;
    // With X = L^-1 in A11: A21 becomes B = A21 X', A22 loses B B', then A21 becomes -B X. The
    // subtraction has to sit between the two products. For A11 = 4, A21 = 2, A22 = 3: X = 0.5, B =
    // 1, A22 = 2, A21 = -0.5.
    if (k < N) {
        double* A21 = A + k;
        double* A22 = A + k * L + k;
        blas::trmm('R', 'L', 'T', 'N', N - k, k, 1.0, A, ld, A21, ld);
        blas::syrk('L', 'N', N - k, k, -1.0, A21, ld, 1.0, A22, ld);
        blas::trmm('R', 'L', 'N', 'N', N - k, k, -1.0, A, ld, A21, ld);
    }
    // Last, since the products above read X, which X'X replaces here.
    return LA_ParallelFormLtL(k, 0, nb, ld, A, env);
}

}  // namespace tavro
