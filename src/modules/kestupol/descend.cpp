// The gradient techniques on the null space of the active constraints: the
// ridged Newton-Raphson and Newton-Raphson with line search, the trust
// region, the double dogleg, the quasi-Newton (BFGS and DFP updates of the
// inverse Hessian) and conjugate gradients. Each iteration works with the
// reduced gradient Z'g; a step that reaches an inactive inequality stops on
// it and adds it to the active set; at a stationary point an active
// inequality with a negative multiplier leaves the set.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/packed.h"
#include "modules/kestupol/state.h"

namespace tavro::kestupol {

namespace {

using Vec = std::vector<double>;

double dot(const Vec& a, const Vec& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }
double amax(const Vec& a) {
    double m = 0.0;
    for (double v : a) m = std::fmax(m, std::fabs(v));
    return m;
}

// The rounding level of the objective near f.
double rounding(double f) { return 4.0 * 2.220446049250313e-16 * std::fmax(std::fabs(f), 1e-300); }

// The sufficient-decrease test from f0 to f1 for a predicted change
// `predicted` (negative): the Armijo test with 1e-4, or, when the predicted
// change is below the rounding of f0, f1 not above f0 beyond it.
bool decreased(double f0, double f1, double predicted) {
    if (-predicted <= rounding(f0)) return f1 <= f0 + rounding(f0);
    return f1 <= f0 + 1e-4 * predicted;
}

// The point of the solve.
struct Point {
    Vec x, g, h;
    double f = 0.0;
};

struct Run {
    ModuleState& s;
    OptimizerTechnique technique;
    OptimizerUpdate update;
    const Criteria& crit;
    Constraints c;
    ActiveSet a;
    std::int64_t n;
    Point p;
    bool needHessian;
    Vec approx;       // k x k: inverse Hessian (QUANEW) or Hessian (DBLDOG)
    Vec cgDirection;  // the previous reduced direction (CONGRA)
    Vec cgGradient;
    double radius = 0.0;  // trust region and dogleg
    std::int64_t sinceRestart = 0;
    bool firstUpdate = true;  // the next quasi-Newton update scales the identity first
};

bool evaluate(Run& r, const Vec& x, Point* out) {
    out->x = x;
    out->g.assign(static_cast<std::size_t>(r.n), 0.0);
    if (r.needHessian) {
        out->h.assign(static_cast<std::size_t>(packed_size(r.n)), 0.0);
        return eval_hessian(r.s, x.data(), &out->f, out->g.data(), out->h.data());
    }
    return eval_gradient(r.s, x.data(), &out->f, out->g.data());
}

Vec reduced(const Run& r, const Vec& v) {
    Vec out(static_cast<std::size_t>(r.a.k));
    reduce(r.a, r.n, v.data(), out.data());
    return out;
}

Vec full(const Run& r, const Vec& p) {
    Vec out(static_cast<std::size_t>(r.n));
    expand(r.a, r.n, p.data(), out.data());
    return out;
}

void reset_approximation(Run& r) {
    const auto k = static_cast<std::size_t>(r.a.k);
    r.approx.assign(k * k, 0.0);
    for (std::size_t i = 0; i < k; ++i) r.approx[i * k + i] = 1.0;
    r.cgDirection.clear();
    r.sinceRestart = 0;
    r.firstUpdate = true;
}

// Solves (H + mu S^-2) p = -g for packed H of order k, S the equilibrating
// scale of H's diagonal (equilibrate.cpp): the ridge mu is relative to each
// parameter's own curvature. False when the matrix does not factor.
bool newton_solve(const Vec& h, std::int64_t k, double mu, const Vec& g, Vec* p) {
    EquilibratedFactor f;
    if (!equilibrated_factor(h.data(), k, mu, &f)) return false;
    *p = g;
    for (double& v : *p) v = -v;
    equilibrated_solve(f, p->data());
    return true;
}

Vec packed_from_full(const Vec& m, std::int64_t k) {
    Vec out(static_cast<std::size_t>(packed_size(k)));
    for (std::int64_t i = 0; i < k; ++i)
        for (std::int64_t j = 0; j <= i; ++j) out[packed_index(i, j)] = 0.5 * (m[i * k + j] + m[j * k + i]);
    return out;
}

double quad_form_packed(const Vec& h, const Vec& p) {
    const auto k = static_cast<std::int64_t>(p.size());
    double s = 0.0;
    for (std::int64_t i = 0; i < k; ++i)
        for (std::int64_t j = 0; j < k; ++j) s += p[i] * h[packed_index_sym(i, j)] * p[j];
    return s;
}

// The reduced Hessian of the model: the true one, or the dogleg's update.
Vec model_hessian(const Run& r) {
    if (r.technique == OptimizerTechnique::DoubleDogleg) return packed_from_full(r.approx, r.a.k);
    Vec h(static_cast<std::size_t>(packed_size(r.a.k)));
    reduce_hessian(r.a, r.n, r.p.h.data(), h.data());
    return h;
}

// g' H^-1 g of the model, or a negative value when it is not available.
double gconv_quantity(const Run& r, const Vec& gz) {
    const std::int64_t k = r.a.k;
    if (r.technique == OptimizerTechnique::QuasiNewton) {
        double s = 0.0;
        for (std::int64_t i = 0; i < k; ++i)
            for (std::int64_t j = 0; j < k; ++j) s += gz[i] * r.approx[i * k + j] * gz[j];
        return s;
    }
    if (r.technique == OptimizerTechnique::ConjugateGradient) return -1.0;
    Vec p;
    if (!newton_solve(model_hessian(r), k, 0.0, gz, &p)) return -1.0;
    return -dot(gz, p);
}

// The test of the gradient criteria at the current point.
OptimizerCriterion gradient_criterion(Run& r, const Vec& gz, double* value) {
    *value = amax(gz);
    if (*value <= r.crit.absgconv) return OptimizerCriterion::Absgconv;
    const double q = gconv_quantity(r, gz);
    if (q >= 0.0) {
        *value = q / std::fmax(std::fabs(r.p.f), 1e-6);
        if (*value <= r.crit.gconv) return OptimizerCriterion::Gconv;
    }
    return OptimizerCriterion::None;
}

// Backtracking with the Armijo test, halving; the step starts at alpha0.
bool armijo_search(Run& r, const Vec& d, double alpha0, double* alpha, Point* out) {
    const double slope = dot(r.p.g, d);
    if (!(slope < 0.0)) return false;
    double t = alpha0;
    for (int tries = 0; tries < 60 && t > 1e-16; ++tries) {
        Vec x = r.p.x;
        for (std::int64_t i = 0; i < r.n; ++i) x[i] += t * d[i];
        double f = 0.0;
        if (eval_function(r.s, x.data(), &f) && decreased(r.p.f, f, t * slope)) {
            *alpha = t;
            return evaluate(r, x, out);
        }
        if (halted(r.s)) return false;
        t *= 0.5;
    }
    return false;
}

// The longest step of the quasi-Newton and conjugate-gradient line
// searches, in multiples of the direction.
constexpr double kLongestLineStep = 1e10;

// A line search with the strong Wolfe curvature test |g(t)'d| <= c2 |g'd|,
// expanding up to alphaMax and interpolating by secants on the slope. When
// alphaMax is kLongestLineStep and the objective still falls there at a
// slope the curvature test refuses, the objective is taken as unbounded
// below along d: a bounded objective would have turned over within 1e10
// steps of the direction.
bool wolfe_search(Run& r, const Vec& d, double alpha0, double alphaMax, double c2, double* alpha, Point* out) {
    const double slope0 = dot(r.p.g, d);
    if (!(slope0 < 0.0)) return false;
    double lo = 0.0, loSlope = slope0, hi = alphaMax;
    double t = std::fmin(alpha0, alphaMax);
    Point best;
    bool have = false;
    for (int tries = 0; tries < 40; ++tries) {
        Vec x = r.p.x;
        for (std::int64_t i = 0; i < r.n; ++i) x[i] += t * d[i];
        Point trial;
        const bool ok = evaluate(r, x, &trial);
        if (halted(r.s)) return false;
        if (!ok || !decreased(r.p.f, trial.f, t * slope0)) {
            hi = t;
            t = 0.5 * (lo + t);
        } else {
            best = trial;
            have = true;
            *alpha = t;
            if (r.crit.absconvGiven && trial.f <= r.crit.absconv) break;  // ABSCONV= met: the step is taken
            const double slope = dot(trial.g, d);
            if (std::fabs(slope) <= c2 * std::fabs(slope0)) break;
            if (slope > 0.0) {
                hi = t;
                t = lo + (t - lo) * loSlope / (loSlope - slope);  // secant on the slope
                t = std::clamp(t, lo + 0.1 * (hi - lo), hi - 0.1 * (hi - lo));
            } else {
                if (t >= alphaMax) {
                    if (alphaMax == kLongestLineStep)
                        halt_solve(r.s, kOptimizerUnbounded,
                                   "The objective function is unbounded below: it still falls along the search "
                                   "direction at the longest step tried");
                    break;
                }
                lo = t;
                loSlope = slope;
                t = std::isfinite(hi) && hi < alphaMax ? 0.5 * (lo + hi) : std::fmin(2.0 * t, alphaMax);
            }
        }
        if (hi - lo < 1e-14 * std::fmax(1.0, hi)) break;
    }
    if (!have) return false;
    *out = best;
    return true;
}

// Quasi-Newton update of the inverse Hessian (QUANEW) or of the Hessian
// (DBLDOG) with s = the reduced step and y = the change of the reduced
// gradient; skipped when s'y is not positive.
void update_approximation(Run& r, const Vec& s, const Vec& y, bool first) {
    const std::int64_t k = r.a.k;
    const double sy = dot(s, y);
    if (!(sy > 1e-12 * norm(s) * norm(y))) return;
    Vec& m = r.approx;
    const bool inverse = r.technique == OptimizerTechnique::QuasiNewton;
    if (first) {  // scale the identity to the curvature seen
        const double scale = inverse ? sy / dot(y, y) : dot(y, y) / sy;
        for (double& v : m) v *= scale;
    }
    const bool bfgs = r.update == OptimizerUpdate::Bfgs || r.update == OptimizerUpdate::DoubleBfgs;
    // For the inverse form BFGS and DFP swap their roles (s <-> y).
    const bool rankTwoOnS = inverse ? !bfgs : bfgs;
    const Vec& u = inverse ? y : s;   // vector the current matrix multiplies
    const Vec& w = inverse ? s : y;   // vector of the added term
    Vec mu(static_cast<std::size_t>(k));
    for (std::int64_t i = 0; i < k; ++i) {
        double t = 0.0;
        for (std::int64_t j = 0; j < k; ++j) t += m[i * k + j] * u[j];
        mu[i] = t;
    }
    double umu = dot(u, mu);
    if (!bfgs && umu > 0.0) {
        // Self-scaling of the DFP update (Oren and Luenberger): without it
        // the update corrects a badly scaled matrix only slowly.
        const double scale = sy / umu;
        for (double& v : m) v *= scale;
        for (double& v : mu) v *= scale;
        umu = sy;
    }
    if (rankTwoOnS) {
        // M - M u u'M / u'Mu + w w' / w'u
        for (std::int64_t i = 0; i < k; ++i)
            for (std::int64_t j = 0; j < k; ++j) m[i * k + j] += -mu[i] * mu[j] / umu + w[i] * w[j] / sy;
    } else {
        // (I - w u'/sy) M (I - u w'/sy) + w w'/sy
        const double c = (1.0 + umu / sy) / sy;
        for (std::int64_t i = 0; i < k; ++i)
            for (std::int64_t j = 0; j < k; ++j)
                m[i * k + j] += c * w[i] * w[j] - (w[i] * mu[j] + mu[i] * w[j]) / sy;
    }
}

// The dogleg step of radius delta for the model Hessian b (k x k full).
Vec dogleg_step(const Run& r, const Vec& gz, double delta) {
    const std::int64_t k = r.a.k;
    const Vec b = packed_from_full(r.approx, k);
    Vec pn;
    const double gg = dot(gz, gz);
    const double gbg = quad_form_packed(b, gz);
    if (!newton_solve(b, k, 0.0, gz, &pn) || !(gbg > 0.0)) {
        Vec p = gz;
        for (double& v : p) v *= -delta / std::sqrt(gg);
        return p;
    }
    const double nn = norm(pn);
    if (nn <= delta) return pn;
    const double gamma = gg * gg / (gbg * -dot(gz, pn));
    const double eta = 0.2 + 0.8 * gamma;
    if (eta * nn <= delta) {
        for (double& v : pn) v *= delta / nn;
        return pn;
    }
    Vec pc = gz;
    for (double& v : pc) v *= -gg / gbg;
    const double cn = norm(pc);
    if (cn >= delta) {
        for (double& v : pc) v *= delta / cn;
        return pc;
    }
    // From the Cauchy point towards eta pN until the boundary.
    Vec dir(static_cast<std::size_t>(k));
    for (std::int64_t i = 0; i < k; ++i) dir[i] = eta * pn[i] - pc[i];
    const double a = dot(dir, dir), bq = 2.0 * dot(pc, dir), cq = cn * cn - delta * delta;
    const double t = (-bq + std::sqrt(std::fmax(0.0, bq * bq - 4.0 * a * cq))) / (2.0 * a);
    for (std::int64_t i = 0; i < k; ++i) pc[i] += t * dir[i];
    return pc;
}

// The trust-region step: (H + mu I) p = -g with the smallest mu >= 0 that
// factors and keeps |p| <= delta, found by bisection on mu.
Vec trust_step(const Vec& h, std::int64_t k, const Vec& gz, double delta) {
    Vec p;
    if (newton_solve(h, k, 0.0, gz, &p) && norm(p) <= delta) return p;
    double lo = 0.0, hi = 1.0;
    while (!(newton_solve(h, k, hi, gz, &p) && norm(p) <= delta) && hi < 1e300) hi *= 4.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        Vec q;
        if (newton_solve(h, k, mid, gz, &q) && norm(q) <= delta) {
            hi = mid;
            p = q;
        } else {
            lo = mid;
        }
        if (hi - lo <= 1e-10 * hi) break;
    }
    newton_solve(h, k, hi, gz, &p);
    return p;
}

// A step that an inactive inequality at its bound blocks before it starts:
// the zero step that stays at the point, so that the inequality joins the
// active set and the next step moves along it. False when the step is not
// blocked at once.
bool zero_step_onto_bound(const Run& r, double limit, std::int64_t blocking, Point* out, double* stepLength) {
    if (!(limit <= 0.0 && blocking >= 0)) return false;
    *out = r.p;
    *stepLength = 0.0;
    return true;
}

// A step of the trust-region family: the model step, cut at the first
// inactive inequality (a zero step onto one at its bound that it crosses
// at once); accepted when the actual decrease is at least 1e-4 of the
// predicted one. Returns false when the radius collapses.
bool region_step(Run& r, const Vec& gz, Point* out, std::int64_t* blocking, double* stepLength) {
    const std::int64_t k = r.a.k;
    const Vec h = model_hessian(r);
    for (int tries = 0; tries < 50; ++tries) {
        Vec p = r.technique == OptimizerTechnique::DoubleDogleg ? dogleg_step(r, gz, r.radius)
                                                                : trust_step(h, k, gz, r.radius);
        Vec d = full(r, p);
        const double limit = longest_step(r.c, r.a, r.p.x.data(), d.data(), blocking);
        if (zero_step_onto_bound(r, limit, *blocking, out, stepLength)) return true;
        double cut = 1.0;
        if (limit < 1.0) {
            cut = limit;
            for (double& v : p) v *= cut;
            for (double& v : d) v *= cut;
        } else {
            *blocking = -1;
        }
        const double predicted = dot(gz, p) + 0.5 * quad_form_packed(h, p);
        Vec x = r.p.x;
        for (std::int64_t i = 0; i < r.n; ++i) x[i] += d[i];
        Point trial;
        const bool ok = predicted < 0.0 && evaluate(r, x, &trial);
        if (halted(r.s)) return false;
        // Near the optimum the predicted decrease can fall below the rounding
        // of f: the step is then judged by f not rising beyond that rounding.
        double rho = ok ? (trial.f - r.p.f) / predicted : -1.0;
        if (ok && -predicted <= rounding(r.p.f)) rho = decreased(r.p.f, trial.f, predicted) ? 1.0 : -1.0;
        const double pn = norm(p);
        if (rho < 0.25) r.radius = 0.25 * std::fmin(r.radius, pn > 0.0 ? pn : r.radius);
        else if (rho > 0.75 && pn >= 0.99 * r.radius * cut) r.radius *= 2.0;
        if (ok && rho > 1e-4) {
            *out = trial;
            *stepLength = pn;
            return true;
        }
        if (r.radius < 1e-14 * std::fmax(1.0, norm(r.p.x))) return false;
    }
    return false;
}

// The Newton direction -(H + ridge S^-2)^-1 g with the smallest ridge (0,
// then from 1e-8 up by fours) at which the matrix factors; false when none
// does up to 1e30. The ridge is on the equilibrated Hessian, whose diagonal
// is of order 1 (newton_solve).
bool newton_direction(const Vec& h, std::int64_t k, const Vec& gz, double* ridge, Vec* p) {
    while (!newton_solve(h, k, *ridge, gz, p)) {
        *ridge = *ridge == 0.0 ? 1e-8 : *ridge * 4.0;
        if (*ridge > 1e30) return false;
    }
    return true;
}

// The quasi-Newton direction -H g; the steepest descent after a reset when
// it does not descend.
Vec quasi_newton_direction(Run& r, const Vec& gz) {
    const std::int64_t k = r.a.k;
    Vec p(static_cast<std::size_t>(k), 0.0);
    for (std::int64_t i = 0; i < k; ++i)
        for (std::int64_t j = 0; j < k; ++j) p[i] -= r.approx[i * k + j] * gz[j];
    if (!(dot(p, gz) < 0.0)) {
        reset_approximation(r);
        p = gz;
        for (double& v : p) v = -v;
    }
    return p;
}

// The conjugate-gradient direction -g + beta d of the update in force,
// restarted along -g every k iterations and whenever it does not descend.
Vec conjugate_direction(Run& r, const Vec& gz) {
    const std::int64_t k = r.a.k;
    Vec p = gz;
    for (double& v : p) v = -v;
    if (!r.cgDirection.empty() && r.sinceRestart < k) {
        const Vec& g0 = r.cgGradient;
        const Vec& d0 = r.cgDirection;
        const double g0g0 = dot(g0, g0);
        Vec diff(static_cast<std::size_t>(k));
        for (std::int64_t i = 0; i < k; ++i) diff[i] = gz[i] - g0[i];
        double beta = 0.0;
        switch (r.update) {
        case OptimizerUpdate::FletcherReeves: beta = dot(gz, gz) / g0g0; break;
        case OptimizerUpdate::ConjugateDescent: beta = -dot(gz, gz) / dot(d0, g0); break;
        case OptimizerUpdate::PowellBeale:
            beta = std::fabs(dot(gz, g0)) >= 0.2 * dot(gz, gz) ? 0.0 : std::fmax(0.0, dot(gz, diff) / g0g0);
            break;
        default: beta = std::fmax(0.0, dot(gz, diff) / g0g0); break;
        }
        for (std::int64_t i = 0; i < k; ++i) p[i] += beta * d0[i];
        if (!(dot(p, gz) < 0.0) || beta == 0.0) {
            p = gz;
            for (double& v : p) v = -v;
            r.sinceRestart = 0;
        }
    } else {
        r.sinceRestart = 0;
    }
    ++r.sinceRestart;
    r.cgDirection = p;
    r.cgGradient = gz;
    return p;
}

// The ridged Newton-Raphson step: the Newton step, cut at the first
// inactive inequality, taken when the objective decreases; otherwise the
// ridge on the equilibrated Hessian grows (from 1e-3, by fours) until it
// does.
bool ridge_step(Run& r, const Vec& gz, Point* out, std::int64_t* blocking, double* stepLength) {
    const std::int64_t k = r.a.k;
    const Vec h = model_hessian(r);
    double ridge = 0.0;
    for (int tries = 0; tries < 60; ++tries) {
        Vec p;
        if (!newton_direction(h, k, gz, &ridge, &p)) return false;
        Vec d = full(r, p);
        const double limit = longest_step(r.c, r.a, r.p.x.data(), d.data(), blocking);
        if (zero_step_onto_bound(r, limit, *blocking, out, stepLength)) return true;
        const double cut = std::fmin(1.0, limit);
        if (cut == 1.0) *blocking = -1;
        Vec x = r.p.x;
        for (std::int64_t i = 0; i < r.n; ++i) x[i] += cut * d[i];
        Point trial;
        if (evaluate(r, x, &trial) && decreased(r.p.f, trial.f, cut * dot(r.p.g, d))) {
            *out = trial;
            *stepLength = cut * norm(d);
            return true;
        }
        if (halted(r.s)) return false;
        ridge = std::fmax(4.0 * ridge, 1e-3);
    }
    return false;
}

// One line-search step of Newton-Raphson, the quasi-Newton and the
// conjugate-gradient techniques.
bool line_step(Run& r, const Vec& gz, Point* out, std::int64_t* blocking, double* stepLength) {
    Vec p;
    if (r.technique == OptimizerTechnique::NewtonRaphson) {
        double ridge = 0.0;
        if (!newton_direction(model_hessian(r), r.a.k, gz, &ridge, &p)) return false;
    } else if (r.technique == OptimizerTechnique::QuasiNewton) {
        p = quasi_newton_direction(r, gz);
    } else {
        p = conjugate_direction(r, gz);
    }
    Vec d = full(r, p);
    const double limit = longest_step(r.c, r.a, r.p.x.data(), d.data(), blocking);
    // The first quasi-Newton and conjugate-gradient steps are kept within a
    // radius of the size of the point.
    double alpha0 = 1.0;
    const double dn = norm(d);
    if (r.technique != OptimizerTechnique::NewtonRaphson && r.s.history.empty() && dn > 0.0)
        alpha0 = std::fmin(1.0, std::fmax(1.0, norm(r.p.x)) / dn);
    alpha0 = std::fmin(alpha0, limit);
    double alpha = 0.0;
    bool ok;
    if (r.technique == OptimizerTechnique::NewtonRaphson) {
        ok = limit > 0.0 && armijo_search(r, d, alpha0, &alpha, out);
    } else {
        // Conjugate gradients and the DFP update need a near-exact line search.
        const bool exact = r.technique == OptimizerTechnique::ConjugateGradient || r.update == OptimizerUpdate::Dfp;
        ok = limit > 0.0 && wolfe_search(r, d, alpha0, std::fmin(limit, kLongestLineStep), exact ? 0.1 : 0.9, &alpha, out);
    }
    if (halted(r.s)) return false;
    // A zero step onto a blocking constraint still moves the active set.
    if (!ok) return zero_step_onto_bound(r, limit, *blocking, out, stepLength);
    if (alpha < limit) *blocking = -1;
    *stepLength = alpha * dn;
    return true;
}

// A stationary point of the current active set: release the inequality with
// the most negative multiplier, or report that none should go.
bool release_one(Run& r) {
    const std::int64_t i = constraint_to_release(r.c, r.a, r.p.g.data());
    if (i < 0) return false;
    r.a.active.erase(r.a.active.begin() + i);
    build_null_space(r.c, &r.a);
    reset_approximation(r);
    return true;
}

void finish(Run& r, OptimizerCriterion criterion, double value) {
    ModuleState& s = r.s;
    static const char* const kNames[] = {"", "ABSGCONV", "GCONV", "FCONV", "XCONV", "ABSCONV", "no parameters"};
    s.run.criterion = criterion;
    s.run.criterionValue = value;
    s.run.criterionName = kNames[static_cast<int>(criterion)];
    s.constraints = r.c;
    s.finalActive = r.a;
    const auto size = static_cast<std::size_t>(r.n);
    std::copy(r.p.x.begin(), r.p.x.end(), s.current.begin());
    std::copy(r.p.g.begin(), r.p.g.end(), s.gradient.begin());
    if (size > 0) std::copy(r.p.x.begin(), r.p.x.end(), s.problem.start);
    s.user.objective = r.p.f;
}

std::int32_t fail(Run& r, std::int32_t status, const std::string& why) {
    finish(r, OptimizerCriterion::None, 0.0);
    if (!halted(r.s)) r.s.failure = why;
    return status;
}

// The end of a solve that an evaluation halted.
std::int32_t fail_halted(Run& r) { return fail(r, r.s.halt, r.s.failure); }

void record(Run& r, std::int64_t iteration, double previous, double step) {
    HistoryLine line;
    line.iteration = iteration;
    line.functionCalls = r.s.evaluations;
    line.activeConstraints = static_cast<std::int64_t>(r.a.active.size());
    line.objective = r.p.f;
    line.change = previous - r.p.f;
    line.maxGradient = amax(reduced(r, r.p.g));
    line.step = step;
    r.s.history.push_back(line);
    r.s.iteration.iterations = static_cast<double>(iteration);
}

}  // namespace

