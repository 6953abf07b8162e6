/*
 * Tests the routines around the factorisation: log-determinant and rank, the block sweep, the
 * product that fills one triangle, and the packed-storage copies with the product A B A. Each is
 * compared with a reference built from LAPACK and full square products, or with a small case
 * worked by hand. Full matrices are column-major, while packed ones hold the lower triangle row by
 * row. Most checks read only the triangle that the routine defines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/packed.h"
#include "linalg/lapack.h"
#include "linalg/parallel/dense_chol_parallel.h"
#include "linalg/parallel/dense_chol_serial.h"
#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/la_fixture.h"
#include "linalg/parallel/logdet_sweep.h"
#include "linalg/parallel/triangle_product.h"

namespace tavro {
namespace {

using testing::lower_rel_diff;
using testing::random_spd;
using testing::spd_full;

class ParallelProducts : public testing::LaFixture {};

TEST_F(ParallelProducts, LogDeterminantAndRank) {
    const int n = 150;
    auto L = spd_full(n, 2, n);
    int info = 0, nn = n;
    dpotrf_("L", &nn, L.data(), &nn, &info);
    double ref = 0;
    // det A is the product of the squared diagonal elements of L, hence 2 log for each.
    for (int i = 0; i < n; ++i) ref += 2 * std::log(L[i * n + i]);
    std::int32_t rank = -1;
    double logdet = 0;
    std::vector<char> flags(n);
    EXPECT_EQ(LA_DenseGetLRankLogDeterminant(n, 0, 40, n, 0, L.data(), &rank, flags.data(), &logdet), 0);
    EXPECT_EQ(rank, n);
    EXPECT_NEAR(logdet, ref, 1e-12 * std::fabs(ref));
    // A skipped pivot: not counted, flagged '0', its column cleared on request.
    L[7 * n + 7] = kZeroPivotMarker;
    // An element below the marked diagonal, to show that the whole column is cleared and not just
    // the marker.
    L[7 * n + 30] = 0.5;
    // The fifth argument, now 1, asks for the clearing; the call above passed 0.
    EXPECT_EQ(LA_DenseGetLRankLogDeterminant(n, 0, 40, n, 1, L.data(), &rank, flags.data(), &logdet), 0);
    EXPECT_EQ(rank, n - 1);
    EXPECT_EQ(flags[7], '0');
    EXPECT_EQ(flags[8], '1');
    EXPECT_EQ(L[7 * n + 7], 0.0);
    EXPECT_EQ(L[7 * n + 30], 0.0);
    // 2^256 is not the marker; an infinite diagonal answers 8 only when the
    // log-determinant is asked for.
    std::vector<double> d = {std::ldexp(1.0, 256), 99, 99, 1.0};
    // Only the diagonal enters the result: 2 * 256 * log 2 + 2 * log 1, about 354.89, whatever the
    // two 99s hold. The flags may be null.
    EXPECT_EQ(LA_DenseGetLRankLogDeterminant(2, 0, 2, 2, 0, d.data(), &rank, nullptr, &logdet), 0);
    EXPECT_NEAR(logdet, 2 * 256 * std::log(2.0), 1e-12);
    d[3] = HUGE_VAL;
    // Set to -1 so that the check below shows that rank is not written when the answer is 8.
    rank = -1;
    EXPECT_EQ(LA_DenseGetLRankLogDeterminant(2, 0, 2, 2, 0, d.data(), &rank, nullptr, &logdet), 8);
    EXPECT_EQ(rank, -1);
    EXPECT_EQ(LA_DenseGetLRankLogDeterminant(2, 0, 2, 2, 0, d.data(), &rank, nullptr, nullptr), 0);
}

TEST_F(ParallelProducts, SweepBlockMatchesItsDefinition) {
    std::vector<double> small = {4, 2, 99, 3};
    // Sweeping the first variable by hand: 1 / 4 = 0.25, then -2 * 0.25 = -0.5, then 3 - 2 * 2 / 4
    // = 2. The 99 above the diagonal stays.
    EXPECT_EQ(LA_ParallelDenseSweepBlock(2, 1, 2, small.data(), nullptr, nullptr, env_), 0);
    EXPECT_EQ(small, (std::vector<double>{0.25, -0.5, 99, 2}));
    const int N = 500;
    // With k = 500 the whole matrix is swept and there is no A21 or A22 left.
    for (int k : {1, 200, 500})
        for (int threads : {1, 8}) {
            SCOPED_TRACE(::testing::Message() << "k " << k << " threads " << threads);
            configure(threads, true, 1);
            const auto A = spd_full(N, 31, N);
            // Reference: A11^-1 by LAPACK, then the products.
            std::vector<double> inv(static_cast<std::size_t>(k) * k);
            // Only the lower triangle of A is valid, so element (i, j) is read as (max, min) to
            // fill the full leading block.
            for (int j = 0; j < k; ++j)
                for (int i = 0; i < k; ++i) inv[j * k + i] = A[static_cast<std::size_t>(std::min(i, j)) * N + std::max(i, j)];
            int info = 0;
            dpotrf_("L", &k, inv.data(), &k, &info);
            dpotri_("L", &k, inv.data(), &k, &info);
            // dpotri fills only the lower triangle, but gemm below reads inv as a full square.
            LA_ConvertDenseSymLowerToFullLapack(k, inv.data(), k);
            auto ref = A;
            for (int j = 0; j < k; ++j)
                for (int i = j; i < k; ++i) ref[static_cast<std::size_t>(j) * N + i] = inv[j * k + i];
            if (k < N) {
                std::vector<double> A21(static_cast<std::size_t>(N - k) * k);
                for (int j = 0; j < k; ++j)
                    for (int i = k; i < N; ++i) A21[static_cast<std::size_t>(j) * (N - k) + i - k] = A[static_cast<std::size_t>(j) * N + i];
                // Writes -A21 A11^-1 straight into ref; the next product reuses it and needs A21
                // itself, which is why A21 was copied out.
                blas::gemm('N', 'N', N - k, k, k, -1.0, A21.data(), N - k, inv.data(), k, 0.0, ref.data() + k, N);
                // A22 - A21 A11^-1 A21' = A22 + (-A21 A11^-1) A21'.
                blas::gemm('N', 'T', N - k, N - k, k, 1.0, ref.data() + k, N, A21.data(), N - k, 1.0,
                           ref.data() + static_cast<std::size_t>(k) * N + k, N);
            }
            auto S = A;
            // Filled with x so that a flag left unwritten shows up in the comparison with all
            // ones.
            std::vector<char> flags(k, 'x');
            EXPECT_EQ(LA_ParallelDenseSweepBlock(N, k, N, S.data(), nullptr, flags.data(), env_), 0);
            // The trailing product above also wrote the upper half of ref's A22, so only the lower
            // triangles can be compared.
            EXPECT_LT(lower_rel_diff(S, ref, N, N), 1e-12);
            EXPECT_EQ(std::string(flags.begin(), flags.end()), std::string(k, '1'));
        }
}

TEST_F(ParallelProducts, TriangleProductEqualsTheSquareProduct) {
    std::mt19937_64 gen(4);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {1, 32, 33, 100})
        for (const char* t : {"NN", "NT", "TN", "TT"})
            for (char uplo : {'L', 'U'})
                for (double beta : {0.0, 1.0}) {
                    SCOPED_TRACE(::testing::Message() << n << t << uplo << beta);
                    const int k = 7, ld = 120;
                    // Square buffers of order ld hold either shape of operand, n by k or k by n,
                    // for each pair of transpose letters.
                    std::vector<double> A(ld * ld), B(ld * ld), Y(ld * ld);
                    for (double& a : A) a = u(gen);
                    for (double& b : B) b = u(gen);
                    // Y starts with random values, so a product that used the old contents at beta
                    // 0, or skipped an element, would give a wrong number.
                    for (double& y : Y) y = u(gen);
                    // The reference updates the whole square from the same starting Y.
                    auto full = Y;
                    blas::gemm(t[0], t[1], n, n, k, 0.5, A.data(), ld, B.data(), ld, beta, full.data(), ld);
                    const double alpha = 0.5;
                    dgemmt(&uplo, &t[0], &t[1], &n, &k, &alpha, A.data(), &ld, B.data(), &ld, &beta, Y.data(), &ld);
                    for (int j = 0; j < ld; ++j)
                        for (int i = 0; i < ld; ++i) {
                            // Inside means in the chosen triangle, diagonal included.
                            const bool inside = i < n && j < n && (uplo == 'L' ? i >= j : i <= j);
                            const double want = inside ? full[j * ld + i] : Y[j * ld + i];
                            ASSERT_NEAR(Y[j * ld + i], want, 1e-13) << i << "," << j;
                            // In the other triangle Y must not hold the value that the square
                            // product put into full.
                            if (!inside && i < n && j < n) {
                                ASSERT_NE(Y[j * ld + i], full[j * ld + i]);
                            }
                        }
                }
}

TEST_F(ParallelProducts, PackedCopiesAndPackedAba) {
    const int n = 3;
    std::vector<double> P = {1, 2, 3, 4, 5, 6};  // rows (1), (2, 3), (4, 5, 6)
    std::vector<double> band(3);
    // Copies row 1 alone, the range being half open, as a full column of the symmetric matrix: 2
    // and 3 come from packed row 1, and 5 from row 2 by symmetry.
    LA_CopyPackedRowToLapack(n, 1, 2, P.data(), band.data());
    EXPECT_EQ(band, (std::vector<double>{2, 3, 5}));
    std::vector<double> full(9);
    LA_CopyPackedRowToLapack(n, 0, n, P.data(), full.data());
    EXPECT_EQ(full, (std::vector<double>{1, 2, 4, 2, 3, 5, 4, 5, 6}));
    std::vector<double> back(6, 0);
    // The round trip takes only the lower triangle of full and must give the packed rows back.
    LA_CopyLapackToPackedRow(n, 0, n, full.data(), back.data());
    EXPECT_EQ(back, P);
    // A B A against the square products.
    const int m = 90;
    const auto A = random_spd(m, 1), B = random_spd(m, 2);
    const auto Af = testing::unpack(A, m), Bf = testing::unpack(B, m);
    std::vector<double> AB(m * m), ABA(m * m);
    blas::gemm('N', 'N', m, m, m, 1.0, Af.data(), m, Bf.data(), m, 0.0, AB.data(), m);
    blas::gemm('N', 'N', m, m, m, 1.0, AB.data(), m, Af.data(), m, 0.0, ABA.data(), m);
    // Block sizes of one row, 17 with a remainder (90 = 5 * 17 + 5), the whole matrix, and one
    // beyond it.
    for (int bs : {1, 17, m, 500}) {
        SCOPED_TRACE(bs);
        auto R = B;
        // Room for a full square and two bands of m by the block size, which is capped at m: for
        // 17, 8100 + 3060 = 11160 elements.
        std::vector<double> work(m * m + 2 * m * std::min(m, bs));
        // The product replaces B in packed form, so each block size starts from a new copy R.
        LA_ABAPacked(m, A.data(), R.data(), bs, work.data());
        // The same element (i, j) is read from both layouts: by packed row in R, by column in ABA.
        for (int i = 0; i < m; ++i)
            for (int j = 0; j <= i; ++j) ASSERT_NEAR(R[packed_index(i, j)], ABA[j * m + i], 1e-12 * std::fabs(ABA[0]) + 1e-12);
    }
}

}  // namespace
}  // namespace tavro
