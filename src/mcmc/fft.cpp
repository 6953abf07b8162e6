/*
 * Transforms complex series by Stockham passes, which leave the bins in natural order without a
 * reordering step but need a second buffer, and real series on top of that. zfftfac splits the
 * length first; zfft then runs one pass per factor, the output of each being the input of the
 * next. For most even lengths zfftst packs the real values into half as many complex ones, calls
 * zfft and lets zfftrel separate the bins. A sign of zero or more counts as +1, a negative one as
 * -1.
 */
#include "mcmc/fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace tavro {

namespace {

using Complex = std::complex<double>;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kCos72 = 0.3090169943749475;
constexpr double kSin72 = 0.9510565162951536;
constexpr double kSin60 = 0.8660254037844387;
// Factors that the half-length path of the real transform accepts.
constexpr std::int32_t kHalfPathMaxFactors = 11;
// Lengths up to this take their work buffer from the stack.
constexpr std::int64_t kStackLength = 512;

// Records the square-free factors of m (no square divides it) in increasing
// order; false when a factor or their product exceeds its limit.
bool square_free_factors(std::int64_t m, std::int64_t* list, std::int32_t* count, std::int64_t limit,
                         std::int64_t productLimit, std::int64_t* largest, std::int64_t* product) {
    *product = 1;
    for (std::int64_t j = 2; m > 1; j = j == 2 ? 3 : j + 2) {
        // For m = 46, 2 is recorded and 23 remains; 3 does not divide it, and at j = 5, 25 > 23
        // turns j into 23, the last entry.
        if (j * j > m) j = m;  // the remaining cofactor is prime
        if (m % j != 0) continue;
        if (j > limit) return false;
        *product *= j;
        // Under the limit 209, 11 * 19 = 209 still passes and 2 * 3 * 5 * 7 = 210 fails. On
        // failure the outputs hold partial results.
        if (*product > productLimit) return false;
        list[(*count)++] = j;
        *largest = std::max(*largest, j);
        m /= j;
    }
    return true;
}

// One radix-p butterfly on v[0..p-1]: v'_k = sum_r v_r w^(rk), w =
// exp(sign 2 pi i / p).
void butterfly(Complex* v, std::int64_t p, std::int32_t sign) {
    const double s = sign >= 0 ? 1.0 : -1.0;
    switch (p) {
    case 2: {
        const Complex a = v[0], b = v[1];
        v[0] = a + b;
        v[1] = a - b;
        return;
    }
    case 3: {
        const Complex t = v[1] + v[2];
        // w = -1/2 + s i sin 60 and w^2 is its conjugate, so outputs 1 and 2 share m and differ
        // only in the sign of d.
        const Complex d = (v[1] - v[2]) * Complex(0.0, s * kSin60);
        const Complex m = v[0] - 0.5 * t;
        v[0] += t;
        v[1] = m + d;
        v[2] = m - d;
        return;
    }
    case 4: {
        const Complex a = v[0] + v[2], b = v[0] - v[2];
        const Complex c = v[1] + v[3], d = (v[1] - v[3]) * Complex(0.0, s);
        v[0] = a + c;
        v[1] = b + d;
        v[2] = a - c;
        v[3] = b - d;
        return;
    }
    case 5: {
        constexpr double kCos144 = -0.8090169943749475, kSin144 = 0.5877852522924731;
        const Complex t1 = v[1] + v[4], t2 = v[2] + v[3];
        const Complex d1 = v[1] - v[4], d2 = v[2] - v[3];
        const Complex m1 = v[0] + kCos72 * t1 + kCos144 * t2;
        const Complex m2 = v[0] + kCos144 * t1 + kCos72 * t2;
        const Complex n1 = Complex(0.0, s) * (kSin72 * d1 + kSin144 * d2);
        // Output 2 uses w^2 and w^4: the sine of 2 * 144 = 288 degrees is -sin 72, hence the
        // minus.
        const Complex n2 = Complex(0.0, s) * (kSin144 * d1 - kSin72 * d2);
        v[0] += t1 + t2;
        v[1] = m1 + n1;
        v[4] = m1 - n1;
        v[2] = m2 + n2;
        v[3] = m2 - n2;
        return;
    }
    default: {
        // The direct sum takes p^2 steps and needs a copy, as v is overwritten while later outputs
        // still read the inputs. p may not exceed kFftLargestFactor, the size of this array.
        std::array<Complex, kFftLargestFactor> in;
        std::copy(v, v + p, in.begin());
        for (std::int64_t k = 0; k < p; ++k) {
            Complex sum = 0.0;
            for (std::int64_t r = 0; r < p; ++r) {
                // Reducing r k modulo p keeps the angle within one turn, where cos and sin lose
                // less to rounding.
                const double angle = s * kTwoPi * static_cast<double>((r * k) % p) / static_cast<double>(p);
                sum += in[r] * Complex(std::cos(angle), std::sin(angle));
            }
            v[k] = sum;
        }
    }
    }
}

// One Stockham pass of radix p after `done` points per group have been
// combined: reads from (ar, ai), writes to (br, bi).
void stockham_pass(const double* ar, const double* ai, double* br, double* bi, std::int64_t n, std::int64_t p,
                   std::int64_t done, std::int32_t sign) {
    const double s = sign >= 0 ? 1.0 : -1.0;
    const std::int64_t stride = n / p;
    std::array<Complex, kFftLargestFactor> v;
    for (std::int64_t j = 0; j < stride; ++j) {
        // k is the position within a finished group of `done` points; it sets the twiddle angle,
        // and at k = 0 no twiddle is needed.
        const std::int64_t k = j % done;
        const double angle = s * kTwoPi * static_cast<double>(k) / static_cast<double>(done * p);
        for (std::int64_t r = 0; r < p; ++r) {
            const Complex z(ar[j + r * stride], ai[j + r * stride]);
            v[r] = r == 0 || k == 0 ? z : z * std::polar(1.0, angle * static_cast<double>(r));
        }
        butterfly(v.data(), p, sign);
        // For n = 6 with factors 2, 3, the second pass has done = 2 and stride = 2: j = 0 writes
        // to 0, 2, 4 and j = 1 to 1, 3, 5. Reads and writes fall on different places, so the two
        // buffers must not overlap.
        const std::int64_t base = (j / done) * done * p + k;
        for (std::int64_t r = 0; r < p; ++r) {
            br[base + r * done] = v[r].real();
            bi[base + r * done] = v[r].imag();
        }
    }
}

}  // namespace

