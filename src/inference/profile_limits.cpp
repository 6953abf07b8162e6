/*
 * Searches for the profile-likelihood limits of a linear combination with a damped Newton
 * iteration on -log L. Both entry points cut the coefficients and the estimates down to the
 * estimated parameters and give zprci an evaluator bound to a ReducedLikelihood; zprci then runs
 * one_pass once per side from the same start. tvglci repeats this over design columns and stores
 * the limits on the fit, while tvgprof serves one combination supplied by its caller.
 */
#include "inference/profile_limits.h"

#include "inference/reduced_likelihood.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/derivative_block.h"
#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/requests.h"
#include "host/missing.h"
#include "host/packed.h"
#include "inference/hazard_rule.h"
#include "linalg/dense/udu.h"
#include "prob/central_quantiles.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// Bound on |b|, the divisor of c: at or below it the step is refused, so that a vanishing L'H^-1 L
// does not blow it up.
constexpr double kTinyCurvature = 1.491668147e-154;
constexpr std::int32_t kLimitMissing = 2;

// The factor of H and solves with it; usable false when a pivot of the
// UDU' factor is negligible.
struct Factor {
    std::int64_t n;
    std::vector<double> a;
    std::vector<std::int64_t> pivots;
    bool usable;

    // The factorisation overwrites a, a private copy, so the caller's packed matrix survives.
    Factor(const std::vector<double>& packed, std::int64_t order, double tolerance)
        : n(order), a(packed), pivots(static_cast<std::size_t>(std::max<std::int64_t>(order, 1))) {
        usable = zududec(n, nullptr, a.data(), pivots.data(), tolerance) == 0;
    }
    // Meaningful only while usable is true; b is copied because the solver works in place.
    std::vector<double> solve(const std::vector<double>& b) const {
        std::vector<double> x(b);
        zudusol(n, 1, 1, a.data(), x.data(), pivots.data());
        return x;
    }
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// One pass: s = +1 the lower limit, -1 the upper. Inputs: the start point,
// L, the target of -log L and the half quantile h. Returns L'x at the
// converged point, or the missing value.
//
// Each iteration evaluates at x and accepts the point when the deviation
// d = target - f is within 1.5 min(|d_ref|, h) (d_ref the previous
// evaluation's deviation); then with a = g'H^-1 g, b = L'H^-1 L and
// c = 2 (a/2 + d) / b the step is delta = H^-1 (g + s sqrt(c) L), which on a
// quadratic -log L lands on the contour where g is -s sqrt(c) L. A rejected
// point halves the step from the last accepted point.
double one_pass(const ProfileEvaluator& evaluate, const std::vector<double>& start, const std::vector<double>& L,
                double target, double h, double s, const ProfileSettings& settings) {
    const std::size_t n = start.size();
    std::vector<double> x(start), previous(start), delta(n, 0.0);
    double lambda = 1.0;
    double dRef = h;
    ProfilePoint at;
    for (std::int32_t counter = 0; counter < settings.maxIter;) {
        evaluate(x, &at);
        ++counter;
        bool accepted = false;
        if (at.ok && at.value != std::numeric_limits<double>::max() && std::isfinite(at.value)) {
            const double d = target - at.value;
            // With h = 1.92 the first point passes up to |d| = 2.88; after an evaluation with |d|
            // = 0.2 the next must be within 0.3, which keeps the search from drifting off the
            // contour.
            const bool near = std::fabs(d) <= 1.5 * std::min(std::fabs(dRef), h);
            dRef = d;
            if (near) {
                const Factor factor(at.information, static_cast<std::int64_t>(n), settings.pivotTolerance);
                if (factor.usable) {
                    const std::vector<double> hg = factor.solve(at.gradient);
                    const std::vector<double> hl = factor.solve(L);
                    const double a = dot(at.gradient, hg);
                    const double b = dot(L, hl);
                    // a/2 + d is the gap from the minimum of the local quadratic to the target, so
                    // with b positive a negative c means the quadratic never meets the contour. At
                    // an estimate with g = 0, d = 1.92 and b = 0.04, c is 96 and L'x moves by
                    // sqrt(96) * 0.04 = 0.392, or 1.96 standard errors of 0.2.
                    const double c = (a / 2.0 + d) * 2.0 / b;
                    if (std::fabs(b) > kTinyCurvature && c >= 0.0) {
                        const double root = s * std::sqrt(c);
                        std::vector<double> v(n);
                        for (std::size_t i = 0; i < n; ++i) v[i] = at.gradient[i] + root * L[i];
                        for (std::size_t i = 0; i < n; ++i) delta[i] = hg[i] + root * hl[i];
                        // Both parts must be small: d puts the point on the contour, and v is zero
                        // when the gradient is a multiple of L, without which L'x would not be
                        // extreme there.
                        const double conv = std::max(std::fabs(d), std::fabs(dot(v, delta)));
                        if (conv <= settings.convergence) return counter < settings.maxIter ? dot(L, x) : missing_value();
                        // previous and delta change together, on acceptance alone, so later
                        // halvings retrace this step from the point where it began.
                        previous = x;
                        for (std::size_t i = 0; i < n; ++i) x[i] -= delta[i];
                        lambda = 1.0;
                        accepted = true;
                    }
                }
            }
        }
        if (!accepted) {
            // Successive rejections try 1/2, 1/4, 1/8 of the step, and each costs one evaluation
            // out of maxIter.
            lambda /= 2.0;
            for (std::size_t i = 0; i < n; ++i) x[i] = previous[i] - lambda * delta[i];
        }
    }
    return missing_value();
}

// L has one entry per design column. The lambda holds likelihood by reference, which is enough
// because zprci is done with it before this returns.
ProfileResult limits_of(ReducedLikelihood& likelihood, const double* L, const ProfileSettings& settings) {
    const std::vector<double> start = likelihood.reduce(likelihood.fit_estimates());
    const std::vector<double> direction = likelihood.reduce(L);
    const ProfileEvaluator evaluate = [&likelihood](const std::vector<double>& x, ProfilePoint* at) { likelihood(x, at); };
    return zprci(evaluate, start, direction, -likelihood.fit_log_likelihood(), settings);
}

bool listed(const char* effectStatus, std::int32_t e) { return effectStatus == nullptr || effectStatus[e] < '2'; }

}  // namespace

