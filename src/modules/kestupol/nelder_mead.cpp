// The Nelder-Mead simplex: no derivatives. It moves in the null space of the
// equality constraints; a point that breaks an inequality or a bound, or
// where the objective cannot be evaluated, counts as +infinity. It stops
// when the spread of the objective over the simplex is within FCONV of its
// best value and the simplex is within XCONV of the best point, and then
// restarts once from a fresh simplex round the best point to confirm.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "host/missing.h"
#include "modules/kestupol/state.h"

namespace tavro::kestupol {

namespace {

using Vec = std::vector<double>;

// Search coordinates y have k entries and are measured from origin, a feasible full-length point,
// so y = 0 is origin itself. s, c and a are references and must outlive the simplex.
struct Simplex {
    ModuleState& s;
    const Constraints& c;
    const ActiveSet& a;
    Vec origin;
    std::int64_t n, k;

    // Expands y to n parameters through the active set, then shifts by origin. The equality
    // constraints hold because origin meets them and the expanded part moves only in their null
    // space.
    Vec point(const Vec& y) const {
        Vec x(static_cast<std::size_t>(n));
        expand(a, n, y.data(), x.data());
        for (std::int64_t i = 0; i < n; ++i) x[i] += origin[i];
        return x;
    }
    // Returns a finite objective or HUGE_VAL, not NaN, which the sort in run() relies on.
    // Constraint rows from c.equalities on are read as row * x >= rhs; a point that breaks one
    // costs no function call.
    double value(const Vec& y) const {
        const Vec x = point(y);
        for (std::int64_t j = c.equalities; j < c.count(); ++j) {
            double ax = 0.0;
            for (std::int64_t i = 0; i < n; ++i) ax += c.row(j)[i] * x[i];
            if (ax < c.rhs[j]) return HUGE_VAL;
        }
        double f = 0.0;
        return eval_function(s, x.data(), &f) ? f : HUGE_VAL;
    }
};

// One run from the simplex round y0 with edge length scale: 0 when it
// converged, 1 when the best value met ABSCONV=, -1 when a limit ended it,
// -2 when an evaluation halted the solve.
std::int64_t run(Simplex& sx, const Criteria& crit, Vec* best, double* fbest, double scale, std::int64_t* iterations) {
    const std::int64_t k = sx.k;
    std::vector<Vec> v(static_cast<std::size_t>(k + 1), *best);
    Vec f(static_cast<std::size_t>(k + 1));
    f[0] = *fbest;
    for (std::int64_t i = 0; i < k; ++i) {
        // Each new vertex moves one coordinate by scale times max(1, |y_i|): at scale 0.1, a
        // coordinate of 0.2 moves by 0.1 and one of 50 by 5.
        v[i + 1][i] += scale * std::fmax(1.0, std::fabs((*best)[i]));
        f[i + 1] = sx.value(v[i + 1]);
    }
    std::vector<std::size_t> order(static_cast<std::size_t>(k + 1));
    for (;;) {
        // A halted evaluation also comes back as HUGE_VAL, so only this flag tells it from an
        // ordinary bad point. Returning before the sort leaves best and fbest at the last ranking.
        if (halted(sx.s)) return -2;
        std::iota(order.begin(), order.end(), 0);
        // Only the indices are sorted; the vertices stay in place. order[0] is the best vertex and
        // order[k] the worst.
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return f[x] < f[y]; });
        const Vec& lo = v[order[0]];
        double size = 0.0;
        for (std::int64_t j = 1; j <= k; ++j)
            for (std::int64_t i = 0; i < k; ++i)
                size = std::fmax(size, std::fabs(v[order[j]][i] - lo[i]) / std::fmax(1.0, std::fabs(lo[i])));
        const double spread = f[order[k]] - f[order[0]];
        *best = v[order[0]];
        *fbest = f[order[0]];
        if (crit.absconvGiven && *fbest <= crit.absconv) return 1;
        // The 1e-10 floor keeps the test usable when the best value is near zero. With fconv 1e-12
        // and a best value of 250 the spread may be 2.5e-10. With k = 0 both measures are zero, so
        // the run ends here, before order[k - 1] is used.
        if (spread <= crit.fconv * std::fmax(std::fabs(f[order[0]]), 1e-10) && size <= std::fmax(crit.xconv, 1e-12)) return 0;
        // Limits are tested only between iterations. One iteration can add two calls plus k for a
        // shrink, so the count may pass maxFunc.
        if (*iterations >= crit.maxIter || sx.s.evaluations >= crit.maxFunc) return -1;
        ++*iterations;
        sx.s.iterationInProgress = *iterations;
        // Centroid of the k best vertices; the worst is left out because it is the one to be
        // moved.
        Vec centre(static_cast<std::size_t>(k), 0.0);
        for (std::int64_t j = 0; j < k; ++j)
            for (std::int64_t i = 0; i < k; ++i) centre[i] += v[order[j]][i] / static_cast<double>(k);
        // Points on the line from the centroid (t = 0) through the worst vertex (t = 1): -1
        // reflects, -2 expands, and -0.5 or 0.5 contracts outside or inside.
        auto along = [&](double t) {
            Vec y(static_cast<std::size_t>(k));
            for (std::int64_t i = 0; i < k; ++i) y[i] = centre[i] + t * (v[order[k]][i] - centre[i]);
            return y;
        };
        const std::size_t worst = order[k];
        Vec yr = along(-1.0);
        const double fr = sx.value(yr);
        if (fr < f[order[0]]) {
            Vec ye = along(-2.0);
            const double fe = sx.value(ye);
            if (fe < fr) v[worst] = ye, f[worst] = fe;
            else v[worst] = yr, f[worst] = fr;
        } else if (fr < f[order[k - 1]]) {
            v[worst] = yr;
            f[worst] = fr;
        } else {
            // Contracts on the reflected side if reflection at least beat the worst vertex,
            // otherwise on the worst vertex's own side.
            Vec yc = along(fr < f[worst] ? -0.5 : 0.5);
            const double fc = sx.value(yc);
            if (fc < std::fmin(fr, f[worst])) {
                v[worst] = yc;
                f[worst] = fc;
            } else {  // shrink towards the best vertex
                // Starts at 1, so the best vertex, which lo refers to, keeps its place and value
                // while the others move halfway towards it.
                for (std::int64_t j = 1; j <= k; ++j) {
                    Vec& y = v[order[j]];
                    for (std::int64_t i = 0; i < k; ++i) y[i] = lo[i] + 0.5 * (y[i] - lo[i]);
                    f[order[j]] = sx.value(y);
                }
            }
        }
    }
}

}  // namespace

