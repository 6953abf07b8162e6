/*
 * Checks the dense vector kernels against plain loops and small results worked by hand. The
 * long-vector tests take their data from a deterministic generator, so a failure repeats exactly,
 * and sum or add the same data naively for reference. The later tests use packed symmetric
 * storage, the lower triangle row by row with element (i, j), j <= i, at i(i+1)/2 + j. Each test
 * builds its own arrays, so order between tests does not matter, but within a test later checks
 * often reuse an array that an earlier call has written.
 */
#include "linalg/dense/vector_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "host/missing.h"
#include "host/packed.h"

namespace tavro {
namespace {

// The sine gives values of mixed sign and size, so a skipped or shifted element changes the
// result.
std::vector<double> ramp(int n, double scale = 1.0) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) v[j] = scale * std::sin(0.37 * j + 1.0);
    return v;
}

double plain_dot(const std::vector<double>& x, const std::vector<double>& y, int n) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += x[j] * y[j];
    return s;
}

TEST(VectorKernels, InnerProductAgreesOnBothSidesOfTheBlasThreshold) {
    const auto x = ramp(600), y = ramp(600, -2.0);
    // The arrays hold 600 elements throughout, so n alone decides how much is read. Counts of zero
    // and below must give 0; 499 and 500 are neighbours meant to fall on different code paths,
    // whose summation order may differ, hence the tolerance.
    for (int n : {0, -3, 1, 499, 500, 600}) {
        SCOPED_TRACE(n);
        EXPECT_NEAR(hzinner(x.data(), y.data(), n), n > 0 ? plain_dot(x, y, n) : 0.0, 1e-11);
    }
}

TEST(VectorKernels, ScaledAdditionsWriteWhereTheyShould) {
    for (int n : {10, 300, 1200}) {
        SCOPED_TRACE(n);
        const auto x = ramp(n), y0 = ramp(n, 3.0);
        // hzvaxpy into a third vector leaves y alone; in place it updates y.
        std::vector<double> y = y0, z(n, 0.0);
        hzvaxpy(z.data(), y.data(), x.data(), n, 0.5);
        for (int j = 0; j < n; ++j) EXPECT_DOUBLE_EQ(z[j], y0[j] + 0.5 * x[j]);
        EXPECT_EQ(y, y0);
        hzvaxpy(y.data(), y.data(), x.data(), n, 0.5);
        for (int j = 0; j < n; ++j) EXPECT_DOUBLE_EQ(y[j], z[j]);
        // hzvxay11, own loop and BLAS.
        y = y0;
        hzvxay11(y.data(), x.data(), n, -2.0);
        for (int j = 0; j < n; ++j) EXPECT_DOUBLE_EQ(y[j], y0[j] - 2.0 * x[j]);
        // The same array on both sides doubles y for a = 1.
        y = y0;
        hzvxay11(y.data(), y.data(), n, 1.0);
        for (int j = 0; j < n; ++j) EXPECT_DOUBLE_EQ(y[j], 2.0 * y0[j]);
    }
}

TEST(VectorKernels, ZeroFactorLeavesTargetsBitForBitEvenAgainstNaN) {
    // Zero times NaN is NaN, so a zero factor has to skip the arithmetic altogether. The bits are
    // compared because == would accept -0.0 in place of 0.0.
    std::vector<double> nan(8, missing_value()), y = ramp(8), y0 = y, z(8, 7.0);
    hzvxay11(y.data(), nan.data(), 8, 0.0);
    zvxayj1(y.data(), 1, nan.data(), 8, 0.0);
    zvxay1j(y.data(), nan.data(), 1, 8, 0.0);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(std::bit_cast<std::uint64_t>(y[j]), std::bit_cast<std::uint64_t>(y0[j]));
    // With separate output a zero factor still has to write: z starts as sevens and must end as a
    // copy of y.
    zvz111(z.data(), y.data(), nan.data(), 8, 0.0);
    EXPECT_EQ(z, y0);
}

