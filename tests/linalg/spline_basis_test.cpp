#include "linalg/dense/spline_basis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/packed.h"
#include "linalg/dense/packed_matrix.h"

namespace tavro {
namespace {

// B-spline j of degree d at x by the Cox-de Boor recursion.
double cox_de_boor(const std::vector<double>& t, int j, int d, double x) {
    if (d == 0) return t[j] <= x && x < t[j + 1] ? 1.0 : 0.0;
    double v = 0.0;
    const double a = t[j + d] - t[j], b = t[j + d + 1] - t[j + 1];
    if (a > 0) v += (x - t[j]) / a * cox_de_boor(t, j, d - 1, x);
    if (b > 0) v += (t[j + d + 1] - x) / b * cox_de_boor(t, j + 1, d - 1, x);
    return v;
}

TEST(SplineBasis, ValuesMatchTheRecursion) {
    const std::vector<double> knots = {0, 0, 0, 0, 0.2, 0.5, 0.5, 0.7, 1, 1, 1, 1};
    for (int d : {0, 1, 2, 3}) {
        SCOPED_TRACE(d);
        std::int32_t cursor = d;
        std::vector<double> basis(d + 1), right(d + 1), left(d + 1);
        // Points in increasing order, as the design code visits them.
        for (double x : {0.05, 0.2, 0.3, 0.49, 0.5, 0.6, 0.69, 0.85, 0.99}) {
            // Knots of the degree: the outer d copies of 0 and 1 belong to
            // the cubic; use the inner part for lower degrees.
            const int off = 3 - d;
            const std::vector<double> t(knots.begin() + off, knots.end() - off);
            std::int32_t c = cursor;
            ASSERT_EQ(zmaopb(d, static_cast<int>(t.size()), &c, t.data(), basis.data(), right.data(), x, left.data()),
                      0);
            EXPECT_GE(c, cursor);
            cursor = c;
            EXPECT_GT(t[c], x);
            double sum = 0;
            for (int r = 0; r <= d; ++r) {
                EXPECT_NEAR(basis[r], cox_de_boor(t, c - 1 - d + r, d, x), 1e-14) << x << " " << r;
                sum += basis[r];
            }
            EXPECT_NEAR(sum, 1.0, 1e-14);
        }
    }
}

TEST(SplineBasis, CursorAndEndCases) {
    const std::vector<double> t = {0, 0, 0, 0, 1, 1, 1, 1};
    std::vector<double> basis(4), right(3), left(3);
    std::int32_t cursor = 3;
    EXPECT_EQ(zmaopb(3, 8, &cursor, t.data(), basis.data(), right.data(), 0.5, left.data()), 0);
    EXPECT_EQ(cursor, 4);
    EXPECT_EQ(basis, (std::vector<double>{0.125, 0.375, 0.375, 0.125}));
    // Degree 0.
    std::int32_t c0 = 0;
    const std::vector<double> k0 = {0, 1, 2};
    std::vector<double> b0(1, 0.0);
    EXPECT_EQ(zmaopb(0, 3, &c0, k0.data(), b0.data(), right.data(), 0.5, left.data()), 0);
    EXPECT_EQ(b0[0], 1.0);
    // Beyond the last interval: evaluated at the knot where the cursor stops.
    cursor = 3;
    EXPECT_EQ(zmaopb(3, 8, &cursor, t.data(), basis.data(), right.data(), 1.5, left.data()), 1);
    EXPECT_EQ(cursor, 5);  // the search limit nk - d
    // Below knot d - 1: evaluated there.
    const std::vector<double> u = {0, 0.1, 0.2, 0.4, 0.6, 0.8, 1.0};
    std::int32_t cu = 2;
    std::vector<double> at(3), below(3);
    EXPECT_EQ(zmaopb(2, 7, &cu, u.data(), below.data(), right.data(), -0.5, left.data()), -1);
    std::int32_t cu2 = 2;
    EXPECT_EQ(zmaopb(2, 7, &cu2, u.data(), at.data(), right.data(), 0.1, left.data()), 0);
    EXPECT_EQ(cu, cu2);
    EXPECT_EQ(below, at);
    // A cursor already past x is not moved back: the values are those of the
    // interval at the cursor.
    std::int32_t ahead = 5;
    EXPECT_EQ(zmaopb(2, 7, &ahead, u.data(), at.data(), right.data(), 0.3, left.data()), 0);
    EXPECT_EQ(ahead, 5);
}

// Whether the Toeplitz matrix of (1, r_1, ..., r_n) is positive definite.
bool toeplitz_pd(const std::vector<double>& r, double lambda) {
    const int m = static_cast<int>(r.size()) + 1;
    std::vector<double> T(packed_size(m));
    for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) T[packed_index(i, j)] = i == j ? 1.0 : std::pow(lambda, i - j) * r[i - j - 1];
    for (int i = 0; i < m; ++i)
        if (!(zchol(i, T.data(), 0.0) > 0.0)) return false;
    return true;
}

TEST(SplineBasis, AutocorrelationDamping) {
    std::vector<double> work(30);
    const std::vector<double> ar = {0.6, 0.36, 0.216, 0.1296};
    EXPECT_EQ(zposdef(ar.data(), 4, work.data()), 1.0);
    const std::vector<double> bad = {0.9, 0.9, 0.9, -0.9, 0.5};
    ASSERT_FALSE(toeplitz_pd(bad, 1.0));
    const double lambda = zposdef(bad.data(), 5, work.data());
    EXPECT_LT(lambda, 1.0);
    EXPECT_GT(lambda, 0.0);
    EXPECT_TRUE(toeplitz_pd(bad, lambda));
}

}  // namespace
}  // namespace tavro
