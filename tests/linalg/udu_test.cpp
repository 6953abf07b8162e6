#include "linalg/dense/udu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/packed.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/lapack.h"
#include "linalg/linalg_fixture.h"

namespace tavro {
namespace {

using testing::random_spd;
using testing::random_symmetric;
using testing::unpack;

std::vector<double> eigenvalues(const std::vector<double>& P, int n) {
    auto a = unpack(P, n);
    std::vector<double> w(n);
    int lwork = -1, liwork = -1, info = 0, iw = 0;
    double wq = 0;
    dsyevd_("N", "L", &n, a.data(), &n, w.data(), &wq, &lwork, &iw, &liwork, &info);
    lwork = static_cast<int>(wq);
    liwork = iw;
    std::vector<double> work(lwork);
    std::vector<int> iwork(liwork);
    dsyevd_("N", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info);
    EXPECT_EQ(info, 0);
    return w;
}

TEST(Udu, SolvesInertiaAndDeterminantAgreeWithLapack) {
    for (int n : {1, 2, 3, 8, 25}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "n=" << n << " seed=" << seed);
            const auto A0 = random_symmetric(n, seed * 31 + n);
            auto A = A0;
            std::vector<std::int64_t> kpvt(n);
            double stats[5];
            ASSERT_EQ(zududec(n, stats, A.data(), kpvt.data(), 0.0), 0);
            // Solve against dsptrf + dsptrs (packed upper by columns is our
            // packed lower by rows).
            std::vector<double> b(n), ref(n);
            for (int i = 0; i < n; ++i) b[i] = ref[i] = 1.0 + std::sin(3.0 * i);
            zudusol(n, 1, 1, A.data(), b.data(), kpvt.data());
            auto L = A0;
            std::vector<int> ipiv(n);
            int info = 0, one = 1;
            dsptrf_("U", &n, L.data(), ipiv.data(), &info);
            ASSERT_EQ(info, 0);
            dsptrs_("U", &n, &one, L.data(), ipiv.data(), ref.data(), &n, &info);
            for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], ref[i], 1e-9 * (1 + std::fabs(ref[i])));
            // The pivots may differ from LAPACK's, which tests for no
            // interchange before the 1x1 interchange; the solutions agree.
            // Inertia and determinant from the eigenvalues.
            const auto w = eigenvalues(A0, n);
            int pos = 0, neg = 0;
            double logabs = 0, sign = 1;
            for (double v : w) {
                (v > 0 ? pos : neg) += 1;
                logabs += std::log10(std::fabs(v));
                sign *= v > 0 ? 1 : -1;
            }
            EXPECT_EQ(stats[2], pos);
            EXPECT_EQ(stats[3], neg);
            EXPECT_EQ(stats[4], 0);
            EXPECT_GE(std::fabs(stats[0]), 1.0);
            EXPECT_LT(std::fabs(stats[0]), 10.0);
            EXPECT_NEAR(std::log10(std::fabs(stats[0])) + stats[1], logabs, 1e-10);
            EXPECT_EQ(stats[0] > 0 ? 1 : -1, sign);
        }
    }
}

TEST(Udu, SeveralRightHandSidesWithAStride) {
    const int n = 6, m = 3;
    const auto A0 = random_symmetric(n, 77);
    auto A = A0;
    std::vector<std::int64_t> kpvt(n);
    ASSERT_EQ(zududec(n, nullptr, A.data(), kpvt.data(), 0.0), 0);
    std::vector<double> B(n * m);
    for (int t = 0; t < n * m; ++t) B[t] = std::cos(t);
    auto X = B;
    zudusol(n, m, m, A.data(), X.data(), kpvt.data());
    const auto S = unpack(A0, n);
    for (int r = 0; r < m; ++r)
        for (int i = 0; i < n; ++i) {
            double s = 0;
            for (int j = 0; j < n; ++j) s += S[i * n + j] * X[j * m + r];
            EXPECT_NEAR(s, B[i * m + r], 1e-10);
        }
}

