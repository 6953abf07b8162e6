/*
 * Checks the packed symmetric eigenvalue solver zeigen2 and the tridiagonal routines ztred3,
 * zimtqlv and zbisect. Random matrices are compared with LAPACK, small ones with answers known by
 * hand, and a repeated eigenvalue with the properties its basis must have. Matrices go in as the
 * lower triangle packed by rows; eigenvalues come back in descending order, and vector k takes the
 * n entries from k n. An eigenvector is fixed only up to sign, so the comparisons rely on the
 * solver's sign rule: a positive component sum, or the first component when the sum is zero.
 */
#include "linalg/dense/eigen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/packed.h"
#include "linalg/dense/tridiagonal.h"
#include "linalg/lapack.h"
#include "linalg/linalg_fixture.h"

namespace tavro {
namespace {

using testing::random_symmetric;
using testing::unpack;

// dsyevd: eigenvalues descending, eigenvectors as rows (vector k at k n).
void lapack_eigen(const std::vector<double>& P, int n, std::vector<double>* w, std::vector<double>* Z) {
    auto a = unpack(P, n);
    std::vector<double> up(n);
    // Sizes of -1 make the first dsyevd call a workspace query: it solves nothing and returns the
    // sizes to allocate in wq and iw.
    int lwork = -1, liwork = -1, info = 0, iw = 0;
    double wq = 0;
    dsyevd_("V", "L", &n, a.data(), &n, up.data(), &wq, &lwork, &iw, &liwork, &info);
    lwork = static_cast<int>(wq);
    liwork = iw;
    std::vector<double> work(lwork);
    std::vector<int> iwork(liwork);
    // This call overwrites a with the eigenvectors, one per column, in ascending order of
    // eigenvalue.
    dsyevd_("V", "L", &n, a.data(), &n, up.data(), work.data(), &lwork, iwork.data(), &liwork, &info);
    ASSERT_EQ(info, 0);
    // LAPACK's ascending values are read backwards to match the solver's descending order. The
    // vectors need the same reversal: for n = 3, vector 0 comes from column 2.
    w->assign(up.rbegin(), up.rend());
    Z->assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k) {
        const int src = n - 1 - k;  // column src of the column-major result
        double s = 0;
        for (int i = 0; i < n; ++i) s += a[src * n + i];
        // The sign rule for a vector whose sum is clearly nonzero.
        const double sign = s < 0 ? -1.0 : 1.0;
        for (int i = 0; i < n; ++i) (*Z)[k * n + i] = sign * a[src * n + i];
    }
}

struct Solved {
    std::int32_t result;
    std::vector<double> w, Z;
};

// A is taken by value because zeigen2 gets a writable pointer, so the caller's matrix survives for
// later checks. n is the order and m the number of vectors wanted; the workspace is 9 n doubles.
Solved solve(std::vector<double> A, int n, int m) {
    Solved s;
    s.w.assign(n, 0.0);
    // At least one vector's room is kept, so that Z.data() is not null even for m = 0.
    s.Z.assign(static_cast<std::size_t>(n) * std::max(m, 1), 0.0);
    std::vector<double> work(9 * n);
    s.result = zeigen2(n, A.data(), s.w.data(), m, s.Z.data(), work.data());
    return s;
}

TEST(Eigen, ValuesAndVectorsAgreeWithLapack) {
    for (int n : {2, 3, 7, 30}) {
        for (unsigned seed : {1u, 2u}) {
            SCOPED_TRACE(::testing::Message() << "n=" << n << " seed=" << seed);
            const auto A = random_symmetric(n, seed * 13 + n);
            std::vector<double> w, Z;
            lapack_eigen(A, n, &w, &Z);
            const auto s = solve(A, n, n);
            EXPECT_EQ(s.result, 0);
            for (int k = 0; k < n; ++k) EXPECT_NEAR(s.w[k], w[k], 1e-12);
            for (int k = 0; k < n; ++k) {
                double sum = 0;
                for (int i = 0; i < n; ++i) sum += Z[k * n + i];
                // When the sum is near zero, rounding could decide the sign in lapack_eigen, so
                // the two vectors might differ by a factor of -1. Only the comparison of this
                // vector is skipped; its eigenvalue has been checked.
                if (std::fabs(sum) < 1e-6) continue;  // sign set by another rule
                for (int i = 0; i < n; ++i) EXPECT_NEAR(s.Z[k * n + i], Z[k * n + i], 1e-9) << k << "," << i;
            }
        }
    }
}

TEST(Eigen, SmallCases) {
    {
        const auto s = solve({-4.5}, 1, 1);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.w[0], -4.5);
        EXPECT_EQ(s.Z[0], 1.0);
    }
    {
        // The matrix with rows (2, 1) and (1, 2). One vector is asked for, yet both eigenvalues
        // must be filled in.
        const auto s = solve({2, 1, 2}, 2, 1);
        EXPECT_EQ(s.result, 0);
        EXPECT_NEAR(s.w[0], 3.0, 1e-15);
        EXPECT_NEAR(s.w[1], 1.0, 1e-15);
        EXPECT_NEAR(s.Z[0], std::sqrt(0.5), 1e-15);
        EXPECT_NEAR(s.Z[1], std::sqrt(0.5), 1e-15);
    }
    {  // diag(1, 3, 2).
        // The diagonal sits at packed positions 0, 2 and 5. Sorting gives 3, 2, 1, so the vectors
        // are the unit vectors of coordinates 2, 3 and 1, in that order.
        const auto s = solve({1, 0, 3, 0, 0, 2}, 3, 3);
        EXPECT_EQ(s.w, (std::vector<double>{3, 2, 1}));
        EXPECT_EQ(s.Z, (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0}));
    }
    {  // The identity: one cluster of three, unit vectors.
        const auto s = solve({1, 0, 1, 0, 0, 1}, 3, 3);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.w, (std::vector<double>{1, 1, 1}));
        EXPECT_EQ(s.Z, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    }
    {  // A vector summing to zero: the first component is the reference.
        // The all-ones matrix of order 2 has eigenvalues 2 and 0. The second vector, at Z[2] and
        // Z[3], is proportional to (1, -1).
        const auto s = solve({1, 1, 1}, 2, 2);
        EXPECT_NEAR(s.w[0], 2.0, 1e-15);
        EXPECT_NEAR(s.w[1], 0.0, 1e-15);
        EXPECT_GT(s.Z[2], 0.0);
        EXPECT_NEAR(s.Z[2], -s.Z[3], 1e-15);
    }
}

