// The Cholesky factor of a Hessian equilibrated by its diagonal. A
// parameter's units set the size of its row and column of the Hessian (a
// covariate in seconds rather than years multiplies its row and column by
// 31557600): a pivot tolerance or a ridge measured against the largest
// diagonal element would then treat the small rows as zero, or drown them.
// With A = S H S, S = diag(s_i), every diagonal element of A lies in
// [0.5, 2), so the pivot tolerance and the ridge are relative to each
// parameter's own curvature, whatever its units: a ridge mu on A is the
// ridge mu s_i^-2 (about mu |h_ii|) on H, Marquardt's scaled ridge.
//
// The s_i are powers of two, so that S H S, its factor and the solves
// through it round exactly as H's own would: a Newton step or an inverse
// that needs no ridge is the same to the last bit as the unscaled one.
#include <cmath>

#include "host/packed.h"
#include "linalg/dense/packed_matrix.h"
#include "modules/kestupol/state.h"

namespace tavro::kestupol {

namespace {

// 2^-e with 2^2e the even power of two nearest below |h|, so that
// s^2 |h| lies in [0.5, 2); 1 for a zero or non-finite h.
double equilibrating_scale(double h) {
    if (!(std::isfinite(h) && h != 0.0)) return 1.0;
    int exponent = 0;
    std::frexp(h, &exponent);  // |h| = m 2^exponent, m in [0.5, 1)
    const int half = exponent >= 0 ? exponent / 2 : -((1 - exponent) / 2);
    return std::ldexp(1.0, -half);
}

}  // namespace

bool equilibrated_factor(const double* h, std::int64_t k, double ridge, EquilibratedFactor* f) {
    f->k = k;
    f->scale.resize(static_cast<std::size_t>(k));
    f->factor.assign(h, h + packed_size(k));
    for (std::int64_t i = 0; i < k; ++i) f->scale[static_cast<std::size_t>(i)] = equilibrating_scale(h[packed_index(i, i)]);
    double largest = 0.0;
    for (std::int64_t i = 0; i < k; ++i) {
        for (std::int64_t j = 0; j <= i; ++j)
            f->factor[static_cast<std::size_t>(packed_index(i, j))] *=
                f->scale[static_cast<std::size_t>(i)] * f->scale[static_cast<std::size_t>(j)];
        double& d = f->factor[static_cast<std::size_t>(packed_index(i, i))];
        d += ridge;
        largest = std::fmax(largest, std::fabs(d));
    }
    const double tol = 1e-12 * std::fmax(largest, 1e-300);
    bool held = true;
    for (std::int64_t i = 0; i < k; ++i)
        if (!(zchol(static_cast<std::int32_t>(i), f->factor.data(), tol) > tol)) held = false;
    return held;
}

void equilibrated_solve(const EquilibratedFactor& f, double* v) {
    const auto k = static_cast<std::int32_t>(f.k);
    for (std::int32_t i = 0; i < k; ++i) v[i] *= f.scale[static_cast<std::size_t>(i)];
    zchol2(k, f.factor.data(), v);
    zbaksub(k, f.factor.data(), v);
    for (std::int32_t i = 0; i < k; ++i) v[i] *= f.scale[static_cast<std::size_t>(i)];
}

}  // namespace tavro::kestupol