std::int32_t zfftfac(std::int64_t* factors, std::int64_t n, std::int32_t* squareCount, std::int64_t* largest,
                     std::int64_t* squareFree) {
    // The limits share their pointers with the results, so they are read before being overwritten,
    // and a caller must set them again before each call.
    const std::int64_t limit = *largest, productLimit = *squareFree;
    *squareCount = 0;
    *largest = 0;
    *squareFree = 1;
    if (n < 2) return 0;
    std::int32_t k = 0;
    while (n % 16 == 0) {
        factors[k++] = 4;
        n /= 16;
    }
    for (std::int64_t j = 3; j * j <= n; j += 2) {
        while (n % (j * j) == 0) {
            if (j > limit) return 0;
            factors[k++] = j;
            n /= j * j;
        }
    }
    // At most 2^3 is left of the powers of 2 here, so taking out one 4 leaves a square-free n.
    if (n % 4 == 0) {
        factors[k++] = 2;
        n /= 4;
    }
    const std::int32_t squares = k;
    for (std::int32_t i = 0; i < squares; ++i) *largest = std::max(*largest, factors[i]);
    if (!square_free_factors(n, factors, &k, limit, productLimit, largest, squareFree)) return 0;
    // Each square factor stands once on either side of the square-free ones: 720 gives 4, 3, 5, 3,
    // 4.
    for (std::int32_t i = squares - 1; i >= 0; --i) factors[k++] = factors[i];
    *squareCount = squares;
    return k;
}

