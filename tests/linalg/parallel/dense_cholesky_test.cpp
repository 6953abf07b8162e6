/*
 * Checks the dense Cholesky factorisation, serial and tiled, against LAPACK's dpotrf on random
 * positive definite matrices. The fixture owns the environment env_, and configure sets its thread
 * count, pool and schedule before a parallel run. Matrices are column-major with leading dimension
 * ld and are factored in place, so a test copies or rebuilds its matrix for each run. An answer of
 * 0 means the run finished, possibly with skipped pivots marked by kZeroPivotMarker; other answers
 * report a failed pivot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/parallel/dense_chol_parallel.h"
#include "linalg/parallel/dense_chol_serial.h"
#include "linalg/parallel/la_fixture.h"

namespace tavro {
namespace {

using testing::lower_rel_diff;
using testing::spd_full;
using testing::upper_untouched;

class DenseCholesky : public testing::LaFixture {};

// Takes A by value, so the caller keeps its matrix for the run under test. dpotrf writes the
// factor over the lower triangle and leaves the upper filler alone.
std::vector<double> lapack_factor(std::vector<double> A, int n, int ld) {
    int info = 0;
    dpotrf_("L", &n, A.data(), &ld, &info);
    EXPECT_EQ(info, 0);
    return A;
}

TEST_F(DenseCholesky, SerialKernelsEqualLapack) {
    for (int n : {1, 2, 5, 96, 97, 250, 700}) {
        SCOPED_TRACE(n);
        // Three spare rows per column: a kernel that stepped columns by n instead of ld would read
        // the wrong elements.
        const int ld = n + 3;
        const auto A0 = spd_full(n, 11u + n, ld);
        const auto ref = lapack_factor(A0, n, ld);
        auto L = A0;
        EXPECT_EQ(LA_DenseCholeskyFactorize(n, L.data(), ld, nullptr, 1, 1e-8), 0);
        EXPECT_LT(lower_rel_diff(L, ref, n, ld), 1e-12);
        EXPECT_TRUE(upper_untouched(L, n, ld));
        // The upper form on the transpose gives U = L'.
        std::vector<double> U(A0.size(), 0.0);
        // Element (i, j) of the lower triangle becomes (j, i) of U: with ld 5, A0[1] goes to U[5].
        for (int j = 0; j < n; ++j)
            for (int i = j; i < n; ++i) U[static_cast<std::size_t>(i) * ld + j] = A0[static_cast<std::size_t>(j) * ld + i];
        EXPECT_EQ(LA_DenseCholeskyUFactorize(n, U.data(), ld, nullptr, 1, 1e-8), 0);
        double d = 0;
        // The difference is absolute: a diagonal element of A0 is at most 2, so no factor element
        // exceeds sqrt(2).
        for (int j = 0; j < n; ++j)
            for (int i = j; i < n; ++i)
                d = std::max(d, std::fabs(U[static_cast<std::size_t>(i) * ld + j] - ref[static_cast<std::size_t>(j) * ld + i]));
        EXPECT_LT(d, 1e-12);
        // Single precision to its own accuracy.
        std::vector<float> S(A0.begin(), A0.end());
        EXPECT_EQ(LA_DenseCholeskyFactorizeSingle(n, S.data(), ld, nullptr, 1, 1e-4f), 0);
        for (int j = 0; j < n; ++j)
            for (int i = j; i < n; ++i)
                ASSERT_NEAR(S[static_cast<std::size_t>(j) * ld + i], ref[static_cast<std::size_t>(j) * ld + i], 2e-4);
    }
}

TEST_F(DenseCholesky, PivotRule) {
    const double marker = kZeroPivotMarker;
    EXPECT_EQ(marker, 1.1579208923731618e77);
    std::vector<double> one = {4.0};
    EXPECT_EQ(LA_DenseCholeskyFactorize(1, one.data(), 1, nullptr, 0, 1e-8), 0);
    EXPECT_EQ(one[0], 2.0);
    EXPECT_EQ(LA_DenseCholeskyFactorize(0, nullptr, 1, nullptr, 0, 1e-8), 0);
    // [[4, 2], [2, 1]] is singular: the second pivot is marked, or stops.
    std::vector<double> A = {4, 2, 99, 1};
    // The first pivot gives sqrt(4) = 2 and 2 / 2 = 1 below it; the second is 1 - 1 * 1 = 0. The
    // 99 lies above the diagonal and must survive.
    EXPECT_EQ(LA_DenseCholeskyFactorize(2, A.data(), 2, nullptr, 0, kLaDefaultPivotTolerance), 0);
    EXPECT_EQ(A, (std::vector<double>{2, 1, 99, marker}));
    A = {4, 2, 99, 1};
    EXPECT_EQ(LA_DenseCholeskyFactorize(2, A.data(), 2, nullptr, 1, kLaDefaultPivotTolerance), 5);
    struct Case {
        double diagonal;
        int stop;
        int answer;
    };
    // The diagonal is the first pivot of an order 2 matrix. -3 is too negative to skip and answers
    // 5 even without stop; -1e-9 lies within the tolerance 1e-8, so stop decides; 1e38 answers 8;
    // NaN is skipped like a zero pivot.
    for (const Case c : {Case{-3, 0, 5}, Case{-3, 1, 5}, Case{-1e-9, 0, 0}, Case{-1e-9, 1, 5}, Case{1e38, 0, 8},
                         Case{std::numeric_limits<double>::quiet_NaN(), 0, 0}}) {
        SCOPED_TRACE(c.diagonal);
        std::vector<double> B = {c.diagonal, 0.5, 0.0, 1.0};
        EXPECT_EQ(LA_DenseCholeskyFactorize(2, B.data(), 2, nullptr, c.stop, 1e-8), c.answer);
        // A skipped pivot also clears the column below it, here the 0.5.
        if (c.answer == 0) {
            EXPECT_EQ(B[0], marker);
            EXPECT_EQ(B[1], 0.0);
        }
    }
    // A threshold vector replaces the tolerance pivot by pivot, also in the
    // second half of a split (order 97: 48 + 49).
    const int n = 97;
    auto S = spd_full(n, 3, n);
    std::vector<double> D(n, 1e-8);
    // Pivot 60 is at most 2, so only this threshold rejects it. It is local pivot 12 of the second
    // half: if D were not advanced by 48, D[12] = 1e-8 would apply and the pivot would stay.
    D[60] = 1e6;
    EXPECT_EQ(LA_DenseCholeskyFactorize(n, S.data(), n, D.data(), 0, 1e-8), 0);
    EXPECT_EQ(S[60 * n + 60], marker);
    for (int i = 61; i < n; ++i) EXPECT_EQ(S[60 * n + i], 0.0);
}

TEST_F(DenseCholesky, Solves) {
    std::vector<double> L = {2, 1, 0, 1};
    std::vector<double> b = {4, 3};
    // Solves L L' x = b over b. Forward: 4 / 2 = 2, then 3 - 1 * 2 = 1. Backward: 1, then (2 - 1 *
    // 1) / 2 = 0.5.
    LA_DenseCholeskySolve(2, L.data(), b.data());
    EXPECT_NEAR(b[0], 0.5, 1e-15);
    EXPECT_NEAR(b[1], 1.0, 1e-15);
}

TEST_F(DenseCholesky, BlockSizeTable) {
    configure(8, false, 1);
    EXPECT_EQ(LA_GetOptimalBlockSizeDenseChol(1000, 0, env_), 104);
    EXPECT_EQ(LA_GetOptimalBlockSizeDenseChol(4000, 0, env_), 168);
    EXPECT_EQ(LA_GetOptimalBlockSizeDenseChol(30000, 0, env_), 968);
    // On one thread order 1000 gets a block as large as the matrix, while order 3000 is still
    // divided.
    configure(1, false, 1);
    EXPECT_EQ(LA_GetOptimalBlockSizeDenseChol(1000, 0, env_), 1000);
    EXPECT_EQ(LA_GetOptimalBlockSizeDenseChol(3000, 1, env_), 968);
    configure(2, false, 0);
    EXPECT_EQ(LA_GetOptimalBlockSizeDenseChol(5000, 0, env_), 464);
}

// Every schedule, storage and thread count equals LAPACK; the static
// schedule gives the same bits for every thread count.
TEST_F(DenseCholesky, ParallelEqualsLapackAndSerial) {
    struct Case {
        int n, nb;
    };
    // The block sizes cover a block larger than the matrix (1, 4), a single exact tile (100, 100),
    // a last tile of one row (257 = 8 * 32 + 1) and uneven ends such as 600 = 9 * 64 + 24.
    for (const Case c : {Case{1, 4}, Case{5, 2}, Case{100, 100}, Case{257, 32}, Case{600, 64}, Case{1000, 232},
                         Case{2000, 104}}) {
        const int ld = c.n + 1;
        const auto A0 = spd_full(c.n, 5u + c.n, ld);
        const auto ref = lapack_factor(A0, c.n, ld);
        std::vector<double> first;
        for (int isStatic : {1, 0})
            for (int threads : {1, 2, 3, 8})
                for (bool pooled : {true, false}) {
                    SCOPED_TRACE(::testing::Message() << c.n << " nb " << c.nb << " static " << isStatic << " threads "
                                                      << threads << " pool " << pooled);
                    configure(threads, pooled, isStatic);
                    auto L = A0;
                    ASSERT_EQ(LA_ParallelDenseCholesky(c.n, 0, c.nb, ld, L.data(), nullptr, env_), 0);
                    EXPECT_LT(lower_rel_diff(L, ref, c.n, ld), 1e-12);
                    EXPECT_TRUE(upper_untouched(L, c.n, ld));
                    // The static runs come first, and the one-thread run sets the reference for
                    // exact equality. Dynamic runs are held only to the LAPACK tolerance.
                    if (isStatic == 1 && first.empty()) {
                        first = L;
                    } else if (isStatic == 1) {
                        EXPECT_EQ(L, first);
                    }
                }
    }
}

TEST_F(DenseCholesky, FailedTilesEndTheRun) {
    const int n = 400, nb = 40;
    for (int isStatic : {1, 0})
        for (int threads : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << "static " << isStatic << " threads " << threads);
            configure(threads, true, isStatic);
            // A negative pivot in tile 3 answers 5; an overflow there too.
            for (double bad : {-50.0, 1e40}) {
                auto A = spd_full(n, 9, n);
                // Index 130 falls in tile 130 / 40 = 3, so three tile columns come before the
                // failure.
                A[130 * n + 130] = bad;
                EXPECT_EQ(LA_ParallelDenseCholesky(n, 0, nb, n, A.data(), nullptr, env_), 5);
            }
            // In tile 0 an overflow answers 8 unless the static schedule runs it.
            auto A = spd_full(n, 9, n);
            A[5 * n + 5] = 1e40;
            EXPECT_EQ(LA_ParallelDenseCholesky(n, 0, nb, n, A.data(), nullptr, env_),
                      isStatic == 1 && threads > 1 ? 5 : 8);
            // A zero pivot is marked unless the environment says stop.
            auto Z = spd_full(n, 9, n);
            // With row and column 200 zero, earlier columns subtract nothing from that diagonal,
            // so the pivot is exactly 0 and the other pivots stay positive.
            for (int i = 0; i < n; ++i) Z[static_cast<std::size_t>(i) * n + 200] = Z[200 * n + i] = 0.0;
            EXPECT_EQ(LA_ParallelDenseCholesky(n, 0, nb, n, Z.data(), nullptr, env_), 0);
            EXPECT_EQ(Z[200 * n + 200], kZeroPivotMarker);
            Z = spd_full(n, 9, n);
            for (int i = 0; i < n; ++i) Z[static_cast<std::size_t>(i) * n + 200] = Z[200 * n + i] = 0.0;
            // Parameter 8 is the stop switch. configure does not reset it, so it goes back to 0
            // below before the next schedule or thread count runs.
            ASSERT_EQ(LA_SetIntParam(env_, 8, 1), 0);
            EXPECT_EQ(LA_ParallelDenseCholesky(n, 0, nb, n, Z.data(), nullptr, env_), 5);
            ASSERT_EQ(LA_SetIntParam(env_, 8, 0), 0);
        }
}

}  // namespace
}  // namespace tavro