TEST(Udu, EdgeCases) {
    std::vector<std::int64_t> kpvt(3, 9);
    {  // Order 1.
        std::vector<double> a = {1e-9};
        EXPECT_EQ(zududec(1, nullptr, a.data(), kpvt.data(), 1e-8), 1);
        EXPECT_EQ(kpvt[0], 0);
        a = {-2.0};
        double stats[5];
        EXPECT_EQ(zududec(1, stats, a.data(), kpvt.data(), 1e-8), 0);
        EXPECT_EQ(stats[0], -2.0);
        EXPECT_EQ(stats[3], 1.0);
    }
    {  // (0 1; 1 0): one 2x2 block.
        std::vector<double> a = {0.0, 1.0, 0.0};
        double stats[5];
        EXPECT_EQ(zududec(2, stats, a.data(), kpvt.data(), 0.0), 0);
        EXPECT_LT(kpvt[0], 0);
        EXPECT_EQ(kpvt[0], kpvt[1]);
        std::vector<double> b = {2.0, 3.0};
        zudusol(2, 1, 1, a.data(), b.data(), kpvt.data());
        EXPECT_EQ(b, (std::vector<double>{3.0, 2.0}));
        EXPECT_EQ(stats[0], -1.0);
        EXPECT_EQ(stats[2], 1.0);
        EXPECT_EQ(stats[3], 1.0);
    }
    {  // Positive definite with a dominant diagonal: 1x1 pivots in place, and
       // the solve agrees with the Cholesky solve.
        const int n = 5;
        auto A0 = random_spd(n, 4);
        auto A = A0;
        std::vector<std::int64_t> p(n);
        ASSERT_EQ(zududec(n, nullptr, A.data(), p.data(), 0.0), 0);
        for (int i = 0; i < n; ++i) EXPECT_EQ(p[i], i);
        std::vector<double> b(n), c(n);
        for (int i = 0; i < n; ++i) b[i] = c[i] = i - 2.0;
        zudusol(n, 1, 1, A.data(), b.data(), p.data());
        for (int i = 0; i < n; ++i) zchol(i, A0.data(), 0.0);
        zchol2(n, A0.data(), c.data());
        zbaksub(n, A0.data(), c.data());
        for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], c[i], 1e-12);
    }
    {  // A zero row and column is negligible; stats report a zero determinant.
        std::vector<double> a = {2.0, 0.0, 0.0, 1.0, 0.0, 3.0};
        double stats[5];
        EXPECT_GE(zududec(3, stats, a.data(), kpvt.data(), 1e-12), 1);
        EXPECT_EQ(stats[0], 0.0);
        EXPECT_EQ(stats[1], 0.0);
        EXPECT_EQ(stats[4], 1.0);
    }
}

// A pivot that is not exactly zero but no larger than the tolerance is
// negligible as a zero one is: the determinant is reported as zero, whatever
// the product of the pivots would be.
TEST(Udu, TinyPivotsGiveAZeroDeterminant) {
    struct Case {
        std::vector<double> a;
        double tol;
        double negligible;
    };
    const Case cases[] = {
        {{2.0, 0.0, 1e-20, 0.0, 0.0, 3.0}, 1e-12, 1},   // tiny, positive
        {{2.0, 0.0, -1e-13, 0.0, 0.0, 3.0}, 1e-12, 1},  // tiny, negative
        {{2.0, 0.0, 1e-12, 0.0, 0.0, 3.0}, 1e-12, 1},   // exactly at the tolerance
        {{1e-30}, 1e-12, 1},
    };
    std::vector<std::int64_t> kpvt(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a[c.a.size() == 1 ? 0 : 2]);
        std::vector<double> a = c.a;
        const std::int64_t n = a.size() == 1 ? 1 : 3;
        double stats[5] = {7, 7, 7, 7, 7};
        EXPECT_EQ(zududec(n, stats, a.data(), kpvt.data(), c.tol), 1);
        EXPECT_EQ(stats[0], 0.0);
        EXPECT_EQ(stats[1], 0.0);
        EXPECT_EQ(stats[4], c.negligible);
    }
    // Just above the tolerance the pivot counts, with its sign.
    std::vector<double> a = {2.0, 0.0, -2e-12, 0.0, 0.0, 3.0};
    double stats[5];
    EXPECT_EQ(zududec(3, stats, a.data(), kpvt.data(), 1e-12), 0);
    EXPECT_DOUBLE_EQ(stats[0] * std::pow(10.0, stats[1]), -1.2e-11);
    EXPECT_EQ(stats[3], 1.0);
}

// Order 0 (no parameter estimable) without storage: an empty factor whose
// determinant is 1, and a solve that touches nothing (the sanitizer build
// checks that no pointer is formed before the null storage).
TEST(Udu, OrderZeroNeedsNoStorage) {
    double stats[5] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(zududec(0, stats, nullptr, nullptr, 1e-12), 0);
    EXPECT_EQ(stats[0], 1.0);
    for (int k = 1; k < 5; ++k) EXPECT_EQ(stats[k], 0.0) << k;
    zudusol(0, 1, 1, nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace tavro
