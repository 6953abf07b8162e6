/*
 * Multiplies a triangle by its transpose in place, serially and in parallel. All variants rest on
 * one ordering rule: an entry is overwritten only when no later step needs its old value, so L'L
 * runs from the top, U U' from the left and L L' from the bottom. The serial routines apply
 * unblocked leaves to diagonal blocks and BLAS products to the rest. In the parallel L'L the same
 * rule is kept by counters: a task waits until the old content of its block has been read by all
 * earlier tasks and raises the counters of the blocks it has read itself.
 */
#include "linalg/parallel/ltl_product.h"

#include <algorithm>

#include "linalg/parallel/dense_chol_serial.h"
#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/static_tasks.h"
#include "linalg/parallel/tri_inverse.h"

namespace tavro {

namespace {

constexpr std::int32_t kProductBlock = 96;

// L'L on a lower triangle of order m, row i from the top: the diagonal takes
// a^2 plus the squares below it, the row left of it a times itself plus the
// columns below times column i.
void ltl_lower_leaf(std::int32_t m, double* A, std::int32_t ld) {
    const std::int64_t L = ld;
    for (std::int32_t i = 0; i < m; ++i) {
        double* aii = A + i * L + i;
        // Kept aside, because the diagonal is overwritten before the gemv uses a as its scale.
        const double a = *aii;
        // The last row has nothing below it, so scaling it, diagonal included, completes it. For
        // rows (2), (3 4): row 0 becomes 4 + 9 = 13 and row 1 becomes 12, 16.
        if (i == m - 1) {
            blas::scal(m, a, A + i, ld);
            break;
        }
        const double d = blas::dot(m - 1 - i, aii + 1, 1, aii + 1, 1);
        *aii = d + a * a;
        // Reads only rows below i, which still hold the original factor.
        blas::gemv('T', m - 1 - i, i, 1.0, A + i + 1, ld, aii + 1, 1, a, A + i, ld);
    }
}

// U U' on an upper triangle, the mirror image.
void uut_upper_leaf(std::int32_t m, double* A, std::int32_t ld) {
    const std::int64_t L = ld;
    for (std::int32_t i = 0; i < m; ++i) {
        double* aii = A + i * L + i;
        const double a = *aii;
        if (i == m - 1) {
            blas::scal(m, a, A + i * L, 1);
            break;
        }
        const double d = blas::dot(m - 1 - i, aii + L, ld, aii + L, ld);
        *aii = d + a * a;
        // Reads the columns right of i, which are still original, and updates the part of column i
        // above the diagonal.
        blas::gemv('N', i, m - 1 - i, 1.0, A + (i + 1) * L, ld, aii + L, ld, a, A + i * L, 1);
    }
}

// L L' on a lower triangle, rows from the bottom.
void llt_lower_leaf(std::int32_t m, double* A, std::int32_t ld) {
    const std::int64_t L = ld;
    // Column e takes products over the columns left of it, so it has to be finished before they
    // change.
    for (std::int32_t e = m - 1; e >= 1; --e) {
        double* aee = A + e * L + e;
        const double a = *aee;
        const double d = blas::dot(e, A + e, ld, A + e, ld);
        *aee = d + a * a;
        if (e < m - 1) blas::gemv('N', m - 1 - e, e, 1.0, A + e + 1, ld, A + e, ld, a, aee + 1, 1);
    }
    // Column 0 has nothing to its left and is only scaled. For rows (2), (3 4) the result is (4),
    // (6 25).
    if (m > 0) blas::scal(m, A[0], A, 1);
}

// Block (F, J), J < F, becomes sum_{i >= F} L_iF' L_iJ.
bool ltl_off_block(const StaticTaskRecord& r, std::int32_t F, std::int32_t J) {
    const TileGrid& g = r.grid;
    const std::int32_t nb = g.nb, H = g.size(F);
    // Block (F, J) is released after F reads: the diagonal task of row J raises it by J + 1, and
    // each task (i, J) with J < i < F by 1. For (3, 1) that is 2 + 1 = 3.
    if (!wait_block(r, F, J, F)) return false;
    double* target = g.tile(F, J);
    // A hybrid tile read by columns is the transpose of the block, so the left product with L'
    // turns into a right product with U'.
    if (g.hybrid) blas::trmm('R', 'U', 'T', 'N', nb, H, 1.0, g.tile(F, F), H, target, nb);
    else blas::trmm('L', 'L', 'T', 'N', H, nb, 1.0, g.tile(F, F), g.ld, target, g.ld);
    for (std::int32_t i = F + 1; i < g.count; ++i) {
        const std::int32_t Hi = g.size(i);
        if (g.hybrid) blas::gemm('N', 'T', nb, nb, Hi, 1.0, g.tile(i, J), nb, g.tile(i, F), nb, 1.0, target, nb);
        else blas::gemm('T', 'N', nb, nb, Hi, 1.0, g.tile(i, F), g.ld, g.tile(i, J), g.ld, 1.0, target, g.ld);
        raise_block(r, i, J, 1);
    }
    // Only now may the diagonal task of row F go on: it releases the blocks
    // (i, F) that the products above read to their own tasks.
    raise_block(r, F, F, 1);
    return true;
}

// Block (F, F) becomes sum_{i >= F} L_iF' L_iF.
bool ltl_diagonal_block(const StaticTaskRecord& r, std::int32_t F) {
    const TileGrid& g = r.grid;
    const std::int32_t nb = g.nb, H = g.size(F);
    // Waits for the F off-diagonal tasks of this row, which all read the original triangle in
    // their trmm.
    if (!wait_block(r, F, F, F)) return false;
    double* target = g.tile(F, F);
    if (g.hybrid) LA_FormLtLorUUt('U', H, target, H);
    else LA_FormLtLorUUt('L', H, target, g.ld);
    for (std::int32_t i = F + 1; i < g.count; ++i) {
        const std::int32_t Hi = g.size(i);
        if (g.hybrid) blas::syrk('U', 'N', nb, Hi, 1.0, g.tile(i, F), nb, 1.0, target, nb);
        else blas::syrk('L', 'T', nb, Hi, 1.0, g.tile(i, F), g.ld, 1.0, target, g.ld);
        // The F + 1 covers this read and those of the F off-diagonal tasks of row F, which read
        // (i, F) too but raised only (F, F).
        raise_block(r, i, F, F + 1);
    }
    return true;
}

}  // namespace

void LA_FormLtLorUUt(char uplo, std::int32_t n, double* A, std::int32_t ld) {
    const bool lower = uplo == 'L';
    if (n <= kProductBlock) {
        if (lower) ltl_lower_leaf(n, A, ld);
        else uut_upper_leaf(n, A, ld);
        return;
    }
    const std::int64_t L = ld;
    // For n = 200 the blocks start at 0, 96 and 192, with rest 104, 8 and 0.
    for (std::int32_t i = 0; i < n; i += kProductBlock) {
        const std::int32_t ib = std::min(kProductBlock, n - i), rest = n - i - ib;
        double* diag = A + i * L + i;
        if (lower) {
            // Has to come before the leaf, which destroys the triangle of the diagonal block that
            // this product needs.
            blas::trmm('L', 'L', 'T', 'N', ib, i, 1.0, diag, ld, A + i, ld);
            ltl_lower_leaf(ib, diag, ld);
            if (rest > 0) {
                // The rows below are still original here; they are overwritten only in later
                // rounds.
                blas::gemm('T', 'N', ib, i, rest, 1.0, diag + ib, ld, A + i + ib, ld, 1.0, A + i, ld);
                blas::syrk('L', 'T', ib, rest, 1.0, diag + ib, ld, 1.0, diag, ld);
            }
        } else {
            blas::trmm('R', 'U', 'T', 'N', i, ib, 1.0, diag, ld, A + i * L, ld);
            uut_upper_leaf(ib, diag, ld);
            if (rest > 0) {
                blas::gemm('N', 'T', i, ib, rest, 1.0, A + (i + ib) * L, ld, diag + ib * L, ld, 1.0, A + i * L, ld);
                blas::syrk('U', 'N', ib, rest, 1.0, diag + ib * L, ld, 1.0, diag, ld);
            }
        }
    }
}

void LA_FormLLt(std::int32_t n, double* A, std::int32_t ld) {
    if (n <= kProductBlock) {
        llt_lower_leaf(n, A, ld);
        return;
    }
    const std::int64_t L = ld;
    // Blocks are cut from the bottom, so the short one comes last at the top: n = 200 gives s =
    // 104, 8 and 0.
    for (std::int32_t g = n; g > 0; g -= kProductBlock) {
        const std::int32_t f = std::min(kProductBlock, g), s = g - f;
        double* diag = A + s * L + s;
        // Uses the original diagonal block and therefore precedes the leaf.
        blas::trmm('R', 'L', 'T', 'N', n - g, f, 1.0, diag, ld, A + s * L + g, ld);
        llt_lower_leaf(f, diag, ld);
        if (s > 0) {
            // The columns left of s are untouched so far, so both updates read original values.
            blas::syrk('L', 'N', f, s, 1.0, A + s, ld, 1.0, diag, ld);
            blas::gemm('N', 'T', n - g, f, s, 1.0, A + g, ld, A + s, ld, 1.0, A + s * L + g, ld);
        }
    }
}

std::int32_t LA_FindInverseChol(std::int32_t n, double* A, std::int32_t ld, std::int32_t stopFlag, double tol) {
    const std::int32_t code = LA_DenseCholeskyFactorize(n, A, ld, nullptr, stopFlag, tol);
    // A pivot failure is tolerated only with stopFlag 0; on any other code A keeps what the
    // factorisation left in it.
    if (code != 0 && !(code == kLaPivotFailed && stopFlag == 0)) return code;
    LA_FindInverseTriang('L', n, A, ld);
    LA_FormLtLorUUt('L', n, A, ld);
    return kLaOk;
}

std::int32_t LA_ParallelFormLtL(std::int32_t n, std::int32_t hybrid, std::int32_t nb, std::int32_t ld, double* A,
                                LaEnv* env) {
    return run_static_tasks(n, hybrid, nb, ld, A, env, &ProcessTaskStaticLtL, &LA_FormLtLorUUt);
}

// Tasks: block rows from the top, each from the left, the diagonal last.
std::int32_t ProcessTaskStaticLtL(WorkerContext* context) {
    const StaticTaskRecord& r = *area_record<StaticTaskRecord>(context);
    std::int64_t k = 0;
    for (std::int32_t F = 0; F < r.grid.count; ++F) {
        for (std::int32_t J = 0; J <= F; ++J, ++k) {
            // Tasks are dealt out in turn: with two shares, share 1 gets tasks 1 and 3, the blocks
            // (1, 0) and (2, 0). A task waits only for tasks with smaller numbers, so the lowest
            // unfinished one can always proceed and the waits cannot form a cycle.
            if (k % r.shareCount != r.shareIndex) continue;
            const bool ok = J < F ? ltl_off_block(r, F, J) : ltl_diagonal_block(r, F);
            // A wait that was given up is no failure of this share; whoever raised the stop word
            // accounts for it.
            if (!ok) return 0;
        }
    }
    return 0;
}

}  // namespace tavro
