/*
 * Checks routines that change a dense lower Cholesky factor in place when rows and columns are
 * added or removed, along with the small dense kernels and the residual and norm helpers. An
 * updated factor is compared with a fresh dpotrf factor of the matching submatrix, both stored
 * with the new order as leading dimension. The kernels and norms are compared with small results
 * computed by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/parallel/chol_updates.h"
#include "linalg/parallel/dense_utilities.h"
#include "linalg/parallel/la_fixture.h"

namespace tavro {
namespace {

using testing::spd_full;

// The lower factor of A with rows and columns `keep` (ld = their count).
std::vector<double> factor_of(const std::vector<double>& A, int n, const std::vector<int>& keep) {
    const int m = static_cast<int>(keep.size());
    std::vector<double> S(static_cast<std::size_t>(m) * m);
    // The lists passed in are ascending, so keep[i] >= keep[j] and the reads stay in the lower
    // triangle of A.
    for (int j = 0; j < m; ++j)
        for (int i = j; i < m; ++i) S[j * m + i] = A[static_cast<std::size_t>(keep[j]) * n + keep[i]];
    int info = 0;
    dpotrf_("L", &m, S.data(), &m, &info);
    EXPECT_EQ(info, 0);
    return S;
}

// Both arrays are read with leading dimension m, so an update must also have closed up or spread
// out the columns. A failed ASSERT leaves only this helper, and the calling test goes on.
void expect_lower_near(const double* a, const std::vector<double>& ref, int m) {
    for (int j = 0; j < m; ++j)
        for (int i = j; i < m; ++i) ASSERT_NEAR(a[j * m + i], ref[j * m + i], 1e-12) << i << "," << j;
}

TEST(CholeskyUpdates, Rotation) {
    double a = 3, b = -4, c = 0, s = 0;
    my_drotg(&a, &b, &c, &s);
    // The length comes out positive, where the BLAS drotg would give -5 because the larger input
    // is negative.
    EXPECT_DOUBLE_EQ(a, 5);
    EXPECT_EQ(b, 0);
    EXPECT_DOUBLE_EQ(c, 0.6);
    EXPECT_DOUBLE_EQ(s, -0.8);
    // Two zeros must give the identity rotation instead of dividing by a zero length.
    a = 0, b = 0;
    my_drotg(&a, &b, &c, &s);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(s, 0);
}

TEST(CholeskyUpdates, AddingARowAndColumn) {
    const int n = 30;
    const auto A = spd_full(n + 1, 8, n + 1);
    std::vector<int> first(n);
    for (int i = 0; i < n; ++i) first[i] = i;
    std::vector<double> F = factor_of(A, n + 1, first);
    // The routine needs room for order n + 1. Resizing only appends, so the old factor still has
    // leading dimension n when the call starts.
    F.resize(static_cast<std::size_t>(n + 1) * (n + 1));
    std::vector<double> col(n + 1);
    // Collects the last row of A, ending with the new diagonal element.
    for (int j = 0; j <= n; ++j) col[j] = A[static_cast<std::size_t>(j) * (n + 1) + n];
    EXPECT_EQ(LA_AddColumnRowToCholesky(n, F.data(), col.data(), 1e-12), 0);
    first.push_back(n);
    expect_lower_near(F.data(), factor_of(A, n + 1, first), n + 1);
    // To an empty factor: the root of a positive value, else 5.
    std::vector<double> e(1), c1 = {4.0};
    EXPECT_EQ(LA_AddColumnRowToCholesky(0, e.data(), c1.data(), 1e-12), 0);
    EXPECT_EQ(e[0], 2.0);
    c1 = {-1.0};
    EXPECT_EQ(LA_AddColumnRowToCholesky(0, e.data(), c1.data(), 1e-12), 5);
}

TEST(CholeskyUpdates, RemovingRowsAndColumns) {
    const int n = 12;
    const auto A = spd_full(n, 9, n);
    std::vector<int> all(n);
    for (int i = 0; i < n; ++i) all[i] = i;
    // Covers the first, a middle and the last index, then two outside the range, for which the
    // call must still return 0.
    for (int k : {0, 5, n - 1, -1, n}) {
        SCOPED_TRACE(k);
        auto F = factor_of(A, n, all);
        EXPECT_EQ(LA_RemoveColumnRowFromCholesky(n, k, F.data(), 1e-12), 0);
        if (k < 0 || k >= n) continue;
        std::vector<int> keep;
        for (int i = 0; i < n; ++i)
            if (i != k) keep.push_back(i);
        expect_lower_near(F.data(), factor_of(A, n, keep), n - 1);
    }
    // Several at once, consecutive runs included.
    const std::vector<std::int32_t> list = {1, 2, 3, 7, 11};
    auto F = factor_of(A, n, all);
    // Removing 5 of 12 leaves order 7, and the result is packed to leading dimension 7.
    EXPECT_EQ(LA_RemoveColumnsRowsFromCholesky(n, 5, list.data(), F.data(), 1e-12), 0);
    const std::vector<int> keep = {0, 4, 5, 6, 8, 9, 10};
    expect_lower_near(F.data(), factor_of(A, n, keep), n - 5);
    // Order 2 without row 0: the root of l10^2 + l11^2.
    std::vector<double> two = {2, 1, 0, 3};
    EXPECT_EQ(LA_RemoveColumnRowFromCholesky(2, 0, two.data(), 1e-12), 0);
    EXPECT_DOUBLE_EQ(two[0], std::sqrt(10.0));
}

TEST(DenseUtilities, Kernels) {
    std::vector<double> A = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<double> B(9, 0);
    my_copyTransposedMatrix(3, 3, A.data(), 3, B.data(), 3);
    EXPECT_EQ(B, (std::vector<double>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    std::vector<double> L(9, 0);
    my_copyLowerMatrix(3, A.data(), 3, L.data(), 3);
    EXPECT_EQ(L, (std::vector<double>{1, 2, 3, 0, 5, 6, 0, 0, 9}));
    my_setMatrixToID(1, L.data(), 3);
    EXPECT_EQ(L[0], 1.0);
    // With zero rows nothing is written, so the 2 from the copy above survives.
    my_setMatrixToZero(0, 3, L.data(), 3);
    EXPECT_EQ(L[1], 2.0);
    std::vector<double> x = {1, 2};
    // The 9 lies above the diagonal and must come through both calls unchanged.
    std::vector<double> S = {1, 1, 9, 1};
    my_dsyr_dscal(2, x.data(), S.data(), 2, 0.0);
    EXPECT_EQ(S, (std::vector<double>{1, 1, 9, 1}));
    EXPECT_EQ(x, (std::vector<double>{0, 0}));
    x = {1, 2};
    // Subtracts 2 x x' using the x passed in, then scales x by 2: the corner becomes 1 - 2 * 2 * 2
    // = -7.
    my_dsyr_dscal(2, x.data(), S.data(), 2, 2.0);
    EXPECT_EQ(S, (std::vector<double>{-1, -3, 9, -7}));
    EXPECT_EQ(x, (std::vector<double>{2, 4}));
    std::vector<double> P(1);
    const double u = 3, v = 4;
    my_outer_prod(1, 1, &u, &v, P.data());
    EXPECT_EQ(P[0], 12);
    // y = A diag(d) A' x.
    std::vector<double> M = {1, 0, 2, 1}, d = {2, 3}, xx = {1, 1}, y = {7, 7};
    my_dgemdmv(2, 2, M.data(), 2, d.data(), xx.data(), y.data());
    EXPECT_EQ(y, (std::vector<double>{20, 9}));  // A diag(d) A' = [[14, 6], [6, 3]]
    // With no columns y keeps its old contents and is not set to zero.
    my_dgemdmv(2, 0, M.data(), 2, d.data(), xx.data(), y.data());
    EXPECT_EQ(y, (std::vector<double>{20, 9}));
}

TEST(DenseUtilities, ResidualAndNorm) {
    // [[1, -2], [-2, 3]] in CSR (both triangles) and as its lower triangle.
    std::vector<std::int32_t> rowp = {0, 2, 4}, cols = {0, 1, 0, 1};
    std::vector<double> vals = {1, -2, -2, 3};
    std::vector<double> x = {3, 1}, b = {1, -3};
    EXPECT_EQ(LA_CalculateSymInfNormResidual(2, rowp.data(), cols.data(), vals.data(), x.data(), 1, b.data()), 0.0);
    std::vector<double> zero = {0, 0};
    // A x is still (1, -3) here, so the 0 is a special answer for a zero right-hand side and not a
    // sign of a small residual.
    EXPECT_EQ(LA_CalculateSymInfNormResidual(2, rowp.data(), cols.data(), vals.data(), x.data(), 1, zero.data()), 0.0);
    std::vector<double> strided = {3, 99, 1, 99}, off = {1, -2};
    // Residual 1, ||b|| 2, ||A|| 5, ||x|| 3 (elements 0 and 2).
    EXPECT_DOUBLE_EQ(
        LA_CalculateSymInfNormResidual(2, rowp.data(), cols.data(), vals.data(), strided.data(), 2, off.data()),
        1.0 / (2.0 + 5.0 * 3.0));
    std::vector<std::int32_t> colp = {0, 2, 3}, rows = {0, 1, 1};
    std::vector<double> lower = {1, -2, 3}, work(2);
    // The stored -2 counts in both columns by symmetry, giving sums of 3 and 5.
    EXPECT_EQ(Get1NormOfLowerTriangMatrix(2, colp.data(), rows.data(), lower.data(), work.data()), 5.0);
    std::vector<std::int32_t> dc = {0, 1, 2}, dr = {0, 1};
    std::vector<double> dv = {-7, 2};
    // Absolute values are used, so the -7 gives the norm.
    EXPECT_EQ(Get1NormOfLowerTriangMatrix(2, dc.data(), dr.data(), dv.data(), work.data()), 7.0);
}

}  // namespace
}  // namespace tavro
