/*
 * Compares the inverse of a Cholesky factor and the triangular products built from it with LAPACK,
 * first the serial routines and then the parallel ones. A^-1 is reached in steps: factor L, its
 * inverse X, then X'X, each overwriting its input. The parallel tests start from LAPACK's factor,
 * so an error cannot come from the factorisation, and they also require exact equality between
 * thread counts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "linalg/lapack.h"
#include "linalg/parallel/dense_chol_parallel.h"
#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/la_fixture.h"
#include "linalg/parallel/ltl_product.h"
#include "linalg/parallel/tri_inverse.h"

namespace tavro {
namespace {

using testing::lower_rel_diff;
using testing::spd_full;
using testing::upper_untouched;

class CholeskyInverse : public testing::LaFixture {};

struct Reference {
    std::vector<double> L, X, XtX;  // factor, its inverse, X'X = A^-1
};

// Each step copies the previous result and overwrites its lower triangle; the filler above the
// diagonal stays. X'X is the inverse because (L L')^-1 = L^-T L^-1.
Reference reference(const std::vector<double>& A, int n, int ld) {
    Reference r;
    int info = 0;
    r.L = A;
    dpotrf_("L", &n, r.L.data(), &ld, &info);
    EXPECT_EQ(info, 0);
    r.X = r.L;
    dtrtri_("L", "N", &n, r.X.data(), &ld, &info);
    EXPECT_EQ(info, 0);
    r.XtX = r.X;
    dlauum_("L", &n, r.XtX.data(), &ld, &info);
    EXPECT_EQ(info, 0);
    return r;
}

TEST_F(CholeskyInverse, SerialRoutinesEqualLapack) {
    for (int n : {1, 4, 96, 97, 100, 300}) {
        SCOPED_TRACE(n);
        const int ld = n + 2;
        const auto A = spd_full(n, 40u + n, ld);
        const Reference ref = reference(A, n, ld);
        auto X = ref.L;
        LA_FindInverseTriang('L', n, X.data(), ld);
        EXPECT_LT(lower_rel_diff(X, ref.X, n, ld), 1e-12);
        EXPECT_TRUE(upper_untouched(X, n, ld));
        // Runs on the computed X rather than ref.X, so the result carries the errors of both
        // steps.
        LA_FormLtLorUUt('L', n, X.data(), ld);
        EXPECT_LT(lower_rel_diff(X, ref.XtX, n, ld), 1e-12);
        EXPECT_TRUE(upper_untouched(X, n, ld));
        auto I = A;
        // Factor, inverse and product in one call, starting from A itself.
        EXPECT_EQ(LA_FindInverseChol(n, I.data(), ld, 1, 1e-8), 0);
        EXPECT_LT(lower_rel_diff(I, ref.XtX, n, ld), 1e-12);
        // The upper forms on U = L' give the transposes.
        std::vector<double> U(A.size(), 0.0), T(A.size(), 0.0);
        // Writes only the upper triangle of the target; the rest keeps its zeros.
        auto transpose = [&](const std::vector<double>& from, std::vector<double>& to) {
            for (int j = 0; j < n; ++j)
                for (int i = j; i < n; ++i) to[static_cast<std::size_t>(i) * ld + j] = from[static_cast<std::size_t>(j) * ld + i];
        };
        transpose(ref.L, U);
        // With U = L', U^-1 is the transpose of L^-1, so the expected result is ref.X transposed.
        LA_FindInverseTriang('U', n, U.data(), ld);
        transpose(ref.X, T);
        double d = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i)
                d = std::max(d, std::fabs(U[static_cast<std::size_t>(j) * ld + i] - T[static_cast<std::size_t>(j) * ld + i]));
        EXPECT_LT(d, 1e-12 * (1 + std::fabs(T[0])));
        // L L' of the factor gives A back.
        auto P = ref.L;
        LA_FormLLt(n, P.data(), ld);
        EXPECT_LT(lower_rel_diff(P, A, n, ld), 1e-12);
    }
}

TEST_F(CholeskyInverse, SmallCases) {
    std::vector<double> a = {3.0};
    LA_FormLtLorUUt('L', 1, a.data(), 1);
    EXPECT_EQ(a[0], 9.0);
    // Continues from the 9 left in a: 9 * 9 = 81.
    LA_FormLLt(1, a.data(), 1);
    EXPECT_EQ(a[0], 81.0);
    // Column-major, so this is the identity with a 5 above the diagonal. The 5 must be neither
    // read nor written.
    std::vector<double> I = {1, 0, 5, 1};
    LA_FormLtLorUUt('L', 2, I.data(), 2);
    EXPECT_EQ(I, (std::vector<double>{1, 0, 5, 1}));
}

// Factor, inverse and L'L on every thread count and block size equal LAPACK;
// for one block size the results do not depend on the thread count.
TEST_F(CholeskyInverse, ParallelEqualsLapackAndSerial) {
    struct Case {
        int n, nb;
    };
    // Block size 0 is accepted, 64 exceeds its order 50, 230 is exactly ten blocks of 23, and 601
    // leaves a last block of one row.
    for (const Case c : {Case{1, 1}, Case{7, 0}, Case{50, 64}, Case{230, 23}, Case{601, 100}, Case{1200, 104},
                         Case{2000, 136}}) {
        const int ld = c.n;
        const auto A = spd_full(c.n, 70u + c.n, ld);
        const Reference ref = reference(A, c.n, ld);
        std::vector<double> firstX, firstXtX;
        const bool large = c.n > 1500;
        for (int threads : {1, 2, 5, 8})
            for (bool pooled : {true, false}) {
                // Order 2000 runs only with a pool and on 1 and 8 threads, two runs instead of
                // eight.
                if (large && (threads == 2 || threads == 5 || !pooled)) continue;
                SCOPED_TRACE(::testing::Message() << c.n << " nb " << c.nb << " threads " << threads << " pool " << pooled);
                configure(threads, pooled, 1);
                auto X = ref.L;
                ASSERT_EQ(LA_ParallelFindInverseTriang(c.n, 0, c.nb, ld, X.data(), env_), 0);
                EXPECT_LT(lower_rel_diff(X, ref.X, c.n, ld), 1e-12);
                // Continues from this run's X, so equal bits in XtX also depend on equal bits in
                // X.
                auto XtX = X;
                ASSERT_EQ(LA_ParallelFormLtL(c.n, 0, c.nb, ld, XtX.data(), env_), 0);
                EXPECT_LT(lower_rel_diff(XtX, ref.XtX, c.n, ld), 1e-12);
                // The first run, on one thread, sets the reference that the others must match
                // exactly.
                if (firstX.empty()) {
                    firstX = X;
                    firstXtX = XtX;
                } else {
                    EXPECT_EQ(X, firstX);
                    EXPECT_EQ(XtX, firstXtX);
                }
            }
    }
}

}  // namespace
}  // namespace tavro
