/*
 * Evaluates the limiting Cramer-von Mises distribution by a series of Bessel function terms, and
 * inverts it by a search that calls the same series repeatedly. zprbvms checks the request, raises
 * its tolerances to their minimum and writes a result only on success. The Bessel values come from
 * a trapezoidal sum whose step adapts to the argument. The Chebyshev evaluator at the end stands
 * apart from the rest.
 */
#include "mcmc/cramer_von_mises.h"

#include <algorithm>
#include <cmath>

#include "mcmc/mcmc_constants.h"
#include "prob/constants.h"
#include "prob/normal.h"

namespace tavro {

namespace {

constexpr double kOrder = 0.25;
// Trapezoid step of the Bessel integral: at most 1/8, and at most half the
// width 1/sqrt(x) of the integrand's peak for large x, so that the
// trapezoidal error, about exp(-2 pi^2 width^2 / step^2), stays below 1e-16.
constexpr double kStep = 0.125;
constexpr double kStepPerWidth = 0.5;
constexpr double kNegligible = 45.0;   // exponent below which terms no longer count
constexpr double kMinTolerance = 1e-12;
constexpr std::int32_t kMaxTerms = 100000;
constexpr double kSmallestStatistic = prob::kSqrtHalfEps;
constexpr double kQuantileMinProbability = prob::kSqrtHalfEps;
constexpr double kQuantileMaxProbability = prob::kMaxSearchProbability;
constexpr std::int32_t kMaxSecantSteps = 30;

// exp(x) K_1/4(x) for x > 0.
double scaled_k14(double x) {
    // The two limits meet at x = 16, where 0.5 / 4 = 0.125; at x = 100 the step is 0.05.
    const double h = std::min(kStep, kStepPerWidth / std::sqrt(x));
    double sum = 0.5;  // the t = 0 term, weight 1/2
    for (std::int64_t i = 1;; ++i) {
        const double t = h * static_cast<double>(i);
        const double exponent = x * (std::cosh(t) - 1.0);
        sum += std::exp(-exponent) * std::cosh(kOrder * t);
        // The margin kOrder * t covers the growth of the cosh factor, so what is dropped is of the
        // order of exp(-45).
        if (exponent > kNegligible + kOrder * t) break;
    }
    return h * sum;
}

// F(x) by the series; false when it has not settled.
bool distribution(double x, double tolerance, double* p) {
    // Also keeps the division below away from zero.
    if (x <= kSmallestStatistic) {
        *p = 0.0;
        return true;
    }
    const double f = 1.0 / x;
    // The j = 0 term: its coefficient is 1 and u_0 = 1 / (16 x).
    double sum = std::exp(-f / 16.0) * zklv1o4(f / 16.0);
    if (std::fabs(sum) * tolerance < 1.0) {
        double c = 1.0;
        std::int32_t j = 1;
        for (;; ++j) {
            if (j > kMaxTerms) return false;
            // Builds Gamma(j + 1/2) / (Gamma(1/2) j!) step by step, 0.5 for j = 1 and 0.375 for j
            // = 2, without computing factorials.
            c *= (j - 0.5) / j;
            const double a = j + 0.25;
            const double u = f * a * a;
            const double term = std::sqrt(4.0 * j + 1.0) * std::exp(-u) * zklv1o4(u) * c;
            sum += term;
            if (std::fabs(term) <= std::fabs(sum) * tolerance) break;
        }
    }
    *p = std::sqrt(f) / prob::kPi * sum;
    return true;
}

// The quantile: brackets by factors 0.7 and 1.3 from a normal-theory start,
// then secant steps of log x against log(1/F - 1).
bool quantile(double p, double tolerance, double probabilityTolerance, double* x) {
    double a = std::exp((zprobit(p) - 2.6136) / 1.23721);
    double fa = 0.0;
    if (!distribution(a, tolerance, &fa)) return false;
    const double factor = fa > p ? 0.7 : 1.3;
    double b = a, fb = fa;
    // Moves in one direction until p lies between fa and fb. If F(a) is above p, b becomes 0.7 a,
    // then 0.49 a, and so on, with a following one step behind.
    while ((fb > p) == (fa > p)) {
        a = b;
        fa = fb;
        b *= factor;
        if (!distribution(b, tolerance, &fb)) return false;
    }
    const double stop = std::max(probabilityTolerance * p, tolerance);
    const auto logit = [](double F) { return std::log(1.0 / F - 1.0); };
    const double target = logit(p);
    for (std::int32_t step = 0; step < kMaxSecantSteps && std::fabs(fb - p) >= stop; ++step) {
        const double la = std::log(a), lb = std::log(b);
        const double ga = logit(fa) - target, gb = logit(fb) - target;
        // Equal values would make the secant divide by zero, so the current b is kept.
        if (ga == gb) break;
        const double lc = lb - gb * (lb - la) / (gb - ga);
        a = b;
        fa = fb;
        b = std::exp(lc);
        if (!distribution(b, tolerance, &fb)) return false;
    }
    *x = b;
    return true;
}

}  // namespace

double zklv1o4(double x) {
    // Written as a negation so that a NaN is refused as well.
    if (!(x > 0.0)) return -1.0;
    return scaled_k14(x) * std::exp(-x);
}

std::int32_t zprbvms(CramerVonMisesRequest* r) {
    switch (r->kind) {
    case CramerVonMisesKind::Distribution: {
        if (r->statistic < 0.0) return 1;
        // The raised tolerance is stored in the request, so a caller that leaves it at zero finds
        // 1e-12 there afterwards.
        r->tolerance = std::max(r->tolerance, kMinTolerance);
        double p = 0.0;
        if (!distribution(r->statistic, r->tolerance, &p)) return 1;
        r->probability = p;
        return 0;
    }
    case CramerVonMisesKind::Quantile: {
        const double p = r->probability;
        if (!(p >= kQuantileMinProbability && p <= kQuantileMaxProbability)) return 1;
        r->tolerance = std::max(r->tolerance, kMinTolerance);
        r->probabilityTolerance = std::max(r->probabilityTolerance, prob::kSqrtHalfEps);
        r->savedProbability = p;
        double x = 0.0;
        if (!quantile(p, r->tolerance, r->probabilityTolerance, &x)) return 1;
        r->statistic = x;
        return 0;
    }
    }
    return 1;
}

// kind is both input and status, so it must be set again before each call. A count of 0 gives the
// value 0.
double zprcheb(const double* c, std::int32_t count, std::int32_t* kind, double x) {
    if (std::fabs(x) > 1.0 || count < 0) {
        *kind = 1;
        return mcmc::kMaxDouble;
    }
    const std::int32_t k = *kind;
    const double y = k == 1 || k == 2 ? 2.0 * x * x - 1.0 : (k == 3 ? 2.0 * x - 1.0 : x);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    // Runs from the highest coefficient down. For c = (1, 2), kind 4 and x = 0.5, b0 is 2, then 2
    // * 0.5 * 2 + 1 = 3, and the result 3 - 0.5 * 2 = 2 equals 1 + 2x.
    for (std::int32_t i = count - 1; i >= 0; --i) {
        b2 = b1;
        b1 = b0;
        b0 = 2.0 * y * b1 - b2 + (i == 0 && k == 5 ? 0.5 * c[0] : c[i]);
    }
    *kind = 0;
    return k == 1 ? (b0 - b1) * x : b0 - y * b1;
}

}  // namespace tavro