TEST(Eigen, BadArgumentsTouchNothing) {
    // The sevens are markers: w must still hold them after the refused calls. Z has room for three
    // vectors, so m = 3 is refused for exceeding n = 2 and not for lack of space.
    std::vector<double> A = {1, 2, 3}, w = {7, 7}, Z(6, 7), work(18, 7);
    const auto A0 = A;
    EXPECT_EQ(zeigen2(2, A.data(), w.data(), 3, Z.data(), work.data()), kEigenBadArguments);
    EXPECT_EQ(zeigen2(2, A.data(), w.data(), 1, Z.data(), nullptr), kEigenBadArguments);
    EXPECT_EQ(zeigen2(0, A.data(), w.data(), 0, Z.data(), work.data()), kEigenBadArguments);
    EXPECT_EQ(zeigen2(2, A.data(), w.data(), 1, nullptr, work.data()), kEigenBadArguments);
    EXPECT_EQ(A, A0);
    EXPECT_EQ(w, (std::vector<double>{7, 7}));
    // m = 0: eigenvalues only.
    EXPECT_EQ(zeigen2(2, A.data(), w.data(), 0, nullptr, work.data()), 0);
    // The matrix has rows (1, 2) and (2, 3), and the eigenvalues must add up to its trace, 1 + 3 =
    // 4.
    EXPECT_NEAR(w[0] + w[1], 4.0, 1e-14);
}

// Vectors of a repeated eigenvalue may be rotated freely within their space, so they are not
// compared with fixed numbers. The test checks the rule that singles out one basis, then that a
// second matrix with the same space gives the same basis.
TEST(Eigen, ClusterGetsACanonicalBasis) {
    // Q diag(5, 2, 2, 2, -1) Q' with a fixed orthogonal Q from Householder
    // reflections of a random vector.
    const int n = 5;
    std::vector<double> u = {0.3, -0.7, 0.2, 0.5, -0.1};
    double uu = 0;
    for (double x : u) uu += x * x;
    std::vector<double> Q(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) Q[i * n + j] = (i == j ? 1.0 : 0.0) - 2 * u[i] * u[j] / uu;
    // Written in descending order so that lambda[k] lines up with w[k]; the three equal values
    // make vectors 1 to 3 the cluster.
    const std::vector<double> lambda = {5, 2, 2, 2, -1};
    std::vector<double> A(packed_size(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0;
            for (int k = 0; k < n; ++k) s += Q[i * n + k] * lambda[k] * Q[j * n + k];
            A[packed_index(i, j)] = s;
        }
    // Four vectors cover the leading one and the whole cluster; all five eigenvalues are still
    // returned.
    const auto s = solve(A, n, 4);
    EXPECT_EQ(s.result, 0);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(s.w[k], lambda[k], 1e-13);
    // Orthonormal, eigenvectors of A, and vector k zero at the largest
    // component of each earlier cluster member.
    const auto S = unpack(A, n);
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            double dot = 0;
            for (int i = 0; i < n; ++i) dot += s.Z[a * n + i] * s.Z[b * n + i];
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12);
        }
        for (int i = 0; i < n; ++i) {
            double av = 0;
            for (int j = 0; j < n; ++j) av += S[i * n + j] * s.Z[a * n + j];
            EXPECT_NEAR(av, s.w[a] * s.Z[a * n + i], 1e-12);
        }
    }
    // Vector 0 belongs to eigenvalue 5, outside the cluster, so the pairs start at 1.
    for (int a = 1; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
            int piv = 0;
            // The margin keeps the earlier index when two components tie in size up to rounding.
            for (int i = 1; i < n; ++i)
                if (std::fabs(s.Z[a * n + i]) > std::fabs(s.Z[a * n + piv]) + 1e-12) piv = i;
            EXPECT_NEAR(s.Z[b * n + piv], 0.0, 1e-12);
        }
    }
    // The basis depends only on the eigenspace: changing the other
    // eigenvalues changes the rotation inverse iteration finds, not the
    // cluster's vectors.
    std::vector<double> B(packed_size(n));
    // The values around the cluster change but stay on either side of 2, so the cluster keeps
    // positions 1 to 3.
    const std::vector<double> other = {7, 2, 2, 2, 0.5};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double t = 0;
            for (int k = 0; k < n; ++k) t += Q[i * n + k] * other[k] * Q[j * n + k];
            B[packed_index(i, j)] = t;
        }
    const auto b = solve(B, n, 4);
    EXPECT_EQ(b.result, 0);
    // Starting at n skips vector 0 and compares just the three cluster vectors.
    for (int t = n; t < 4 * n; ++t) EXPECT_NEAR(b.Z[t], s.Z[t], 1e-12);
}

