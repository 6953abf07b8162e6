#include "frailty/bordered_newton.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/optimizer_bridge.h"
#include "common/statement_records.h"
#include "fit/newton_step.h"
#include "frailty/bordered_likelihood.h"
#include "frailty/frailty_fit.h"
#include "host/packed.h"

namespace tavro {

namespace {

constexpr std::int32_t kMaxSteps = 200;
constexpr std::int32_t kMaxHalvings = 41;  // the whole step and 40 halvings of it
// Converged when the Newton decrement g' H~^-1 g falls to this share of
// max(1, |f|): the steps converge linearly, at little cost each, so the
// optimum is taken well past what the variance search compares.
constexpr double kDecrement = 1e-16;
// Below this share the decrement is near the rounding of the gradient's
// sums over the rows: when it no longer halves in a step, the optimum is
// reached to rounding.
constexpr double kRoundingDecrement = 1e-12;

struct Point {
    double f = 0.0;
    std::vector<double> g;  // n: the objective's gradient
    std::vector<double> h;  // q: the penalised frailty diagonal D
};

// f, its gradient and the diagonal D at x from the pass's terms.
void objective(const FrailtyFit& fit, const double* x, const BorderedTerms& t, bool info, Point& pt) {
    const std::int32_t q = fit.q, n = fit.n;
    const bool gamma = fit.distribution == FrailtyDistribution::Gamma;
    const double nu = fit.nu;
    pt.g.resize(static_cast<std::size_t>(n));
    pt.h.resize(static_cast<std::size_t>(q));
    double penalty = 0.0;
    for (std::int32_t k = 0; k < q; ++k) {
        const double u = x[k], e = gamma ? guarded_exp(u) : 0.0;
        penalty += gamma ? e - u : 0.5 * u * u;
        pt.g[k] = (gamma ? nu * (e - 1.0) : nu * u) - t.score[k];
        if (info) pt.h[k] = t.diag[k] + (gamma ? nu * e : nu);
    }
    for (std::int32_t i = q; i < n; ++i) pt.g[i] = -t.score[i];
    pt.f = nu * penalty - t.logLik;
}

// In-place Cholesky of a packed matrix of order m; false when a pivot is
// not positive. Not linalg's zchol: that routine subtracts a row's inner
// product as one sum (BLAS ddot from 500 terms), where this subtracts it
// term by term, so from order 3 the factors can differ in their last bits,
// and the Newton steps and the fit with them (a separated fit of three
// fixed effects on rats ends elsewhere). joint_inverse.cpp factors the
// Schur complement of the fixed-effect rows in the same order.
bool cholesky(std::vector<double>& a, std::int32_t m) {
    for (std::int32_t j = 0; j < m; ++j) {
        double* rj = a.data() + packed_index(j, 0);
        for (std::int32_t k = 0; k < j; ++k) rj[j] -= rj[k] * rj[k];
        if (!(rj[j] > 0.0)) return false;
        rj[j] = std::sqrt(rj[j]);
        for (std::int32_t i = j + 1; i < m; ++i) {
            double* ri = a.data() + packed_index(i, 0);
            for (std::int32_t k = 0; k < j; ++k) ri[j] -= ri[k] * rj[k];
            ri[j] /= rj[j];
        }
    }
    return true;
}

// The bordered matrix A = [diag(h) B; B' C] factored for solves: the
// Schur complement S = C - B' diag(h)^-1 B by its Cholesky factor.
struct BorderedFactor {
    std::int32_t q = 0, m = 0;
    const double* h = nullptr;
    const double* B = nullptr;
    std::vector<double> S;

    bool factor(const std::vector<double>& diag, const BorderedTerms& t) {
        h = diag.data();
        B = t.border.data();
        for (std::int32_t k = 0; k < q; ++k)
            if (!(h[k] > 0.0)) return false;
        S = t.fixed;
        for (std::int32_t k = 0; k < q; ++k) {
            const double* b = B + static_cast<std::int64_t>(k) * m;
            const double inv = 1.0 / h[k];
            for (std::int32_t i = 0; i < m; ++i) {
                double* row = S.data() + packed_index(i, 0);
                for (std::int32_t j = 0; j <= i; ++j) row[j] -= b[i] * inv * b[j];
            }
        }
        return cholesky(S, m);
    }