TEST(VectorKernels, ElementwiseAndReductions) {
    const std::vector<double> x = {1.0, -4.0, 2.5}, y = {0.5, 1.0, -1.0};
    std::vector<double> z(3);
    // z = y + 2x, for example 1 + 2 * -4 = -7 in the middle.
    zvz111(z.data(), y.data(), x.data(), 3, 2.0);
    EXPECT_EQ(z, (std::vector<double>{2.5, -7.0, 4.0}));
    zvxy111(z.data(), x.data(), y.data(), 3);
    EXPECT_EQ(z, (std::vector<double>{1.5, -3.0, 1.5}));
    zvscl11(z.data(), x.data(), 3, -2.0);
    EXPECT_EQ(z, (std::vector<double>{-2.0, 8.0, -5.0}));
    zvscl11(z.data(), z.data(), 3, 0.5);
    EXPECT_EQ(z, (std::vector<double>{-1.0, 4.0, -2.5}));
    zvsca11(z.data(), x.data(), 3, 1.0);
    EXPECT_EQ(z, (std::vector<double>{2.0, -3.0, 3.5}));
    EXPECT_DOUBLE_EQ(zvsum(x.data(), 3), -0.5);
    EXPECT_EQ(zvsum(x.data(), 0), 0.0);
    EXPECT_EQ(zvmx(x.data(), 3), 2.5);
    // An empty maximum has no value and comes back missing, while the largest magnitude of nothing
    // is 0.
    EXPECT_TRUE(is_missing(zvmx(x.data(), 0)));
    EXPECT_EQ(missing_code(zvmx(x.data(), -1)), kOrdinaryMissingCode);
    EXPECT_EQ(zvamx(x.data(), 3), 4.0);
    EXPECT_EQ(zvamx(x.data(), 0), 0.0);
    // Stride 2 visits 1.0 and 2.5 and must pass over -4.0, whose magnitude would otherwise win.
    EXPECT_EQ(zvamxj(x.data(), 2, 2), 2.5);
    EXPECT_EQ(zvamxj(x.data(), 2, 1), 1.0);
    EXPECT_EQ(zvamxj(x.data(), 2, 0), 0.0);
    EXPECT_DOUBLE_EQ(zvdotj1(x.data(), 2, y.data(), 2), 0.5 + 2.5);
    z = {1.0, 1.0, 1.0, 1.0};
    // Here the target is strided: z[0] = 1 + 2 * 0.5 and z[3] = 1 + 2 * 1, and the two elements
    // between stay 1.
    zvxayj1(z.data(), 3, y.data(), 2, 2.0);
    EXPECT_EQ(z, (std::vector<double>{2.0, 1.0, 1.0, 3.0}));
    z = {1.0, 1.0};
    zvxay1j(z.data(), x.data(), 2, 2, 2.0);
    EXPECT_EQ(z, (std::vector<double>{3.0, 6.0}));
}

TEST(VectorKernels, ScaledNormAvoidsOverflow) {
    const std::vector<double> a = {3.0, 4.0}, big = {1e200, 1e200}, zero = {0.0, 0.0, 0.0};
    EXPECT_DOUBLE_EQ(zvenorm(2, 1, a.data()), 5.0);
    // Squaring 1e200 directly would overflow to infinity. Dividing by 1e200 first turns the
    // tolerance into a relative one.
    EXPECT_NEAR(zvenorm(2, 1, big.data()) / 1e200, std::sqrt(2.0), 1e-15);
    EXPECT_EQ(zvenorm(3, 1, zero.data()), 0.0);
    EXPECT_EQ(zvenorm(0, 1, a.data()), 0.0);
    const std::vector<double> strided = {3.0, 99.0, 4.0};
    EXPECT_DOUBLE_EQ(zvenorm(2, 2, strided.data()), 5.0);
    // The opposite danger: these squares underflow to zero, and a plain sum of squares would give
    // a norm of 0.
    const std::vector<double> small = {3e-200, 4e-200};
    EXPECT_NEAR(zvenorm(2, 1, small.data()) / 5e-200, 1.0, 1e-15);
}