namespace {

// The start: a point that meets the equalities and every inequality, the
// active set of the equalities, the derivatives there. 0, or the failure.
std::int32_t start_point(Run& r) {
    Vec x = r.s.current;
    r.p.x = x;
    r.p.g.assign(static_cast<std::size_t>(r.n), 0.0);
    if (!make_feasible(r.c, x.data())) {
        log_line(r.s, MessageSeverity::Error, "The optimizer's constraints cannot be met by any point near the start values.");
        return fail(r, kOptimizerInfeasible, "infeasible constraints");
    }
    start_active_set(r.c, &r.a);
    if (!evaluate(r, x, &r.p)) {
        r.p.x = r.s.current;
        r.p.g.assign(static_cast<std::size_t>(r.n), 0.0);
        if (halted(r.s)) return fail_halted(r);
        log_line(r.s, MessageSeverity::Error, "The objective function cannot be evaluated at the starting point.");
        return fail(r, kOptimizerStartNotEvaluable, "objective not evaluable at the start");
    }
    reset_approximation(r);
    r.radius = std::fmax(1.0, norm(r.p.x));
    return 0;
}

// Moves to next: the quasi-Newton update with the step and the change of the
// gradient, then the blocking constraint (if any) joins the active set.
void take_step(Run& r, const Point& next, std::int64_t blocking) {
    if (r.technique == OptimizerTechnique::QuasiNewton || r.technique == OptimizerTechnique::DoubleDogleg) {
        Vec sv(static_cast<std::size_t>(r.n)), yv(static_cast<std::size_t>(r.n));
        for (std::int64_t i = 0; i < r.n; ++i) {
            sv[i] = next.x[i] - r.p.x[i];
            yv[i] = next.g[i] - r.p.g[i];
        }
        update_approximation(r, reduced(r, sv), reduced(r, yv), r.firstUpdate);
        r.firstUpdate = false;
    }
    r.p = next;
    if (blocking >= 0) {
        r.a.active.push_back(blocking);
        build_null_space(r.c, &r.a);
        reset_approximation(r);
    }
}

// The criteria after a step from (previous, xOld): ABSCONV on the
// objective; FCONV on its relative change and XCONV on the largest relative
// change of a parameter, both only after a free step of nonzero length.
OptimizerCriterion step_criterion(const Run& r, double previous, const Vec& xOld, bool freeStep, double* value) {
    *value = r.p.f;
    if (r.crit.absconvGiven && r.p.f <= r.crit.absconv) return OptimizerCriterion::Absconv;
    if (!freeStep) return OptimizerCriterion::None;
    *value = std::fabs(previous - r.p.f) / std::fmax(std::fabs(previous), 1e-300);
    if (*value <= r.crit.fconv) return OptimizerCriterion::Fconv;
    double xchange = 0.0;
    for (std::int64_t i = 0; i < r.n; ++i)
        xchange = std::fmax(xchange, std::fabs(r.p.x[i] - xOld[i]) /
                                         std::fmax(std::fmax(std::fabs(r.p.x[i]), std::fabs(xOld[i])), 1e-300));
    *value = xchange;
    if (r.crit.xconv > 0.0 && xchange <= r.crit.xconv) return OptimizerCriterion::Xconv;
    return OptimizerCriterion::None;
}

// At an iteration or function limit: true when the objective's fall over
// the last quarter of the iterations (at least 10) is no less than 0.95 of
// its fall over the quarter before, and more than 1e-8 of its size. A
// converging run's falls shrink: geometrically, or like a power of the
// iteration number, which over these two quarters gives a ratio below 0.75
// whatever the number of iterations. Falls that keep their size or grow are
// those of an objective without a lower bound along the path (a linear or
// concave objective), which the gradient criteria can never stop. Comparing
// sums rather than single falls keeps the test blind to falls that repeat
// in a cycle, as the double dogleg's do on a linear objective.
bool falling_undiminished(const std::vector<HistoryLine>& history, std::size_t* window) {
    const std::size_t m = std::max<std::size_t>(10, history.size() / 4);
    *window = m;
    if (history.size() < 2 * m) return false;
    double before = 0.0, last = 0.0;
    for (std::size_t i = history.size() - 2 * m; i < history.size() - m; ++i) before += history[i].change;
    for (std::size_t i = history.size() - m; i < history.size(); ++i) last += history[i].change;
    return before > 0.0 && last >= 0.95 * before && last > 1e-8 * std::fmax(1.0, std::fabs(history.back().objective));
}

// The end at an iteration or function limit: the objective unbounded below
// when it was falling undiminished, else the limit's own status.
std::int32_t limit_reached(Run& r, std::int32_t status, const std::string& why) {
    std::size_t window = 0;
    if (falling_undiminished(r.s.history, &window)) {
        const HistoryLine& last = r.s.history.back();
        char text[240];
        std::snprintf(text, sizeof text,
                      "The objective function is unbounded below: over the last %zu iterations it fell by no less "
                      "than over the %zu before, to %.6g in iteration %lld.",
                      window, window, last.objective, static_cast<long long>(last.iteration));
        halt_solve(r.s, kOptimizerUnbounded, text, false);
        return fail_halted(r);
    }
    return fail(r, status, why);
}

}  // namespace