// Makes the start feasible, evaluates it, then calls run() twice, carrying y and f from the first
// pass to the second. The result is left in s.current, problem.start and s.run; the return value
// is the status.
std::int32_t nelder_mead(ModuleState& s, const Criteria& crit) {
    const std::int64_t n = s.problem.n;
    s.evaluations = 0;
    s.constraints = gather_constraints(s);
    Vec x = s.current;
    ActiveSet a;
    start_active_set(s.constraints, &a);
    s.finalActive = a;
    // Overwrites the caller's start values with the final point. The infeasible exit below returns
    // without calling it.
    auto finish = [&](OptimizerCriterion criterion, const Vec& at, double f) {
        std::copy(at.begin(), at.end(), s.current.begin());
        if (n > 0) std::copy(at.begin(), at.end(), s.problem.start);
        s.user.objective = f;
        s.run.criterion = criterion;
        s.run.criterionName = criterion == OptimizerCriterion::Fconv     ? "FCONV"
                              : criterion == OptimizerCriterion::Absconv ? "ABSCONV"
                                                                         : "";
    };
    if (!make_feasible(s.constraints, x.data())) {
        log_line(s, MessageSeverity::Error, "The optimizer's constraints cannot be met by any point near the start values.");
        s.failure = "infeasible constraints";
        return kOptimizerInfeasible;
    }
    Simplex sx{s, s.constraints, a, x, n, a.k};
    Vec y(static_cast<std::size_t>(a.k), 0.0);
    double f = sx.value(y);
    // Must come before the finiteness test, since a halt also yields HUGE_VAL and would otherwise
    // be reported as a start that cannot be evaluated.
    if (halted(s)) {
        finish(OptimizerCriterion::None, x, missing_value());
        return s.halt;
    }
    if (!std::isfinite(f)) {
        log_line(s, MessageSeverity::Error, "The objective function cannot be evaluated at the starting point.");
        s.failure = "objective not evaluable at the start";
        finish(OptimizerCriterion::None, x, missing_value());
        return kOptimizerStartNotEvaluable;
    }
    std::int64_t iterations = 0;
    s.iterationInProgress = 1;  // the first simplex is built with the first iteration
    // y is zero at first, so the first simplex has edges of 0.1 in every coordinate; the
    // confirming one uses 1e-3 times max(1, |y_i|). Both passes share the iteration and call
    // counts, and each converged pass adds one history line.
    for (int pass = 0; pass < 2; ++pass) {
        const double before = f;
        const std::int64_t ended = run(sx, crit, &y, &f, pass == 0 ? 0.1 : 1e-3, &iterations);
        if (ended == -2) {
            finish(OptimizerCriterion::None, sx.point(y), f);
            s.iteration.iterations = static_cast<double>(iterations);
            return s.halt;
        }
        if (ended == 1) {
            finish(OptimizerCriterion::Absconv, sx.point(y), f);
            s.iteration.iterations = static_cast<double>(iterations);
            s.run.criterionValue = f;
            return kOptimizerConverged;
        }
        if (ended < 0) {
            finish(OptimizerCriterion::None, sx.point(y), f);
            // If both limits were reached, the iteration limit is the one reported.
            s.failure = iterations >= crit.maxIter ? "maximum number of iterations" : "maximum number of function calls";
            return iterations >= crit.maxIter ? kOptimizerMaxIterations : kOptimizerMaxFunctions;
        }
        HistoryLine line;
        line.iteration = iterations;
        line.functionCalls = s.evaluations;
        line.objective = f;
        line.change = before - f;
        s.history.push_back(line);
    }
    s.iteration.iterations = static_cast<double>(iterations);
    // The last point evaluated need not be the best vertex, so the objective is called once more
    // there to bring the callback's records into line with the reported solution. This adds one to
    // s.evaluations.
    const Vec xbest = sx.point(y);
    double fbest = 0.0;
    eval_function(s, xbest.data(), &fbest);
    finish(OptimizerCriterion::Fconv, xbest, fbest);
    s.run.criterionValue = crit.fconv;
    return kOptimizerConverged;
}

}  // namespace tavro::kestupol
