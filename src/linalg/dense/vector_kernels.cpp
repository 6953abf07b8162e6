#include "linalg/dense/vector_kernels.h"

#include <cmath>

#include "host/missing.h"
#include "linalg/dense/blas.h"

namespace tavro {

double hzinner(const double* x, const double* y, std::int32_t n) {
    if (n <= 0) return 0.0;
    if (n >= kInnerBlasFrom) {
        const int one = 1;
        return ddot_(&n, x, &one, y, &one);
    }
    double s = 0.0;
    for (std::int32_t j = 0; j < n; ++j) s += x[j] * y[j];
    return s;
}

void hzvaxpy(double* z, const double* y, const double* x, std::int32_t n, double a) {
    if (n <= 0) return;
    if (z == y && n >= kAxpyInPlaceBlasFrom) {
        const int one = 1;
        daxpy_(&n, &a, x, &one, z, &one);
        return;
    }
    for (std::int32_t j = 0; j < n; ++j) z[j] = y[j] + a * x[j];
}

void hzvxay11(double* y, const double* x, std::int64_t n, double a) {
    if (n <= 0 || a == 0.0) return;
    if (n >= kAddScaledBlasFrom) {
        const int one = 1;
        const int len = static_cast<int>(n);
        daxpy_(&len, &a, x, &one, y, &one);
        return;
    }
    if (x == y) {
        const double f = 1.0 + a;
        for (std::int64_t j = 0; j < n; ++j) y[j] *= f;
        return;
    }
    for (std::int64_t j = 0; j < n; ++j) y[j] += a * x[j];
}

void zvz111(double* z, const double* y, const double* x, std::int64_t n, double a) {
    if (n <= 0) return;
    if (a == 0.0) {
        for (std::int64_t j = 0; j < n; ++j) z[j] = y[j];
        return;
    }
    for (std::int64_t j = 0; j < n; ++j) z[j] = a * x[j] + y[j];
}

void zvxy111(double* z, const double* x, const double* y, std::int64_t n) {
    for (std::int64_t j = 0; j < n; ++j) z[j] = x[j] + y[j];
}

void zvscl11(double* y, const double* x, std::int64_t n, double a) {
    for (std::int64_t j = 0; j < n; ++j) y[j] = a * x[j];
}

void zvsca11(double* y, const double* x, std::int64_t n, double c) {
    for (std::int64_t j = 0; j < n; ++j) y[j] = c + x[j];
}

double zvsum(const double* x, std::int64_t n) {
    double s = 0.0;
    for (std::int64_t j = 0; j < n; ++j) s += x[j];
    return s;
}

double zvmx(const double* x, std::int64_t n) {
    if (n <= 0) return missing_value();
    double m = x[0];
    for (std::int64_t j = 1; j < n; ++j) {
        if (x[j] > m) m = x[j];
    }
    return m;
}

double zvamx(const double* x, std::int64_t n) {
    double m = 0.0;
    for (std::int64_t j = 0; j < n; ++j) {
        const double v = std::fabs(x[j]);
        if (v > m) m = v;
    }
    return m;
}

double zvamxj(const double* x, std::int64_t incx, std::int64_t n) {
    if (n <= 0) return 0.0;
    double m = std::fabs(x[0]);
    for (std::int64_t j = 1; j < n; ++j) {
        const double v = std::fabs(x[j * incx]);
        if (v > m) m = v;
    }
    return m;
}

double zvdotj1(const double* x, std::int64_t incx, const double* y, std::int64_t n) {
    double s = 0.0;
    for (std::int64_t j = 0; j < n; ++j) s += x[j * incx] * y[j];
    return s;
}

void zvxayj1(double* y, std::int64_t incy, const double* x, std::int64_t n, double a) {
    if (n <= 0 || a == 0.0) return;
    for (std::int64_t j = 0; j < n; ++j) y[j * incy] += a * x[j];
}

void zvxay1j(double* y, const double* x, std::int64_t incx, std::int64_t n, double a) {
    if (n <= 0 || a == 0.0) return;
    for (std::int64_t j = 0; j < n; ++j) y[j] += a * x[j * incx];
}

double zvenorm(std::int64_t n, std::int64_t incx, const double* x) {
    if (n <= 0) return 0.0;
    const double g = incx == 1 ? zvamx(x, n) : zvamxj(x, incx, n);
    if (g == 0.0) return 0.0;
    const double h = g > 1.0 ? std::sqrt(g) : g;
    double sum = 0.0;
    for (std::int64_t j = 0; j < n; ++j) {
        const double v = x[j * incx];
        if (h + std::fabs(v) == h) continue;  // negligible against h
        const double r = v / g;
        if (1.0 + r == 1.0) continue;
        sum += r * r;
    }
    return g * std::sqrt(sum);
}

double zvdots1(const double* p, std::int64_t i, const double* x, std::int64_t n) {
    if (n <= 0) return 0.0;
    const std::int64_t last = i < n - 1 ? i : n - 1;
    double s = 0.0;
    for (std::int64_t j = 0; j <= last; ++j) s += p[j] * x[j];
    // Down column i: (j, i) for j > i, each step one longer than the last.
    const double* c = p + i;
    for (std::int64_t j = i + 1; j < n; ++j) {
        c += j;
        s += *c * x[j];
    }
    return s;
}

double zvdotss(const double* p, std::int64_t i, const double* q, std::int64_t k, std::int64_t n) {
    if (n <= 0) return 0.0;
    // r: the row with the smaller index, s: the larger.
    const double* pr = p;
    const double* ps = q;
    std::int64_t r = i, s = k;
    if (r > s) {
        pr = q;
        ps = p;
        r = k;
        s = i;
    }
    double sum = 0.0;
    const std::int64_t end1 = r < n - 1 ? r : n - 1;
    for (std::int64_t j = 0; j <= end1; ++j) sum += pr[j] * ps[j];
    const double* cr = pr + r;
    const std::int64_t end2 = s < n - 1 ? s : n - 1;
    for (std::int64_t j = r + 1; j <= end2; ++j) {
        cr += j;
        sum += *cr * ps[j];
    }
    const double* cs = ps + s;
    for (std::int64_t j = s + 1; j < n; ++j) {
        cr += j;
        cs += j;
        sum += *cr * *cs;
    }
    return sum;
}

std::int32_t zscp(const double* x, std::int32_t n, double* A, double a) {
    if (a != a || a == 0.0) return 0;
    for (std::int32_t j = 0; j < n; ++j) {
        if (is_missing(x[j])) return 0;
    }
    double* row = A;
    for (std::int32_t i = 0; i < n; ++i) {
        if (x[i] != 0.0) hzvaxpy(row, row, x, i + 1, a * x[i]);
        row += i + 1;
    }
    return 1;
}

std::int64_t zisub(std::int32_t i, std::int32_t j) {
    const std::int32_t hi = i > j ? i : j;
    const std::int32_t lo = i > j ? j : i;
    if (hi <= 180) return static_cast<std::int64_t>(hi * (hi + 1) / 2 + lo);
    const std::int64_t h = hi;
    return h * (h + 1) / 2 + lo;
}

}  // namespace tavro
