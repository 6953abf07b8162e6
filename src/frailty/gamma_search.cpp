/*
 * Minimises the gamma frailty's negative marginal log likelihood over theta from function values
 * alone. mnbrak runs first, from two thetas in s.a and s.b; when it returns kSearchDone, the
 * shared GammaSearch holds the triple that golden starts from. Both send their trials through
 * Evaluator to negmargll, which rewrites theta and nu in the fit each time. The fit therefore
 * stands at the last trial, which need not be the xmin that golden reports.
 */
#include "frailty/gamma_search.h"

#include <cmath>
#include <limits>
#include <utility>

#include "common/proc_context.h"
#include "frailty/frailty_fit.h"
#include "frailty/inner_fit.h"

namespace tavro {

namespace {

constexpr double kGrowth = 1.618034;
constexpr double kMagnification = 100.0;
constexpr double kDivisorFloor = 1e-20;
constexpr double kGoldenLong = 0.618034;
constexpr double kGoldenShort = 0.381966;
constexpr double kNearZero = 1e-12;

// The convergence test on a pair of abscissae (s, t) with values (fs, ft).
// byValues: the absolute test compares the values (bracketing) rather than
// the abscissae (golden); the near-zero test looks at the values while
// bracketing and at the abscissae in golden.
bool search_converged(const SearchLimits& lim, double s, double t, double fs, double ft, bool bracketing,
                      GammaSearch& st) {
    // A given absolute tolerance replaces the other two tests, which are then not reached.
    if (lim.absGiven) {
        const bool done = bracketing ? std::fabs(fs - ft) < lim.absPconv : std::fabs(s - t) < lim.absPconv;
        if (done) st.converged = true, st.criterion = 2;
        return done;
    }
    const double size = bracketing ? (std::fabs(fs) + std::fabs(ft)) / 2 : (std::fabs(s) + std::fabs(t)) / 2;
    if (size < kNearZero && std::fabs(s - t) < lim.pconv) {
        st.converged = true, st.criterion = 0;
        return true;
    }
    // The divisor is the sum of the two, not their mean: near theta = 0.5 it is about 1, so a gap
    // below 1e-4 passes at pconv = 1e-4, which is 2e-4 of theta itself.
    if (std::fabs(s - t) / (std::fabs(s) + std::fabs(t)) < lim.pconv) {
        st.converged = true, st.criterion = 1;
        return true;
    }
    return false;
}

// One counted evaluation: false (with the result in code) when it failed
// or the budget is spent.
struct Evaluator {
    ProcContext* ctx;
    FrailtyFit& fit;
    const SearchLimits& lim;
    std::int32_t code = kSearchDone;
    bool operator()(double theta, double& value) {
        value = negmargll(ctx, fit, theta);
        if (std::isnan(value)) {
            code = kSearchFailed;
            return false;
        }
        // Counted after the inner fit has run and value is stored: with maxIter = 50 the 51st
        // trial is still computed and only then reported as over budget. A NaN trial is not
        // counted.
        ++fit.outerIteration;
        if (fit.outerIteration > lim.maxIter) {
            code = kSearchBudget;
            return false;
        }
        return true;
    }
};

}  // namespace

double gamma_correction(const double* events, std::int32_t q, double nu) {
    double A = q * (nu * std::log(nu) + nu), B = 0.0;
    // With one cluster, D = 2 and nu = 1, A = 1 + ln 2 + ln 1 = 1.693 and B = 3 ln 3 = 3.296,
    // giving 1.603. A cluster without events skips the inner loop and contributes -nu.
    for (std::int32_t k = 0; k < q; ++k) {
        const double D = events[k];
        const auto d = static_cast<std::int64_t>(D);
        for (std::int64_t j = d - 1; j >= 0; --j) A += std::log(static_cast<double>(j) + nu);
        B += (D + nu) * std::log(D + nu);
    }
    return -A + B;
}

double gamma_marginal_objective(const FrailtyFit& fit, double objective) {
    return objective + gamma_correction(fit.clusterEvents.data(), fit.q, fit.nu);
}

double negmargll(ProcContext* ctx, FrailtyFit& fit, double theta) {
    // Both are set before the inner fit because its penalty reads nu. They keep the new values
    // when the fit fails, while thetaEstimate and marginalLogLik stay at the last successful
    // trial.
    fit.theta = theta;
    fit.nu = 1.0 / theta;
    const InnerFit inner = run_inner_fit(ctx, fit);
    if (!inner.setUp) return std::numeric_limits<double>::quiet_NaN();
    fit.innerIterations += inner.iterations;
    // A solve that found no optimum gives no value of R: the search stops
    // there, as when the fit cannot be set up.
    if (inner_fit_failed(inner.status)) return std::numeric_limits<double>::quiet_NaN();
    const double R = gamma_marginal_objective(fit, inner.objective);
    fit.thetaEstimate = theta;
    fit.marginalLogLik = 0.0 - R;
    if (fit.keepHistory) {
        FrailtyHistoryRow row;
        // Evaluator raises the counter after this call returns, so the row carries the number of
        // trials counted before it; subiterations is a running total over the inner fits.
        row.iteration = fit.outerIteration;
        row.subiterations = fit.innerIterations;
        row.objective = fit.marginalLogLik;
        row.theta = theta;
        fit.history.push_back(row);
    }
    return R;
}

std::int32_t mnbrak(ProcContext* ctx, FrailtyFit& fit, const SearchLimits& lim, GammaSearch& s) {
    Evaluator f{ctx, fit, lim};
    double &a = s.a, &b = s.b, &c = s.c, &fa = s.fa, &fb = s.fb, &fc = s.fc;
    if (!f(a, fa) || !f(b, fb)) return f.code;
    if (a > b) {
        std::swap(a, b);
        std::swap(fa, fb);
    }
    if (fb > fa) {
        // The minimum lies towards the smaller theta: halve towards it.
        c = (a + b) / 2;
        if (!f(c, fc)) return f.code;
        // Each midpoint still above fa becomes the new right end: from 0.1 and 0.9 the trials are
        // 0.5, 0.3, 0.2. No trial goes below a, so if the values keep rising from a, only
        // convergence, the budget or a failure ends the loop.
        while (fc > fa) {
            if (search_converged(lim, a, c, fa, fc, true, s)) return kSearchConverged;
            std::swap(b, c);
            std::swap(fb, fc);
            c = (a + b) / 2;
            if (!f(c, fc)) return f.code;
        }
        std::swap(b, c);
        std::swap(fb, fc);
        return kSearchDone;
    }
    c = b + kGrowth * (b - a);
    if (!f(c, fc)) return f.code;
    if (fb <= fc) return kSearchDone;
    while (fb > fc) {
        // u is the vertex of the parabola through the three points. For (x - 3)^2 at 0, 1 and
        // 2.618, r = 3.854, v = 8.09 and d = 4.236, so u = 1 + 16.944 / 8.472 = 3. The floor on
        // the divisor matters when the points lie nearly on a line.
        const double r = (b - a) * (fb - fc), v = (b - c) * (fb - fa), d = v - r;
        const double g = d > 0 ? std::max(std::fabs(d), kDivisorFloor) : -std::max(std::fabs(d), kDivisorFloor);
        double u = b - ((b - c) * v - (b - a) * r) / (2 * g), fu = 0;
        const double ulim = b + kMagnification * (c - b);
        if ((b - u) * (u - c) > 0) {
            if (!f(u, fu)) return f.code;
            // Values fall from b to c here, so a lower fu brackets with b, u, c, and an fu above
            // fb with a, b, u. Otherwise the parabola did not help and the step goes past c.
            if (fu < fc) {
                a = b, b = u, fa = fb, fb = fu;
                return kSearchDone;
            }
            if (fu > fb) {
                c = u, fc = fu;
                return kSearchDone;
            }
            u = c + kGrowth * (c - b);
            if (!f(u, fu)) return f.code;
        } else if ((c - u) * (u - ulim) > 0) {
            if (!f(u, fu)) return f.code;
            if (fu < fc) {
                // The order of assignments matters: the new u is stepped from the shifted b and c,
                // and fb takes fc before fc is replaced.
                b = c, c = u, u = c + kGrowth * (c - b), fb = fc, fc = fu;
                if (!f(u, fu)) return f.code;
            }
        } else if ((u - ulim) * (ulim - c) >= 0) {
            u = ulim;
            if (!f(u, fu)) return f.code;
        } else {
            u = c + kGrowth * (c - b);
            if (!f(u, fu)) return f.code;
        }
        // Drops the oldest point, keeping a < b < c with fb no higher than fa.
        a = b, b = c, c = u, fa = fb, fb = fc, fc = fu;
    }
    return kSearchDone;
}

std::int32_t golden(ProcContext* ctx, FrailtyFit& fit, const SearchLimits& lim, GammaSearch& s) {
    Evaluator f{ctx, fit, lim};
    double x0 = s.a, x3 = s.c, x1, x2, f1, f2;
    // Keeps b as one inner point and puts the new one in the longer side, so that x0 < x1 < x2 <
    // x3. For 0, 1, 1.5 this gives x1 = 0.618 and x2 = 1.
    if (std::fabs(s.c - s.b) <= std::fabs(s.b - s.a)) {
        x2 = s.b, f2 = s.fb;
        x1 = s.b - kGoldenShort * (s.b - s.a);
        if (!f(x1, f1)) return f.code;
    } else {
        x1 = s.b, f1 = s.fb;
        x2 = s.b + kGoldenShort * (s.c - s.b);
        if (!f(x2, f2)) return f.code;
    }
    bool done = false;
    while (true) {
        if (search_converged(lim, x1, x2, f1, f2, false, s)) {
            done = true;
            break;
        }
        bool ok;
        // The end beyond the worse inner point is dropped and the better one reused, so a pass
        // costs one inner fit: 0, 0.382, 0.618, 1 becomes 0, 0.236, 0.382, 0.618. The new point is
        // assigned last because it needs the old one.
        if (f1 <= f2) {
            x3 = x2, x2 = x1, x1 = kGoldenLong * x1 + kGoldenShort * x0, f2 = f1;
            ok = f(x1, f1);
        } else {
            x0 = x1, x1 = x2, x2 = kGoldenLong * x2 + kGoldenShort * x3, f1 = f2;
            ok = f(x2, f2);
        }
        if (!ok) {
            // A failed trial leaves a NaN and no minimum is reported; a spent budget leaves a
            // usable value, so the better inner point is still returned.
            if (f.code == kSearchFailed) return kSearchFailed;
            break;
        }
    }
    if (f2 <= f1) s.xmin = x2, s.fmin = f2;
    else s.xmin = x1, s.fmin = f1;
    return done ? kSearchDone : kSearchBudget;
}

}  // namespace tavro
