#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "linalg/parallel/aba_product.h"
#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/la_fixture.h"
#include "linalg/parallel/storage.h"
#include "linalg/parallel/triangle_product.h"

namespace tavro {
namespace {

using testing::lower_rel_diff;
using testing::spd_full;

class AbaProduct : public testing::LaFixture {};

TEST_F(AbaProduct, ShareCountsAndBlockSizes) {
    struct Case {
        int n, threads, hybrid, shares;
    };
    for (const Case c : {Case{249, 8, 0, 1}, Case{250, 8, 0, 2}, Case{650, 32, 0, 8}, Case{651, 32, 0, 16},
                         Case{900, 32, 0, 16}, Case{1000, 32, 0, 32}, Case{1000, 32, 1, 16}, Case{1100, 32, 1, 32},
                         Case{651, 4, 0, 4}}) {
        EXPECT_EQ(aba_share_count(c.n, c.threads, c.hybrid), c.shares) << c.n << " " << c.threads;
    }
    configure(8, false, 1);
    EXPECT_EQ(LA_GetOptimalBlockSizeDenseABA(100, 0, env_), 100);
    EXPECT_EQ(LA_GetOptimalBlockSizeDenseABA(100, 1, env_), 100);
    EXPECT_EQ(LA_GetOptimalBlockSizeDenseABA(2000, 0, env_), 232);
    EXPECT_EQ(LA_GetOptimalBlockSizeDenseABA(2000, 1, env_), 232);
    EXPECT_EQ(LA_GetOptimalBlockSizeDenseABA(300, 0, env_), 168);
}

// B's lower triangle becomes A B A in both storages, for every share count.
// The shares and the BLAS may sum in any order, so the results of different
// thread counts agree only up to rounding: each entry is two chained dot
// products of length n, whose reordered sums differ by at most about
// 2n eps times the sum of the magnitudes; with these well-scaled matrices that
// sum stays within a small multiple of the largest entry, hence 4n eps.
TEST_F(AbaProduct, EqualsTheSquareProducts) {
    for (const auto& c : {std::pair{1, 1}, std::pair{100, 30}, std::pair{260, 64}, std::pair{700, 96}}) {
        const int n = c.first, nb = c.second;
        const double reorderTolerance = 4.0 * n * std::numeric_limits<double>::epsilon();
        const auto A = spd_full(n, 1, n), B = spd_full(n, 2, n);
        auto Af = A, Bf = B;
        LA_ConvertDenseSymLowerToFullLapack(n, Af.data(), n);
        LA_ConvertDenseSymLowerToFullLapack(n, Bf.data(), n);
        std::vector<double> AB(n * n), ref(n * n);
        blas::gemm('N', 'N', n, n, n, 1.0, Af.data(), n, Bf.data(), n, 0.0, AB.data(), n);
        blas::gemm('N', 'N', n, n, n, 1.0, AB.data(), n, Af.data(), n, 0.0, ref.data(), n);
        std::vector<double> firstL, firstH, work(static_cast<std::size_t>(n) * n), panel(static_cast<std::size_t>(nb) * n);
        for (int threads : {1, 3, 8})
            for (bool pooled : {true, false}) {
                SCOPED_TRACE(::testing::Message() << n << " nb " << nb << " threads " << threads << " pool " << pooled);
                configure(threads, pooled, 1);
                auto a = A, b = B;
                ASSERT_EQ(LA_ParallelABA(n, 0, nb, a.data(), n, b.data(), n, work.data(), env_), 0);
                EXPECT_LT(lower_rel_diff(b, ref, n, n), 1e-12);
                if (firstL.empty()) firstL = b;
                EXPECT_LT(lower_rel_diff(b, firstL, n, n), reorderTolerance);
                // Hybrid storage (one tile is the transposed triangle: orders above nb only).
                if (n <= nb) continue;
                auto ha = A, hb = B;
                std::int32_t length = 0;
                LA_ConvertSymLapackToHybrid(n, nb, ha.data(), &length, panel.data());
                LA_ConvertSymLapackToHybrid(n, nb, hb.data(), &length, panel.data());
                ASSERT_EQ(LA_ParallelABA(n, 1, nb, ha.data(), n, hb.data(), n, work.data(), env_), 0);
                if (firstH.empty()) {
                    auto serialA = A, serialB = B;
                    LA_ConvertSymLapackToHybrid(n, nb, serialA.data(), &length, panel.data());
                    LA_ConvertSymLapackToHybrid(n, nb, serialB.data(), &length, panel.data());
                    LA_ABAHybrid(n, nb, serialA.data(), serialB.data(), work.data());
                    firstH = serialB;
                }
                EXPECT_LT(lower_rel_diff(hb, firstH, n, n), reorderTolerance);
                LA_ConvertSymHybridToLapack(n, nb, hb.data(), panel.data());
                EXPECT_LT(lower_rel_diff(hb, ref, n, n), 1e-12);
            }
    }
}

TEST_F(AbaProduct, IdentityCases) {
    const int n = 300, nb = 64;
    configure(4, true, 1);
    std::vector<double> I(n * n, 0.0), work(n * n);
    for (int i = 0; i < n; ++i) I[i * n + i] = 1.0;
    const auto B = spd_full(n, 5, n);
    auto a = I, b = B;
    ASSERT_EQ(LA_ParallelABA(n, 0, nb, a.data(), n, b.data(), n, work.data(), env_), 0);
    EXPECT_LT(lower_rel_diff(b, B, n, n), 1e-15);
}

}  // namespace
}  // namespace tavro