    // x = A^-1 r (n values each).
    void solve(const double* r, double* x) const {
        std::vector<double> y(static_cast<std::size_t>(m));
        for (std::int32_t i = 0; i < m; ++i) y[i] = r[q + i];
        for (std::int32_t k = 0; k < q; ++k) {
            const double* b = B + static_cast<std::int64_t>(k) * m;
            const double c = r[k] / h[k];
            for (std::int32_t i = 0; i < m; ++i) y[i] -= b[i] * c;
        }
        for (std::int32_t i = 0; i < m; ++i) {  // L z = y, then L' x = z
            const double* row = S.data() + packed_index(i, 0);
            for (std::int32_t j = 0; j < i; ++j) y[i] -= row[j] * y[j];
            y[i] /= row[i];
        }
        for (std::int32_t i = m - 1; i >= 0; --i) {
            for (std::int32_t j = i + 1; j < m; ++j) y[i] -= S[static_cast<std::size_t>(packed_index(j, i))] * y[j];
            y[i] /= S[static_cast<std::size_t>(packed_index(i, i))];
        }
        for (std::int32_t i = 0; i < m; ++i) x[q + i] = y[i];
        for (std::int32_t k = 0; k < q; ++k) {
            const double* b = B + static_cast<std::int64_t>(k) * m;
            double v = r[k];
            for (std::int32_t i = 0; i < m; ++i) v -= b[i] * y[i];
            x[k] = v / h[k];
        }
    }
};

// The step d solving H~ d = -g; false when H~ is not positive definite.
// The partial likelihood does not change when every frailty moves by the
// same amount, so J_uu 1 = 0: its off-diagonal elements, left out of the
// bordered pass, make up the whole of its diagonal along that direction.
// H~ keeps that direction by a rank-one stand-in for them,
//     J_uu ~ diag(delta + delta^2/R) - delta delta'/R,  R = sum delta,
// (delta the exact diagonal; the stand-in's rows sum to delta^2/R, near 0)
// solved with the bordered factor and the Sherman-Morrison formula.
bool newton_step(const FrailtyFit& fit, const BorderedTerms& t, const Point& pt, std::vector<double>& d) {
    const std::int32_t q = fit.q, n = fit.n;
    d.assign(static_cast<std::size_t>(n), 0.0);
    double R = 0.0;
    for (std::int32_t k = 0; k < q; ++k) R += t.diag[k];
    const bool rankOne = q > 1 && R > 0.0;
    std::vector<double> h(pt.h), w(static_cast<std::size_t>(n), 0.0);
    if (rankOne)
        for (std::int32_t k = 0; k < q; ++k) {
            h[k] += t.diag[k] * t.diag[k] / R;
            w[k] = t.diag[k] / std::sqrt(R);
        }
    BorderedFactor A;
    A.q = q;
    A.m = fit.m;
    if (!A.factor(h, t)) return false;
    std::vector<double> r(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) r[i] = -pt.g[i];
    A.solve(r.data(), d.data());
    if (!rankOne) return true;
    // (A - w w')^-1 r = y + z (w'y) / (1 - w'z), y = A^-1 r, z = A^-1 w.
    std::vector<double> z(static_cast<std::size_t>(n));
    A.solve(w.data(), z.data());
    double wy = 0.0, wz = 0.0;
    for (std::int32_t k = 0; k < q; ++k) {
        wy += w[k] * d[k];
        wz += w[k] * z[k];
    }
    if (!(1.0 - wz > 0.0)) return true;  // not positive definite with it: the bordered step alone
    const double c = wy / (1.0 - wz);
    for (std::int32_t i = 0; i < n; ++i) d[i] += c * z[i];
    return true;
}

}  // namespace

InnerFit bordered_inner_fit(ProcContext* ctx, FrailtyFit& fit, bool& declined) {
    InnerFit r;
    declined = true;
    const std::int32_t n = fit.n;
    BorderedTerms& t = fit.bordered;
    std::vector<double> x(fit.x), trial(static_cast<std::size_t>(n)), d;
    Point pt, next;
    if (!bordered_likelihood(ctx, fit, x.data(), true, t)) return r;
    objective(fit, x.data(), t, true, pt);
    double slope = 0.0, scale = 0.0, previous = HUGE_VAL;
    const auto measure = [&] {
        if (!newton_step(fit, t, pt, d)) return false;
        slope = 0.0;
        for (std::int32_t i = 0; i < n; ++i) slope += pt.g[i] * d[i];
        scale = std::max(1.0, std::fabs(pt.f));
        return true;
    };
    const auto small = [&](std::int32_t) {
        return -slope <= kDecrement * scale || (-slope <= kRoundingDecrement * scale && -slope > 0.5 * previous);
    };
    const auto begin = [&] { previous = -slope; };
    // f falls by Armijo's share when -f rises by it.
    const auto falls = [&](double a) {
        for (std::int32_t i = 0; i < n; ++i) trial[i] = x[i] + a * d[i];
        if (!bordered_likelihood(ctx, fit, trial.data(), true, t)) return StepTrial::Abandoned;
        objective(fit, trial.data(), t, true, next);
        return armijo_accepted(-pt.f, -next.f, a, -slope) ? StepTrial::Accepted : StepTrial::Rejected;
    };
    const auto take = [&](std::int32_t) {
        x.swap(trial);
        std::swap(pt, next);
    };
    const NewtonSteps end = halving_newton_steps(NewtonLimits{kMaxSteps, kMaxHalvings, false}, measure, small, begin, falls, take);
    if (end.stop == NewtonStop::NoStep) return r;
    // No descent left along the step: the optimum to rounding, when the
    // decrement is already tiny; otherwise the dense fit takes over.
    if (end.stop == NewtonStop::Stalled && -slope > 1e-10 * std::max(1.0, std::fabs(pt.f))) return r;
    const bool converged = end.stop != NewtonStop::StepLimit;
    const std::int32_t steps = end.steps;
    declined = false;
    fit.x = x;
    r.setUp = true;
    r.status = converged ? kOptimizerConverged : kOptimizerMaxIterations;
    r.objective = pt.f;
    r.iterations = steps;
    for (std::int32_t i = 0; i < n; ++i) r.maxGradient = std::max(r.maxGradient, std::fabs(pt.g[i]));
    fit.innerObjective = pt.f;
    return r;
}

}  // namespace tavro
