/*
 * Checks the mixed-radix Fourier transform at three levels: the splitting of a length into
 * factors, the in-place complex transform, and the packed real transform. The factor tests compare
 * with lists written out by hand. The transform tests run a fixed series through the routine and
 * through a slow sum taken straight from the definition, then compare within a bound scaled to the
 * data. Both signs of the exponent are tried, and neither direction divides by n. Lengths that
 * cannot be factored must be refused by a return code.
 */
#include "mcmc/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace tavro {
namespace {

using Complex = std::complex<double>;

// The transform by its definition, in long double.
std::vector<Complex> direct_dft(const std::vector<Complex>& z, int sign) {
    const auto n = static_cast<long>(z.size());
    std::vector<Complex> out(z.size());
    for (long k = 0; k < n; ++k) {
        std::complex<long double> sum = 0.0L;
        for (long j = 0; j < n; ++j) {
            // Reducing j*k modulo n drops whole turns, which leaves the sum unchanged but keeps
            // the angle small and accurate. With n = 1000 and j = k = 999 the product 998001
            // becomes 1, a thousandth of a turn instead of 998 turns.
            const long double angle = sign * 2.0L * 3.14159265358979323846264L * ((j * k) % n) / n;
            sum += std::complex<long double>(z[j].real(), z[j].imag()) *
                   std::complex<long double>(std::cos(angle), std::sin(angle));
        }
        out[k] = Complex(static_cast<double>(sum.real()), static_cast<double>(sum.imag()));
    }
    return out;
}

std::vector<double> test_series(long n) {
    std::vector<double> x(n);
    for (long j = 0; j < n; ++j) x[j] = std::sin(0.37 * j * j + 1.1) + 0.25 * std::cos(3.1 * j) + 0.01 * j;
    return x;
}

// The error bound of a mixed-radix transform grows like eps log n times
// the norm of the data: 1e-13 times sum |z_j| covers every length here.
double tolerance(const std::vector<double>& x) {
    double s = 0.0;
    for (double v : x) s += std::fabs(v);
    // The added 1 keeps the bound above zero even for a series of zeros.
    return 1e-13 * (s + 1.0);
}

TEST(FftFactors, SquaresThenSquareFreeThenSquaresReversed) {
    struct Case {
        std::int64_t n;
        std::vector<std::int64_t> factors;
    };
    // 200 = (5*2)^2 * 2 gives 5, 2, then the lone 2, then 2, 5. 1024 = (4*4*2)^2 has no
    // square-free part, so its list is a plain palindrome.
    const Case cases[] = {
        {2, {2}},          {12, {2, 3, 2}},     {16, {4, 4}},           {200, {5, 2, 2, 2, 5}},
        {64, {4, 2, 2, 4}}, {90, {3, 2, 5, 3}}, {143, {11, 13}},        {1000, {5, 2, 2, 5, 2, 5}},
        {1024, {4, 4, 2, 2, 4, 4}},
    };
    for (const Case& c : cases) {
        std::int64_t f[kFftMaxFactors];
        std::int32_t squares = 0;
        std::int64_t largest = kFftLargestFactor, product = kFftSquareFreeProduct;
        const std::int32_t count = zfftfac(f, c.n, &squares, &largest, &product);
        std::int64_t prod = 1;
        for (std::int32_t i = 0; i < count; ++i) prod *= f[i];
        EXPECT_EQ(prod, c.n) << c.n;
        EXPECT_EQ(std::vector<std::int64_t>(f, f + count), c.factors) << c.n;
    }
}

TEST(FftFactors, RefusesLargePrimesAndLargeSquareFreeProducts) {
    // 210 has only small primes and fails on its square-free product, while 29 * 29 is a perfect
    // square and fails on the prime itself.
    for (std::int64_t n : {1L, 29L, 199L, 2L * 3 * 5 * 7, 29L * 29}) {
        std::int64_t f[kFftMaxFactors];
        std::int32_t squares = 0;
        std::int64_t largest = kFftLargestFactor, product = kFftSquareFreeProduct;
        EXPECT_EQ(zfftfac(f, n, &squares, &largest, &product), 0) << n;
    }
}

TEST(Fft, ComplexTransformEqualsTheDefinitionForFactoringLengths) {
    for (long n : {2L, 3L, 4L, 5L, 6L, 7L, 8L, 9L, 12L, 15L, 16L, 25L, 30L, 49L, 60L, 64L, 100L, 121L, 143L, 200L,
                   529L, 1000L}) {
        for (int sign : {1, -1}) {
            std::vector<double> re = test_series(n), im = test_series(n + 3);
            im.resize(n);
            std::vector<Complex> z(n);
            for (long j = 0; j < n; ++j) z[j] = Complex(re[j], im[j]);
            const std::vector<Complex> want = direct_dft(z, sign);
            ASSERT_EQ(zfft(re.data(), im.data(), n, n, n, sign), 0) << n;
            // Doubled because |z_j| is at most |re_j| + |im_j|.
            const double tol = 2.0 * tolerance(test_series(n));
            for (long k = 0; k < n; ++k) {
                EXPECT_NEAR(re[k], want[k].real(), tol) << "n=" << n << " k=" << k;
                EXPECT_NEAR(im[k], want[k].imag(), tol) << "n=" << n << " k=" << k;
            }
        }
    }
}

TEST(Fft, ComplexTransformRefusesWhatDoesNotFactor) {
    std::vector<double> re = test_series(199), im(199, 0.0);
    const std::vector<double> before = re;
    EXPECT_EQ(zfft(re.data(), im.data(), 199, 199, 199, 1), 1);
    // A refused call must leave the real part as it was.
    EXPECT_EQ(re, before);
    EXPECT_EQ(zfft(re.data(), im.data(), 1, 1, 1, 1), 1);
}

// The packed real transform, through the half-length path (even lengths)
// and the full complex path (odd lengths, and even ones whose half does not
// factor); lengths that do not factor at all are refused.
TEST(Fft, RealTransformEqualsTheDefinition) {
    for (long n : {2L, 3L, 8L, 9L, 10L, 15L, 16L, 22L, 50L, 64L, 100L, 128L, 198L, 200L, 2L * 3 * 5 * 7 * 2}) {
        for (int sign : {1, -1}) {
            const std::vector<double> x0 = test_series(n);
            std::vector<Complex> z(x0.begin(), x0.end());
            const std::vector<Complex> want = direct_dft(z, sign);
            std::vector<double> x = x0, y(n);
            if (zfftst(x.data(), y.data(), n, sign) != 0) {
                ADD_FAILURE() << "length " << n << " refused";
                continue;
            }
            const double tol = tolerance(x0);
            const long half = n / 2;
            // Real parts fill x[0..n/2] and imaginary parts follow from k = 1. For n = 8 these are
            // x[0..4] and x[5..7], for n = 9 x[0..4] and x[5..8]. The imaginary parts at k = 0
            // and, for even n, k = n/2 are zero for real data, so they have no slot.
            for (long k = 0; k <= half; ++k) EXPECT_NEAR(x[k], want[k].real(), tol) << "n=" << n << " k=" << k;
            for (long k = 1; k <= (n + 1) / 2 - 1; ++k)
                EXPECT_NEAR(x[half + k], want[k].imag(), tol) << "n=" << n << " k=" << k;
        }
    }
    for (long n : {199L, 2L * 29}) {
        std::vector<double> x = test_series(n), y(n);
        EXPECT_EQ(zfftst(x.data(), y.data(), n, 1), 1) << n;
    }
}

}  // namespace
}  // namespace tavro
