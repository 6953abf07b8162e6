#include "linalg/dense/spline_basis.h"

#include <cmath>

namespace tavro {

namespace {

// Bisection stops once the damping factor is this close to a failing one.
constexpr double kDampingResolution = 0.05;

// Durbin-Levinson on lambda^k r_k: false as soon as a partial
// autocorrelation reaches magnitude 1.
bool damped_positive_definite(const double* r, std::int32_t n, double lambda, double* work) {
    double* rho = work;          // damped autocorrelations, lag k at rho[k - 1]
    double* phi = work + n;      // coefficients of the current order
    double* previous = work + 2 * n;
    double power = 1.0;
    for (std::int32_t k = 0; k < n; ++k) {
        power *= lambda;
        rho[k] = power * r[k];
    }
    for (std::int32_t k = 1; k <= n; ++k) {
        double num = rho[k - 1];
        double den = 1.0;
        for (std::int32_t j = 1; j < k; ++j) {
            num -= previous[j - 1] * rho[k - j - 1];
            den -= previous[j - 1] * rho[j - 1];
        }
        const double kk = num / den;
        if (!(std::fabs(kk) < 1.0)) return false;
        for (std::int32_t j = 1; j < k; ++j) phi[j - 1] = previous[j - 1] - kk * previous[k - j - 1];
        phi[k - 1] = kk;
        for (std::int32_t j = 0; j < k; ++j) previous[j] = phi[j];
    }
    return true;
}

}  // namespace

std::int32_t zmaopb(std::int32_t d, std::int32_t nk, std::int32_t* cursor, const double* knots, double* basis,
                    double* right, double x, double* left) {
    const std::int32_t limit = nk - (d > 1 ? d : 1);
    while (*cursor < limit && x >= knots[*cursor]) ++*cursor;
    const std::int32_t i = *cursor;
    const double ti = knots[i];
    std::int32_t result = 0;
    double y = x;
    if (x > ti) {
        result = 1;
        y = ti;
    } else if (d >= 1) {
        const double first = knots[d - 1];
        if (x < first) {
            result = -1;
            y = first;
        }
    }
    basis[0] = 1.0;
    for (std::int32_t j = 0; j < d; ++j) {
        right[j] = knots[i + j] - y;
        left[j] = y - knots[i - 1 - j];
        double saved = 0.0;
        for (std::int32_t r = 0; r <= j; ++r) {
            const double s = right[r] + left[j - r];
            const double term = s == 0.0 ? 0.0 : basis[r] / s;
            basis[r] = saved + right[r] * term;
            saved = left[j - r] * term;
        }
        basis[j + 1] = saved;
    }
    return result;
}

double zposdef(const double* r, std::int32_t n, double* work) {
    double lambda = 1.0;
    double lower = 0.0;
    double upper = 1.0;
    bool failed = false;
    for (;;) {
        if (!damped_positive_definite(r, n, lambda, work)) {
            failed = true;
            upper = lambda;
            lambda = lower + (upper - lower) / 2.0;
            if (upper - lower <= 0.0) return lower;
            continue;
        }
        if (!failed || upper - lambda <= kDampingResolution) return lambda;
        lower = lambda;
        lambda = lower + (upper - lower) / 2.0;
    }
}

}  // namespace tavro
