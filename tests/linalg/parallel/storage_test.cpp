/*
 * Checks the conversions between full, packed, hybrid and blocked dense storage, and between
 * several sparse symmetric forms. Dense layouts are tested on matrices whose values number their
 * own positions, so an expected array shows where each element went. The hybrid layout is then
 * carried through factorization, solve, inverse and L'L, and compared at each stage with LAPACK
 * storage. The sparse tests follow one small matrix through its forms with results worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/parallel/dense_chol_parallel.h"
#include "linalg/parallel/dense_chol_serial.h"
#include "linalg/parallel/la_fixture.h"
#include "linalg/parallel/logdet_sweep.h"
#include "linalg/parallel/ltl_product.h"
#include "linalg/parallel/storage.h"
#include "linalg/parallel/tri_inverse.h"

namespace tavro {
namespace {

using testing::lower_rel_diff;
using testing::spd_full;

class Storage : public testing::LaFixture {};

// In column-major order element (i, j) holds j * n + i + 1, so for n = 4 the value 7 marks row 2
// of column 1.
std::vector<double> numbered(int n) {
    std::vector<double> A(static_cast<std::size_t>(n) * n);
    std::iota(A.begin(), A.end(), 1.0);
    return A;
}

TEST_F(Storage, PackedRoundTrips) {
    const int n = 4;
    for (int lower : {0, 1}) {
        auto A = numbered(n);
        LA_ConvertSymLapackToPacked(n, lower, A.data());
        // The 4 * 5 / 2 = 10 packed values run by columns. The upper form takes 1, then 5 and 6,
        // then 9 to 11, and the lower form 1 to 4, then 6 to 8. Entries after the tenth are not
        // looked at.
        if (lower == 0) EXPECT_EQ(std::vector<double>(A.begin(), A.begin() + 10), (std::vector<double>{1, 5, 6, 9, 10, 11, 13, 14, 15, 16}));
        else EXPECT_EQ(std::vector<double>(A.begin(), A.begin() + 10), (std::vector<double>{1, 2, 3, 4, 6, 7, 8, 11, 12, 16}));
        LA_ConvertPackedToSymLapack(n, lower, A.data());
        const auto ref = numbered(n);
        // Only the chosen triangle is compared, because packing in place writes over positions of
        // the other one.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                if (lower ? i >= j : i <= j) {
                    EXPECT_EQ(A[j * n + i], ref[j * n + i]);
                }
    }
    // With a single element both triangles coincide, so packing as upper and unpacking as lower
    // must still return it.
    std::vector<double> one = {3.0};
    LA_ConvertSymLapackToPacked(1, 0, one.data());
    LA_ConvertPackedToSymLapack(1, 1, one.data());
    EXPECT_EQ(one[0], 3.0);
}

TEST_F(Storage, HybridAndBlockedLayouts) {
    struct Case {
        int n, nb, length;
    };
    // The length counts panels of nb columns from their diagonal block down. For n = 5 and nb = 2
    // that is 5 * 2 + 3 * 2 + 1 * 1 = 17, and for n = 12 and nb = 5 it is 60 + 35 + 4 = 99. A
    // narrower last panel takes only its own width.
    for (const Case c : {Case{5, 2, 17}, Case{12, 5, 99}, Case{12, 4, 12 * 4 + 8 * 4 + 4 * 4}}) {
        SCOPED_TRACE(c.n);
        auto A = numbered(c.n);
        const auto ref = A;
        // Work space is one full panel, nb columns by n rows, the size of the first and largest.
        std::vector<double> work(static_cast<std::size_t>(c.nb) * c.n);
        std::int32_t length = 0;
        LA_ConvertSymLapackToHybrid(c.n, c.nb, A.data(), &length, work.data());
        EXPECT_EQ(length, c.length);
        // Panel 1 of n = 5, nb = 2 starts at 10: rows 2, 3, 4 by columns 2, 3.
        if (c.n == 5) {
            // A panel is stored row by row: 13 and a zero above the diagonal, then 14 and 19, then
            // 15 and 20. The final 25 is already panel 2, the single element (4, 4).
            EXPECT_EQ(std::vector<double>(A.begin() + 10, A.begin() + 17), (std::vector<double>{13, 0, 14, 19, 15, 20, 25}));
        }
        LA_ConvertSymHybridToLapack(c.n, c.nb, A.data(), work.data());
        for (int j = 0; j < c.n; ++j)
            for (int i = j; i < c.n; ++i) EXPECT_EQ(A[j * c.n + i], ref[j * c.n + i]);
        auto B = numbered(c.n);
        LA_ConvertSymLapackToBlocked(c.n, c.nb, B.data(), &length, work.data());
        EXPECT_EQ(length, c.length);
        // Unlike the hybrid panels, tiles are stored by columns. The diagonal tile keeps its upper
        // element 6, and the short last tile holds just 5 and 10.
        if (c.n == 5) {
            // Tile (0, 0) whole by columns, then tile (1, 0), (2, 0).
            EXPECT_EQ(std::vector<double>(B.begin(), B.begin() + 10), (std::vector<double>{1, 2, 6, 7, 3, 4, 8, 9, 5, 10}));
        }
    }
}

// Factor, inverse, L'L and log-determinant in hybrid storage equal the
// LAPACK-storage results.
TEST_F(Storage, HybridStorageRoutinesEqualLapack) {
    // The sizes cover different last panels: 300 leaves 44 columns after four panels of 64, 257
    // leaves a single column after eight of 32, and 700 divides evenly by 100.
    for (const auto& c : {std::pair{300, 64}, std::pair{257, 32}, std::pair{700, 100}})
        for (int isStatic : {1, 0})
            for (int threads : {1, 4}) {
                const int n = c.first, nb = c.second;
                SCOPED_TRACE(::testing::Message() << n << " static " << isStatic << " threads " << threads);
                configure(threads, true, isStatic);
                const auto A = spd_full(n, 3u + n, n);
                auto ref = A;
                int info = 0, nn = n;
                dpotrf_("L", &nn, ref.data(), &nn, &info);
                double refLogdet = 0;
                for (int i = 0; i < n; ++i) refLogdet += 2 * std::log(ref[i * n + i]);
                std::vector<double> work(static_cast<std::size_t>(nb) * n);
                auto H = A;
                std::int32_t length = 0;
                LA_ConvertSymLapackToHybrid(n, nb, H.data(), &length, work.data());
                // The second argument selects the layout, 1 for hybrid here and 0 for LAPACK
                // storage in the inverse and L'L calls below.
                ASSERT_EQ(LA_ParallelDenseCholesky(n, 1, nb, n, H.data(), nullptr, env_), 0);
                std::int32_t rank = 0;
                double logdet = 0;
                EXPECT_EQ(LA_DenseGetLRankLogDeterminant(n, 1, nb, n, 0, H.data(), &rank, nullptr, &logdet), 0);
                EXPECT_EQ(rank, n);
                EXPECT_NEAR(logdet, refLogdet, 1e-12 * std::fabs(refLogdet));
                std::vector<double> b(n, 1.0), x(n, 1.0);
                LA_DenseCholeskySolveHybrid(n, nb, H.data(), b.data());
                int one = 1;
                dpotrs_("L", &nn, &one, ref.data(), &nn, x.data(), &nn, &info);
                for (int i = 0; i < n; ++i) ASSERT_NEAR(b[i], x[i], 1e-12);
                // Converting back works in place, so it is done on a copy. H must stay hybrid for
                // the inverse that follows.
                auto L = H;
                LA_ConvertSymHybridToLapack(n, nb, L.data(), work.data());
                EXPECT_LT(lower_rel_diff(L, ref, n, n), 1e-12);
                // Inverse and L'L in hybrid storage against the same in LAPACK storage.
                auto X = ref;
                // From here on the reference is the same routine run on the LAPACK factor, so
                // these checks compare the two layouts. dpotrf and dpotrs served as the outside
                // reference for the factor and the solve.
                ASSERT_EQ(LA_ParallelFindInverseTriang(n, 0, nb, n, X.data(), env_), 0);
                ASSERT_EQ(LA_ParallelFindInverseTriang(n, 1, nb, n, H.data(), env_), 0);
                L = H;
                LA_ConvertSymHybridToLapack(n, nb, L.data(), work.data());
                EXPECT_LT(lower_rel_diff(L, X, n, n), 1e-12);
                // X now holds the inverse of L, so this product is the inverse of A, because A =
                // LL' gives inv(A) = inv(L)' inv(L).
                ASSERT_EQ(LA_ParallelFormLtL(n, 0, nb, n, X.data(), env_), 0);
                ASSERT_EQ(LA_ParallelFormLtL(n, 1, nb, n, H.data(), env_), 0);
                // This is the last use of H, so it is converted without a copy.
                LA_ConvertSymHybridToLapack(n, nb, H.data(), work.data());
                EXPECT_LT(lower_rel_diff(H, X, n, n), 1e-12);
            }
}

// The symmetric 3 x 3 [[4, 1, 0], [1, 3, 2], [0, 2, 5]] as upper CSC.
struct UpperCsc {
    std::vector<std::int32_t> colp = {0, 1, 3, 5};
    std::vector<std::int32_t> rows = {0, 0, 1, 1, 2};
    std::vector<double> vals = {4, 1, 3, 2, 5};
};

TEST_F(Storage, SparseConversions) {
    UpperCsc u;
    std::int32_t *colp = nullptr, *rows = nullptr;
    double* vals = nullptr;
    std::vector<std::int32_t> work(3);
    ASSERT_EQ(LA_ConvertSparseSymUpperCSCToFull(3, u.colp.data(), u.rows.data(), u.vals.data(), &colp, &rows, &vals,
                                                work.data(), la_heap_allocator()),
              0);
    // The five stored entries include three diagonals. Mirroring the other two gives 7 entries,
    // with 2, 3 and 2 in the columns.
    EXPECT_EQ(std::vector<std::int32_t>(colp, colp + 4), (std::vector<std::int32_t>{0, 2, 5, 7}));
    EXPECT_EQ(std::vector<std::int32_t>(rows, rows + 7), (std::vector<std::int32_t>{0, 1, 0, 1, 2, 1, 2}));
    EXPECT_EQ(std::vector<double>(vals, vals + 7), (std::vector<double>{4, 1, 1, 3, 2, 2, 5}));
    EXPECT_EQ(LA_IsMatrixSymmetric(3, 3, colp, rows, vals), 1);
    EXPECT_EQ(LA_IsMatrixSymmetric(3, 4, colp, rows, vals), 0);
    // Entries 1 and 2 are the mirrored pair (1, 0) and (0, 1). A NaN differs even from itself, so
    // the matrix no longer counts as symmetric although both places hold the same thing.
    vals[1] = std::numeric_limits<double>::quiet_NaN();
    vals[2] = vals[1];
    EXPECT_EQ(LA_IsMatrixSymmetric(3, 3, colp, rows, vals), 0);
    vals[1] = vals[2] = 1;
    // The fill of -1 shows what gets written: the dense form leaves the upper triangle alone but
    // stores a 0 for the absent element (2, 0).
    std::vector<double> dense(9, -1), packed(6, -1);
    LA_ConvertSparseSymToLowerDenseLAPACK(3, colp, rows, vals, dense.data());
    EXPECT_EQ(dense, (std::vector<double>{4, 1, 0, -1, 3, 2, -1, -1, 5}));
    LA_ConvertSparseSymToLowerDensePacked(3, u.colp.data(), u.rows.data(), u.vals.data(), packed.data());
    EXPECT_EQ(packed, (std::vector<double>{4, 1, 3, 0, 2, 5}));
    // Reversing the order: new j from old 2 - j.
    std::vector<std::int32_t> perm = {2, 1, 0};
    SparseMatrix out;
    std::vector<std::int32_t> oc(4), orow(7);
    std::vector<double> ov(7);
    out.columnStarts = oc.data();
    out.rowIndices = orow.data();
    out.values = ov.data();
    out.nnz = 5;
    // Reversed, the matrix is [[5, 2, 0], [2, 3, 1], [0, 1, 4]]. Column 0 comes out as 2, 5, so
    // rows within a column are not sorted. Reversal is its own inverse, so one array serves for
    // both permutation arguments.
    EXPECT_EQ(PermuteSymMatrixLower(3, colp, rows, vals, &out, perm.data(), perm.data()), 0);
    EXPECT_EQ(oc, (std::vector<std::int32_t>{0, 2, 4, 5}));
    EXPECT_EQ(std::vector<double>(ov.begin(), ov.begin() + 5), (std::vector<double>{2, 5, 1, 3, 4}));
    // The triangle has 5 entries, and announcing 6 is refused with 2, so a surplus is an error
    // too.
    out.nnz = 6;
    EXPECT_EQ(PermuteSymMatrixUpper(3, colp, rows, vals, &out, perm.data(), perm.data()), 2);
    // The lower form of the one-triangle input under the same permutation.
    std::vector<std::int32_t> lc(4), lr(5);
    std::vector<double> lv(5);
    LA_SymPermuteSymLowerMatrix(3, u.colp.data(), u.rows.data(), u.vals.data(), perm.data(), lc.data(), lr.data(), lv.data());
    EXPECT_EQ(lc, (std::vector<std::int32_t>{0, 2, 4, 5}));
    // Only vals is freed, and the old colp and rows are not read after it. In the next case 16 n +
    // 4 is 36 bytes, the room for 2 values, 2 row indices and 3 column starts together.
    std::free(vals);
    // A diagonal-only matrix takes 16 n + 4 bytes: one entry per column.
    std::vector<std::int32_t> dc = {0, 1, 2}, dr = {0, 1};
    std::vector<double> dv = {1, 2};
    ASSERT_EQ(LA_ConvertSparseSymUpperCSCToFull(2, dc.data(), dr.data(), dv.data(), &colp, &rows, &vals, work.data(),
                                                la_heap_allocator()),
              0);
    EXPECT_EQ(colp[2], 2);
    std::free(vals);
}

TEST_F(Storage, SssProductAndConversion) {
    // CSR of the full symmetric matrix above, with an entry right of the
    // diagonal and a repeated diagonal in row 0.
    std::vector<std::int32_t> rowp = {0, 3, 6, 8};
    std::vector<std::int32_t> cols = {0, 1, 0, 0, 1, 2, 1, 2};
    std::vector<double> vals = {9, 1, 4, 1, 3, 2, 2, 5};
    std::vector<double> diag(3);
    // The arrays are rewritten in place and the result counts the entries left below the diagonal,
    // here 2. Entries to the right of the diagonal are dropped, and the later diagonal 4 replaces
    // the 9 in row 0.
    EXPECT_EQ(LA_ConvertSparseSymCSRToSSS(3, rowp.data(), cols.data(), vals.data(), diag.data()), 2);
    EXPECT_EQ(diag, (std::vector<double>{4, 3, 5}));
    EXPECT_EQ(std::vector<std::int32_t>(rowp.begin(), rowp.end()), (std::vector<std::int32_t>{0, 0, 1, 2}));
    std::vector<double> x = {1, 2, 3}, y(3, 99);
    // Each stored entry serves both triangles: row 1 gives 1 * 1 + 3 * 2 + 2 * 3 = 13, the last
    // term coming from row 2. The 99s in y must be overwritten, not added to.
    LA_SparseSymMatVecMultSSS(3, rowp.data(), cols.data(), vals.data(), diag.data(), x.data(), y.data());
    EXPECT_EQ(y, (std::vector<double>{6, 13, 19}));
}

}  // namespace
}  // namespace tavro