std::int32_t zfft(double* re, double* im, std::int64_t total, std::int64_t n, std::int64_t span, std::int32_t sign) {
    if (n < 2 || total != n || span != n) return 1;
    std::int64_t factors[kFftMaxFactors];
    std::int32_t squares = 0;
    std::int64_t largest = kFftLargestFactor, product = kFftSquareFreeProduct;
    const std::int32_t count = zfftfac(factors, n, &squares, &largest, &product);
    if (count == 0) return 1;
    std::array<double, 2 * kStackLength> stack;
    std::vector<double> heap;
    double* work = stack.data();
    if (n > kStackLength) {
        heap.resize(static_cast<std::size_t>(2 * n));
        work = heap.data();
    }
    double *ar = re, *ai = im, *br = work, *bi = work + n;
    std::int64_t done = 1;
    for (std::int32_t f = 0; f < count; ++f) {
        stockham_pass(ar, ai, br, bi, n, factors[f], done, sign);
        done *= factors[f];
        std::swap(ar, br);
        std::swap(ai, bi);
    }
    // After an odd number of passes the result lies in the work buffer and must be copied back.
    if (ar != re) {
        std::copy(ar, ar + n, re);
        std::copy(ai, ai + n, im);
    }
    return 0;
}

void zfftrel(double* re, double* im, std::int64_t l, std::int32_t sign) {
    const double s = sign >= 0 ? 1.0 : -1.0;
    // Z has period l, so bin l equals bin 0; the copy lets k = 0 pair with l like any other pair.
    re[l] = re[0];
    im[l] = im[0];
    const auto twice = [&](Complex a, Complex b, std::int64_t k) {
        // 2 X_k = (Z_k + conj Z_(l-k)) - i w^k (Z_k - conj Z_(l-k))
        const Complex w = std::polar(1.0, s * 3.141592653589793 * static_cast<double>(k) / static_cast<double>(l));
        return (a + std::conj(b)) - Complex(0.0, 1.0) * w * (a - std::conj(b));
    };
    // Bins k and l - k each need both old values, so both are read before either is written. At k
    // = 0 this gives 2 (Re Z_0 + Im Z_0) for bin 0 and 2 (Re Z_0 - Im Z_0) for bin l. When 2k = l
    // both writes store the same value.
    for (std::int64_t k = 0; 2 * k <= l; ++k) {
        const std::int64_t j = l - k;
        const Complex a(re[k], im[k]), b(re[j], im[j]);
        const Complex xk = twice(a, b, k);
        const Complex xj = twice(b, a, j);
        re[k] = xk.real();
        im[k] = xk.imag();
        re[j] = xj.real();
        im[j] = xj.imag();
    }
}

std::int32_t zfftst(double* x, double* y, std::int64_t n, std::int32_t sign) {
    std::fill(y, y + n, 0.0);
    const std::int64_t half = n / 2;
    std::int64_t factors[kFftMaxFactors];
    std::int32_t squares = 0;
    std::int64_t largest = kFftLargestFactor, product = kFftSquareFreeProduct;
    const std::int32_t count = n % 2 == 0 ? zfftfac(factors, half, &squares, &largest, &product) : 0;
    // A half that cannot be factored does not rule out n: for n = 420 the half 210 exceeds the
    // product limit, but 420 itself splits into 2, 3, 5, 7, 2 and takes the full transform.
    if (count >= 1 && count <= kHalfPathMaxFactors) {
        // Even values to x, odd to y, as half complex values; y[half] takes
        // the copy of bin 0, which x[half] receives as well.
        for (std::int64_t j = 0; j < half; ++j) y[j] = x[2 * j + 1];
        // Compacting in place works in rising order because 2j >= j, and only after the odd values
        // have moved to y.
        for (std::int64_t j = 0; j < half; ++j) x[j] = x[2 * j];
        zfft(x, y, half, half, half, 1);
        zfftrel(x, y, half, 1);
        const double s = sign >= 0 ? 1.0 : -1.0;
        // Halving undoes the factor 2 of zfftrel. The transform was run with sign +1; for real
        // input the other sign gives the conjugate, so only y changes sign.
        for (std::int64_t k = 0; k <= half; ++k) {
            x[k] *= 0.5;
            y[k] *= 0.5 * s;
        }
    } else if (zfft(x, y, n, n, n, sign) != 0) {
        return 1;
    }
    const std::int64_t imagCount = (n + 1) / 2 - 1;
    // The imaginary parts of bin 0 and, for even n, of bin n/2 are zero and not stored, so the
    // result fits in n values: n = 8 keeps 5 real and 3 imaginary parts.
    for (std::int64_t k = 1; k <= imagCount; ++k) x[half + k] = y[k];
    return 0;
}

}  // namespace tavro