TEST(Tridiagonal, QlAndBisectionAgree) {
    for (int n : {1, 2, 6, 40}) {
        SCOPED_TRACE(n);
        // dee holds three runs of n: the diagonal, the subdiagonal with an unused zero first, and
        // the squares of the subdiagonal.
        std::vector<double> dee(3 * n), w1(n), w2(n), rv(2 * n);
        std::vector<std::int32_t> ind1(n), ind2(n);
        for (int i = 0; i < n; ++i) {
            dee[i] = std::sin(1.7 * i);
            dee[n + i] = i == 0 ? 0.0 : std::cos(0.9 * i);
            dee[2 * n + i] = dee[n + i] * dee[n + i];
        }
        if (n == 2) {
            // The matrix with rows (2, 1) and (1, 2), whose eigenvalues 3 and 1 are checked below.
            dee = {2, 2, 0, 1, 0, 1};
        }
        // Each routine gets its own copy, because both write to dee.
        auto dee2 = dee;
        ASSERT_EQ(zimtqlv(n, dee.data(), w1.data(), ind1.data(), rv.data()), 0);
        // The first square belongs to no matrix element, so the routines use it to report the
        // order of the values: 2 for descending here, 0 for the ascending call below.
        EXPECT_EQ(dee[2 * n], 2.0);
        ASSERT_EQ(zbisect(n, n, dee2.data(), w2.data(), ind2.data(), rv.data(), 0.0), n);
        EXPECT_EQ(dee2[2 * n], 2.0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(w1[i], w2[i], 1e-13);
        for (int i = 1; i < n; ++i) EXPECT_GE(w1[i - 1], w1[i]);
        if (n == 2) {
            EXPECT_NEAR(w1[0], 3.0, 1e-15);
            EXPECT_NEAR(w1[1], 1.0, 1e-15);
        }
        // The two smallest, ascending.
        if (n >= 2) {
            auto dee3 = dee2;
            std::vector<double> w3(2);
            // A negative count asks for that many of the smallest values, and the return value is
            // the count found. They are compared with w1 from its end, as w1 descends.
            EXPECT_EQ(zbisect(n, -2, dee3.data(), w3.data(), ind2.data(), rv.data(), 0.0), 2);
            EXPECT_EQ(dee3[2 * n], 0.0);
            EXPECT_NEAR(w3[0], w1[n - 1], 1e-13);
            EXPECT_NEAR(w3[1], w1[n - 2], 1e-13);
        }
    }
}

TEST(Tridiagonal, SplitBlocksAreNumbered) {
    // diag(1, 3, 2) reduced: every subdiagonal is zero, three blocks.
    std::vector<double> A = {1, 0, 3, 0, 0, 2};
    std::vector<double> dee(9), w(3), rv(3);
    std::vector<std::int32_t> ind(3);
    ztred3(3, A.data(), dee.data());
    EXPECT_EQ(std::vector<double>(dee.begin(), dee.begin() + 3), (std::vector<double>{1, 3, 2}));
    EXPECT_EQ(std::vector<double>(dee.begin() + 3, dee.begin() + 6), (std::vector<double>{0, 0, 0}));
    ASSERT_EQ(zimtqlv(3, dee.data(), w.data(), ind.data(), rv.data()), 0);
    EXPECT_EQ(w, (std::vector<double>{3, 2, 1}));
    // Each entry gives the block, counted from 1, that its eigenvalue came from, in the sorted
    // order of w: 3 is in block 2, 2 in block 3 and 1 in block 1.
    EXPECT_EQ(ind, (std::vector<std::int32_t>{2, 3, 1}));
}

}  // namespace
}  // namespace tavro
