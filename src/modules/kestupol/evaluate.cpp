// Evaluations through the caller's callbacks: the point goes to the run
// state's current point, the callback stores the objective, the gradient and
// the packed Hessian in the module's records. Missing derivative callbacks
// are replaced by central differences.
//
// An objective that is missing, NaN or +infinity marks a point outside the
// objective's domain: the techniques step back from it. Two findings end
// the solve instead (halt_solve): an objective of -infinity or at or below
// the unbounded bound (the objective is unbounded below), and a gradient or
// Hessian that is not finite where the objective is (the derivatives are
// wrong there, and no step taken on them could be trusted).
#include <algorithm>
#include <cmath>
#include <cstdio>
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
    if (rc != 0) return false;
    const double f = s.user.objective;
    if (f == -HUGE_VAL || (std::isfinite(f) && f <= s.unboundedBelow)) {
        char text[96];
        std::snprintf(text, sizeof text, "The objective function is unbounded below: it reached %.6g", f);
        halt_solve(s, kOptimizerUnbounded, text);
        return false;
    }
    return std::isfinite(f);
}

// True when the n values are finite; otherwise the solve halts, naming the
// derivative.
bool finite_derivative(ModuleState& s, const std::vector<double>& values, const char* name) {
    for (double v : values) {
        if (!std::isfinite(v)) {
            halt_solve(s, kOptimizerNonFiniteDerivatives,
                       std::string("The ") + name + " of the objective function is not finite");
            return false;
        }
    }
    return true;
}

// Step of the central differences at coordinate value v.
double fd_step(double v, double scale) { return scale * std::fmax(1.0, std::fabs(v)); }

void copy_out(const std::vector<double>& from, double* to, std::size_t count) {
    if (to != nullptr && to != from.data()) std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count), to);
}

}  // namespace

void halt_solve(ModuleState& s, std::int32_t status, const std::string& what, bool place) {
    if (s.halt != 0) return;
    s.halt = status;
    const std::string where = !place ? std::string() :
        s.iterationInProgress == 0               ? " at the starting point."
        : s.iterationInProgress == kAtTheSolution ? " at the solution."
                                                  : " at a point tried in iteration " + std::to_string(s.iterationInProgress) + ".";
    log_line(s, MessageSeverity::Error, what + where);
    s.failure = status == kOptimizerUnbounded ? "objective unbounded below" : "derivatives not finite";
}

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
        if (!call(s, s.callbacks.gradient, x) || !finite_derivative(s, s.gradient, "gradient")) return false;
        *f = s.user.objective;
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
    if (!finite_derivative(s, out, "gradient")) return false;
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
        if (!call(s, s.callbacks.hessian, x) || !finite_derivative(s, s.gradient, "gradient") ||
            !finite_derivative(s, s.hessian, "Hessian"))
            return false;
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
    if (!finite_derivative(s, full, "Hessian")) return false;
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
