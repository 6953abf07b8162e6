#include "linalg/dense/packed_matrix.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "host/packed.h"
#include "linalg/dense/vector_kernels.h"

namespace tavro {

namespace {

// Correlations this close to zero are taken as zero.
constexpr double kZeroCorrelation = 1.110223024625157e-13;

}  // namespace

double zchol(std::int32_t i, double* A, double tol) {
    double* row = A + packed_index(i, 0);
    double f = 0.0;
    for (std::int32_t j = 0; j <= i; ++j) {
        const double* rowj = A + packed_index(j, 0);
        f = row[j] - hzinner(rowj, row, j);
        if (j < i) {
            const double ljj = rowj[j];
            row[j] = ljj == 0.0 ? 0.0 : f / ljj;
        } else {
            row[i] = f > tol ? std::sqrt(f) : (f != f ? f : 0.0);
        }
    }
    return f;
}

void zchol2(std::int32_t n, const double* L, double* b) {
    for (std::int32_t i = 0; i < n; ++i) {
        const double* row = L + packed_index(i, 0);
        if (row[i] == 0.0) {
            b[i] = 0.0;
            continue;
        }
        b[i] = (b[i] - hzinner(row, b, i)) / row[i];
    }
}

void zbaksub(std::int32_t n, const double* L, double* b) {
    for (std::int32_t i = n - 1; i >= 0; --i) {
        const double lii = L[packed_index(i, i)];
        if (lii == 0.0) {
            b[i] = 0.0;
            continue;
        }
        double s = 0.0;
        const double* c = L + packed_index(i, i);
        for (std::int32_t k = i + 1; k < n; ++k) {
            c += k;  // (k, i)
            s += *c * b[k];
        }
        b[i] = (b[i] - s) / lii;
    }
}

void add_factor_inverse(std::int32_t n, const double* L, double* A, double* w) {
    for (std::int32_t c = 0; c < n; ++c) {
        std::fill(w, w + n, 0.0);
        w[c] = 1.0;
        zchol2(n, L, w);
        zbaksub(n, L, w);
        for (std::int32_t r = c; r < n; ++r) A[packed_index(r, c)] += w[r];
    }
}

void zqform(const double* A, std::int32_t n, const double* X, std::int32_t m, double* R, double* w,
            std::int32_t accumulate) {
    if (m <= 0) return;
    if (m == 1) {
        double q = 0.0;
        const double* row = A;
        for (std::int32_t i = 0; i < n; ++i) {
            q += X[i] * (X[i] * row[i] + 2.0 * hzinner(row, X, i));
            row += i + 1;
        }
        R[0] = accumulate != 0 ? R[0] + q : q;
        return;
    }
    double* out = R;
    for (std::int32_t i = 0; i < m; ++i) {
        const double* xi = X + static_cast<std::int64_t>(i) * n;
        for (std::int32_t j = 0; j < n; ++j) w[j] = zvdots1(A + packed_index(j, 0), j, xi, n);
        for (std::int32_t k = 0; k <= i; ++k) {
            const double v = hzinner(w, X + static_cast<std::int64_t>(k) * n, n);
            *out = accumulate != 0 ? *out + v : v;
            ++out;
        }
    }
}

double quadratic_form_of_status(const double* A, std::int32_t n, const double* x, const char* status) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (status[i] != '1') continue;
        const double* row = A + packed_index(i, 0);
        double cross = 0.0;
        for (std::int32_t j = 0; j < i; ++j)
            if (status[j] == '1') cross += row[j] * x[j];
        sum += x[i] * (2.0 * cross + row[i] * x[i]);
    }
    return sum;
}

void zqforms(std::int32_t n, const double* A, const double* B, double* H, double* w) {
    double* out = H;
    for (std::int32_t i = 0; i < n; ++i) {
        const double* ai = A + packed_index(i, 0);
        for (std::int32_t j = 0; j < n; ++j) w[j] = zvdotss(B + packed_index(j, 0), j, ai, i, n);
        for (std::int32_t k = 0; k <= i; ++k) *out++ = zvdots1(A + packed_index(k, 0), k, w, n);
    }
}

double standard_error_of(double v) { return v > 0.0 ? std::sqrt(v) : (is_missing(v) ? v : 0.0); }

bool packed_all_finite(const double* A, std::int32_t n) {
    return std::all_of(A, A + packed_size(n), [](double v) { return std::isfinite(v); });
}

void zcovcor(std::int32_t n, double* V, double* s) {
    for (std::int32_t i = 0; i < n; ++i) {
        const double v = V[packed_index(i, i)];
        s[i] = v > 0.0 ? std::sqrt(v) : 0.0;
    }
    double* row = V;
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < i; ++j) {
            if (s[i] == 0.0 || s[j] == 0.0) {
                row[j] = 0.0;
                continue;
            }
            double r = row[j] / (s[j] * s[i]);
            if (r >= -kZeroCorrelation && r <= kZeroCorrelation) r = 0.0;
            row[j] = r;
        }
        row[i] = s[i] != 0.0 ? 1.0 : 0.0;
        row += i + 1;
    }
}

void zmmovrs(double* S, double* P, std::int64_t k, std::int64_t n, std::int64_t ld) {
    double* out = P;
    for (std::int64_t r = k - 1; r < n; ++r) {
        const double* src = S + r * ld;
        for (std::int64_t c = k - 1; c <= r; ++c) *out++ = src[c];
    }
}

void zmmovsr(const double* P, double* S, std::int64_t n) {
    for (std::int64_t r = n - 1; r >= 0; --r) {
        const double* src = P + packed_index(r, 0);
        double* dst = S + r * n;
        for (std::int64_t c = 0; c <= r; ++c) dst[c] = src[c];
    }
    for (std::int64_t r = 0; r < n; ++r) {
        for (std::int64_t c = r + 1; c < n; ++c) S[r * n + c] = S[c * n + r];
    }
}

}  // namespace tavro