ProfileResult zprci(const ProfileEvaluator& evaluate, const std::vector<double>& start, const std::vector<double>& L,
                    double minusLogLikHat, const ProfileSettings& settings) {
    double q = 0.0;
    zqc(&q, 1.0 - settings.alpha, 1.0);
    // For alpha = 0.05 the quantile is about 3.841, so h is about 1.92.
    const double h = q / 2.0;
    const double target = minusLogLikHat + h;
    ProfileResult r{missing_value(), missing_value(), 0};
    if (settings.maxIter >= 1) {
        r.lower = one_pass(evaluate, start, L, target, h, 1.0, settings);
        r.upper = one_pass(evaluate, start, L, target, h, -1.0, settings);
    }
    if (is_missing(r.lower) || is_missing(r.upper)) r.status = kLimitMissing;
    return r;
}

std::int32_t tvglci(ProcContext* ctx, CoxFit& fit) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const std::int32_t p = ctx->design.parameterCount;
    if (spec == nullptr || p == 0 || ctx->likelihood.profileFitFn == nullptr) return 0;
    if (fit.profileLimits == nullptr) fit.profileLimits = pool_new<ProfileLimits>(ctx->host.groupPool);
    ProfileLimits* limits = fit.profileLimits;
    limits->columns = p;
    limits->lower = pool_new<double>(ctx->host.groupPool, p);
    limits->upper = pool_new<double>(ctx->host.groupPool, p);
    // Columns that the loop skips keep these missing values.
    std::fill(limits->lower, limits->lower + p, missing_value());
    std::fill(limits->upper, limits->upper + p, missing_value());
    const ProfileSettings settings{ctx->model.maxIter, ctx->model.singular, ctx->model.plconv, ctx->model.modelAlpha};
    ReducedLikelihood likelihood(ctx, fit);
    std::vector<double> L(static_cast<std::size_t>(p), 0.0);
    std::int32_t status = 0;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (!listed(fit.effectStatus, e)) continue;
        const ModelEffect& effect = spec->effects[e];
        const HazardRule rule = hazard_rule(spec, fit.effectStatus, e);
        if (rule == HazardRule::None) continue;
        for (std::int32_t j = effect.firstColumn; j < effect.firstColumn + effect.columnCount; ++j) {
            if (fit.paramStatus[j] != '1') continue;
            std::fill(L.begin(), L.end(), 0.0);
            // With three columns and j the second, L becomes 1, 2, 1: under effect coding the last
            // level is minus the sum of the others, so level j minus the last is b_j plus the sum
            // over the columns.
            if (rule == HazardRule::EffectContrast)
                for (std::int32_t k = effect.firstColumn; k < effect.firstColumn + effect.columnCount; ++k) L[k] = 1.0;
            L[static_cast<std::size_t>(j)] += 1.0;
            const ProfileResult r = limits_of(likelihood, L.data(), settings);
            limits->lower[j] = r.lower;
            limits->upper[j] = r.upper;
            // A parameter without limits does not stop the others; its status 2 outlasts later
            // zeros.
            status = std::max(status, r.status);
        }
    }
    return status;
}

std::int32_t tvgprof(ProcContext* ctx, const CoxFit& fit, const HazardRatioRequest* request, const double* L, double* lower, double* upper) {
    *lower = *upper = missing_value();
    // The outputs are already missing here and the status says so, whereas tvglci returns 0 in
    // this case.
    if (ctx->likelihood.profileFitFn == nullptr || ctx->design.parameterCount == 0) return kLimitMissing;
    const ProfileSettings settings{request->plMaxIter, request->plSingular, request->plConv, request->alpha};
    ReducedLikelihood likelihood(ctx, fit);
    const ProfileResult r = limits_of(likelihood, L, settings);
    *lower = r.lower;
    *upper = r.upper;
    return r.status;
}

}  // namespace tavro