TEST(VectorKernels, PackedRowDotProductsReadRowThenColumn) {
    // Packed 3x3 with element index as value: row 0 is (0, 1, 3), row 1 (1, 2, 4).
    const std::vector<double> P = {0, 1, 2, 3, 4, 5};
    // A unit vector picks out one element, so each product shows exactly which packed position was
    // read. Past the diagonal the row continues down column i with growing steps: row 0 reads
    // offsets 0, 1 and 3.
    const std::vector<double> e0 = {1, 0, 0}, e1 = {0, 1, 0}, e2 = {0, 0, 1};
    const std::vector<std::vector<double>> rows = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const auto& e = j == 0 ? e0 : j == 1 ? e1 : e2;
            EXPECT_EQ(zvdots1(P.data() + packed_index(i, 0), i, e.data(), 3), rows[i][j]) << i << "," << j;
        }
    }
    // Row 2 with n = 2 reads only its contiguous part.
    const std::vector<double> ones = {1, 1, 1};
    EXPECT_EQ(zvdots1(P.data() + 3, 2, ones.data(), 2), 3.0 + 4.0);
    EXPECT_EQ(zvdots1(P.data(), 0, ones.data(), 0), 0.0);
}

TEST(VectorKernels, PackedRowTimesPackedRowInEitherOrder) {
    const int n = 7;
    std::vector<double> A(packed_size(n)), B(packed_size(n));
    for (std::size_t t = 0; t < A.size(); ++t) {
        A[t] = std::cos(0.3 * t);
        B[t] = std::sin(0.7 * t + 0.2);
    }
    auto a = [&](int i, int j) { return A[packed_index_sym(i, j)]; };
    auto b = [&](int i, int j) { return B[packed_index_sym(i, j)]; };
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < n; ++k) {
            // With m = n a row runs to its diagonal and then turns down the column; with m = 3 the
            // rows from index 2 on stay in their contiguous part. Together with all pairs i, k
            // this covers turns at different places in the two rows.
            for (int m : {n, 3}) {
                double want = 0;
                for (int j = 0; j < m; ++j) want += a(i, j) * b(k, j);
                EXPECT_NEAR(zvdotss(A.data() + packed_index(i, 0), i, B.data() + packed_index(k, 0), k, m), want,
                            1e-14);
                // Same matrix on both sides.
                double self = 0;
                for (int j = 0; j < m; ++j) self += a(i, j) * a(k, j);
                EXPECT_NEAR(zvdotss(A.data() + packed_index(i, 0), i, A.data() + packed_index(k, 0), k, m), self,
                            1e-14);
            }
        }
    }
}

TEST(VectorKernels, PackedRankOneUpdate) {
    const std::vector<double> x = {1.0, 0.0, -2.0};
    // Starting from ones shows that the update adds instead of overwriting: element (2, 0) becomes
    // 1 + 0.5 * -2 * 1 = 0.
    std::vector<double> A(6, 1.0);
    EXPECT_EQ(zscp(x.data(), 3, A.data(), 0.5), 1);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j) EXPECT_DOUBLE_EQ(A[packed_index(i, j)], 1.0 + 0.5 * x[i] * x[j]);
    // Taken after the successful update. The three calls below return 0, for a missing element, a
    // zero factor and a NaN factor, and must leave the whole matrix alone, including elements that
    // come before the missing one.
    const std::vector<double> A1 = A;
    const std::vector<double> withMissing = {1.0, missing_value(), 2.0};
    EXPECT_EQ(zscp(withMissing.data(), 3, A.data(), 1.0), 0);
    EXPECT_EQ(zscp(x.data(), 3, A.data(), 0.0), 0);
    EXPECT_EQ(zscp(x.data(), 3, A.data(), std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(A, A1);
}

TEST(VectorKernels, PackedIndexIsSymmetric) {
    // 5 * 6 / 2 + 2 = 17, whichever index comes first.
    EXPECT_EQ(zisub(2, 5), 17);
    EXPECT_EQ(zisub(5, 2), 17);
    EXPECT_EQ(zisub(0, 0), 0);
    // For 70000 the result is 2450035003, beyond a signed 32-bit integer, so the index must be
    // computed in a wider type.
    for (int i : {179, 180, 181, 5000, 70000}) EXPECT_EQ(zisub(i, 3), packed_index(i, 3));
}

}  // namespace
}  // namespace tavro
