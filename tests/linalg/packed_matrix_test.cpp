#include "linalg/dense/packed_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/packed.h"
#include "linalg/lapack.h"
#include "linalg/linalg_fixture.h"

namespace tavro {
namespace {

using testing::random_spd;
using testing::unpack;

std::vector<double> factor(std::vector<double> A, int n, double tol = 0.0) {
    for (int i = 0; i < n; ++i) zchol(i, A.data(), tol);
    return A;
}

TEST(PackedMatrix, CholeskyAndSolvesMatchLapack) {
    for (int n : {1, 2, 5, 40}) {
        SCOPED_TRACE(n);
        const auto A = random_spd(n, 11u + n);
        const auto L = factor(A, n);
        // dpotrf on the full matrix; LAPACK's lower factor in column-major
        // storage is our row-major upper part's transpose.
        auto full = unpack(A, n);
        int info = 0;
        dpotrf_("U", &n, full.data(), &n, &info);
        ASSERT_EQ(info, 0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) EXPECT_NEAR(L[packed_index(i, j)], full[i * n + j], 1e-12);
        // (L L') x = b with zchol2 then zbaksub against dpotrs.
        std::vector<double> b(n), ref(n);
        for (int i = 0; i < n; ++i) b[i] = ref[i] = std::cos(1.0 + i);
        zchol2(n, L.data(), b.data());
        zbaksub(n, L.data(), b.data());
        const int one = 1;
        dpotrs_("U", &n, &one, full.data(), &n, ref.data(), &n, &info);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], ref[i], 1e-10);
    }
}

TEST(PackedMatrix, CholeskyZeroPivotGivesZeros) {
    std::vector<double> A = {4.0, 2.0, 1.0};
    EXPECT_DOUBLE_EQ(zchol(0, A.data(), 0.0), 4.0);
    EXPECT_DOUBLE_EQ(zchol(1, A.data(), 0.0), 0.0);
    EXPECT_EQ(A, (std::vector<double>{2.0, 1.0, 0.0}));
    std::vector<double> b = {6.0, 123.0};
    zchol2(2, A.data(), b.data());
    EXPECT_EQ(b, (std::vector<double>{3.0, 0.0}));
    b = {6.0, 123.0};
    zbaksub(2, A.data(), b.data());
    EXPECT_EQ(b, (std::vector<double>{3.0, 0.0}));
    // A pivot at the tolerance is zeroed too, and the pivot is still reported.
    std::vector<double> C = {1.0, 0.0, 0.5};
    zchol(0, C.data(), 0.5);
    EXPECT_DOUBLE_EQ(zchol(1, C.data(), 0.5), 0.5);
    EXPECT_EQ(C[2], 0.0);
}

TEST(PackedMatrix, QuadraticForms) {
    const int n = 6, m = 3;
    const auto A = testing::random_symmetric(n, 5);
    const auto S = unpack(A, n);
    std::vector<double> X(n * m);
    for (int t = 0; t < n * m; ++t) X[t] = std::sin(0.9 * t + 0.1);
    auto form = [&](int a, int b) {
        double s = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) s += X[a * n + i] * S[i * n + j] * X[b * n + j];
        return s;
    };
    std::vector<double> r1 = {10.0}, w(n);
    zqform(A.data(), n, X.data(), 1, r1.data(), w.data(), 0);
    EXPECT_NEAR(r1[0], form(0, 0), 1e-13);
    zqform(A.data(), n, X.data(), 1, r1.data(), w.data(), 1);
    EXPECT_NEAR(r1[0], 2 * form(0, 0), 1e-13);
    std::vector<double> R(packed_size(m) + 1, 1.0);
    zqform(A.data(), n, X.data(), m, R.data(), w.data(), 0);
    for (int i = 0; i < m; ++i)
        for (int k = 0; k <= i; ++k) EXPECT_NEAR(R[packed_index(i, k)], form(i, k), 1e-13);
    EXPECT_EQ(R.back(), 1.0);  // nothing beyond m(m+1)/2
    zqform(A.data(), n, X.data(), m, R.data(), w.data(), 1);
    for (int i = 0; i < m; ++i)
        for (int k = 0; k <= i; ++k) EXPECT_NEAR(R[packed_index(i, k)], 2 * form(i, k), 1e-13);
    // Two vectors: three elements.
    std::vector<double> R2(4, -1.0);
    zqform(A.data(), n, X.data(), 2, R2.data(), w.data(), 0);
    EXPECT_EQ(R2[3], -1.0);
}

