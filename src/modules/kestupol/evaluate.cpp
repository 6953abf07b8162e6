// Evaluations through the caller's callbacks: the point goes to the run
// state's current point, the callback stores the objective, the gradient and
// the packed Hessian in the module's records. Missing derivative callbacks
// are replaced by central differences.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/missing.h"
#include "host/packed.h"
#include "modules/kestupol/state.h"

namespace tavro::kestupol {

namespace {

bool call(ModuleState& s, OptimizerEvalFn fn, const double* x) {
    const std::int64_t n = s.problem.n;
    if (n > 0 && x != s.current.data()) std::memmove(s.current.data(), x, sizeof(double) * static_cast<std::size_t>(n));
    s.user.objective = missing_value();
    ++s.evaluations;
    const std::int32_t rc = fn(s.bridge);
    return rc == 0 && std::isfinite(s.user.objective);
}

// Step of the central differences at coordinate value v.
double fd_step(double v, double scale) { return scale * std::fmax(1.0, std::fabs(v)); }

void copy_out(const std::vector<double>& from, double* to, std::size_t count) {
    if (to != nullptr && to != from.data()) std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count), to);
}

}  // namespace

bool eval_function(ModuleState& s, const double* x, double* f) {
    if (!call(s, s.callbacks.function, x)) return false;
    *f = s.user.objective;
    return true;
}

bool eval_gradient(ModuleState& s, const double* x, double* f, double* g) {
    const std::int64_t n = s.problem.n;
    const auto size = static_cast<std::size_t>(n);
    if (s.callbacks.gradient != nullptr) {
        std::fill(s.gradient.begin(), s.gradient.end(), 0.0);
        if (!call(s, s.callbacks.gradient, x)) return false;
        *f = s.user.objective;
        for (double v : s.gradient)
            if (!std::isfinite(v)) return false;
        copy_out(s.gradient, g, size);
        return true;
    }
    std::vector<double> p(x, x + n), out(size);
    double f0 = 0.0;
    if (!eval_function(s, p.data(), &f0)) return false;
    for (std::int64_t i = 0; i < n; ++i) {
        const double h = fd_step(p[i], 6.055454e-6);  // cube root of the machine precision
        const double keep = p[i];
        double fp = 0.0, fm = 0.0;
        p[i] = keep + h;
        const bool up = eval_function(s, p.data(), &fp);
        p[i] = keep - h;
        const bool down = eval_function(s, p.data(), &fm);
        p[i] = keep;
        if (!up || !down) return false;
        out[static_cast<std::size_t>(i)] = (fp - fm) / (2.0 * h);
    }
    std::copy(out.begin(), out.end(), s.gradient.begin());
    copy_out(s.gradient, g, size);
    *f = f0;
    if (n > 0) std::memcpy(s.current.data(), p.data(), sizeof(double) * size);
    s.user.objective = f0;
    return true;
}

bool eval_hessian(ModuleState& s, const double* x, double* f, double* g, double* h) {
    const std::int64_t n = s.problem.n;
    const auto size = static_cast<std::size_t>(n);
    const auto packed = static_cast<std::size_t>(packed_size(n));
    if (s.callbacks.hessian != nullptr) {
        std::fill(s.gradient.begin(), s.gradient.end(), 0.0);
        std::fill(s.hessian.begin(), s.hessian.end(), 0.0);
        if (!call(s, s.callbacks.hessian, x)) return false;
        for (double v : s.hessian)
            if (!std::isfinite(v)) return false;
        *f = s.user.objective;
        copy_out(s.gradient, g, size);
        copy_out(s.hessian, h, packed);
        return true;
    }
    // Differences of the gradient, symmetrised.
    std::vector<double> p(x, x + n), g0(size), gp(size), gm(size), full(size * size);
    double f0 = 0.0, ignored = 0.0;
    if (!eval_gradient(s, p.data(), &f0, g0.data())) return false;
    for (std::int64_t i = 0; i < n; ++i) {
        const double step = fd_step(p[i], 6.055454e-6);
        const double keep = p[i];
        p[i] = keep + step;
        const bool up = eval_gradient(s, p.data(), &ignored, gp.data());
        p[i] = keep - step;
        const bool down = eval_gradient(s, p.data(), &ignored, gm.data());
        p[i] = keep;
        if (!up || !down) return false;
        for (std::int64_t j = 0; j < n; ++j) full[static_cast<std::size_t>(i * n + j)] = (gp[j] - gm[j]) / (2.0 * step);
    }
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            s.hessian[static_cast<std::size_t>(packed_index(i, j))] =
                0.5 * (full[static_cast<std::size_t>(i * n + j)] + full[static_cast<std::size_t>(j * n + i)]);
    std::copy(g0.begin(), g0.end(), s.gradient.begin());
    if (n > 0) std::memcpy(s.current.data(), p.data(), sizeof(double) * size);
    s.user.objective = f0;
    *f = f0;
    copy_out(s.gradient, g, size);
    copy_out(s.hessian, h, packed);
    return true;
}

}  // namespace tavro::kestupol