std::int32_t descend(ModuleState& s, OptimizerTechnique t, const Criteria& crit) {
    Run r{s, t, effective_update(s.problem, t), crit, gather_constraints(s), {}, s.problem.n, {}, false, {}, {}, {}};
    r.needHessian = t == OptimizerTechnique::NewtonRaphson || t == OptimizerTechnique::NewtonRidge ||
                    t == OptimizerTechnique::TrustRegion;
    s.evaluations = 0;
    if (const std::int32_t failed = start_point(r); failed != 0) return failed;
    if (r.n == 0 || t == OptimizerTechnique::None) {
        finish(r, r.n == 0 ? OptimizerCriterion::NoParameters : OptimizerCriterion::None, 0.0);
        return kOptimizerConverged;
    }
    for (std::int64_t iteration = 1;; ++iteration) {
        s.iterationInProgress = iteration;
        const Vec gz = reduced(r, r.p.g);
        double value = 0.0;
        const OptimizerCriterion byGradient = gradient_criterion(r, gz, &value);
        if (byGradient != OptimizerCriterion::None || r.a.k == 0) {
            if (release_one(r)) continue;
            finish(r, byGradient == OptimizerCriterion::None ? OptimizerCriterion::Absgconv : byGradient, value);
            return kOptimizerConverged;
        }
        if (iteration > crit.maxIter) return limit_reached(r, kOptimizerMaxIterations, "maximum number of iterations");
        if (s.evaluations >= crit.maxFunc)
            return limit_reached(r, kOptimizerMaxFunctions, "maximum number of function calls");
        Point next;
        std::int64_t blocking = -1;
        double step = 0.0;
        const bool region = t == OptimizerTechnique::TrustRegion || t == OptimizerTechnique::DoubleDogleg;
        const bool moved = region                                     ? region_step(r, gz, &next, &blocking, &step)
                           : t == OptimizerTechnique::NewtonRidge ? ridge_step(r, gz, &next, &blocking, &step)
                                                                  : line_step(r, gz, &next, &blocking, &step);
        if (halted(s)) return fail_halted(r);
        if (!moved) {
            if (release_one(r)) continue;
            return fail(r, kOptimizerNoProgress, "no further decrease of the objective");
        }
        const double previous = r.p.f;
        const Vec xOld = r.p.x;
        take_step(r, next, blocking);
        record(r, iteration, previous, step);
        const OptimizerCriterion byStep = step_criterion(r, previous, xOld, blocking < 0 && step > 0.0, &value);
        if (byStep != OptimizerCriterion::None) {
            finish(r, byStep, value);
            return kOptimizerConverged;
        }
    }
}

}  // namespace tavro::kestupol