// Over the rows of status '1' only: equal to the form of the vector with
// the other entries set to 0, whatever the other rows and columns hold.
TEST(PackedMatrix, QuadraticFormOfStatus) {
    const int n = 5;
    const auto A = testing::random_symmetric(n, 6);
    const std::string status = "10110";
    std::vector<double> x(n), masked(n), w(n);
    for (int i = 0; i < n; ++i) {
        x[i] = std::cos(1.3 * i + 0.2);
        masked[i] = status[i] == '1' ? x[i] : 0.0;
    }
    double want = 0.0;
    zqform(A.data(), n, masked.data(), 1, &want, w.data(), 0);
    auto poisoned = A;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
            if (status[i] != '1' || status[j] != '1') poisoned[packed_index(i, j)] = std::nan("");
    EXPECT_NEAR(quadratic_form_of_status(poisoned.data(), n, x.data(), status.c_str()), want, 1e-13);
    EXPECT_EQ(quadratic_form_of_status(poisoned.data(), n, x.data(), "00000"), 0.0);
}

TEST(PackedMatrix, SandwichProduct) {
    const int n = 5;
    const auto A = testing::random_symmetric(n, 8), B = testing::random_symmetric(n, 9);
    const auto a = unpack(A, n), b = unpack(B, n);
    std::vector<double> H(packed_size(n)), w(n);
    zqforms(n, A.data(), B.data(), H.data(), w.data());
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k <= i; ++k) {
            double s = 0;
            for (int l = 0; l < n; ++l)
                for (int j = 0; j < n; ++j) s += a[i * n + l] * b[l * n + j] * a[j * n + k];
            EXPECT_NEAR(H[packed_index(i, k)], s, 1e-13);
        }
    }
    // B = I gives A A.
    std::vector<double> I(packed_size(n), 0.0);
    for (int i = 0; i < n; ++i) I[packed_index(i, i)] = 1.0;
    zqforms(n, A.data(), I.data(), H.data(), w.data());
    for (int i = 0; i < n; ++i)
        for (int k = 0; k <= i; ++k) {
            double s = 0;
            for (int l = 0; l < n; ++l) s += a[i * n + l] * a[l * n + k];
            EXPECT_NEAR(H[packed_index(i, k)], s, 1e-14);
        }
}

TEST(PackedMatrix, CovarianceToCorrelation) {
    std::vector<double> V = {4.0, 1.0, 0.0, 1.0, 1.0, 9.0};
    std::vector<double> s(3);
    zcovcor(3, V.data(), s.data());
    EXPECT_EQ(s, (std::vector<double>{2.0, 0.0, 3.0}));
    EXPECT_EQ(V, (std::vector<double>{1.0, 0.0, 0.0, 1.0 / 6.0, 0.0, 1.0}));
    std::vector<double> tiny = {1.0, 1e-14, 1.0};
    zcovcor(2, tiny.data(), s.data());
    EXPECT_EQ(tiny[1], 0.0);
    std::vector<double> negative = {-1.0, 0.5, 1.0};
    zcovcor(2, negative.data(), s.data());
    EXPECT_EQ(negative, (std::vector<double>{0.0, 0.0, 1.0}));
}

TEST(PackedMatrix, SquareAndPackedCopies) {
    const int n = 4;
    std::vector<double> S(n * n);
    for (int t = 0; t < n * n; ++t) S[t] = t;
    // k = 1 with P = S packs in place.
    std::vector<double> inPlace = S;
    zmmovrs(inPlace.data(), inPlace.data(), 1, n, n);
    const std::vector<double> packed = {0, 4, 5, 8, 9, 10, 12, 13, 14, 15};
    EXPECT_EQ(std::vector<double>(inPlace.begin(), inPlace.begin() + 10), packed);
    // Trailing block from row and column 3 (1-based) of a 5-wide matrix.
    std::vector<double> W(25);
    for (int t = 0; t < 25; ++t) W[t] = t;
    std::vector<double> P(6);
    zmmovrs(W.data(), P.data(), 3, 5, 5);
    EXPECT_EQ(P, (std::vector<double>{12, 17, 18, 22, 23, 24}));
    // Expand back.
    std::vector<double> full(n * n, -1.0);
    zmmovsr(packed.data(), full.data(), n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(full[i * n + j], S[std::max(i, j) * n + std::min(i, j)]);
}

}  // namespace
}  // namespace tavro
