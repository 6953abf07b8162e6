// The gamma frailty's variance search: theta minimises the negative
// marginal log likelihood R(theta), each evaluation a whole inner fit; the
// minimum is bracketed (mnbrak) and then refined by golden-section search
// (golden). Both share one evaluation budget (MAXITER, counted in
// fit.outerIteration) and one convergence test (PCONV, or ABSPCONV when
// given).
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct FrailtyFit;

// The search's state, as the driver holds it.
struct GammaSearch {
    double a = 0, b = 0, c = 0;
    double fa = 0, fb = 0, fc = 0;
    double xmin = 0, fmin = 0;
    bool converged = false;
    std::int32_t criterion = 0;  // 0 near-zero absolute, 1 relative, 2 absolute
};

// The limits of the search: the evaluation budget and the tolerances
// (absPconv missing when not given).
struct SearchLimits {
    std::int32_t maxIter = 50;
    double pconv = 1e-4;
    double absPconv = 0.0;
    bool absGiven = false;
};

// Results of mnbrak and golden.
inline constexpr std::int32_t kSearchDone = 0;      // bracket found / converged
inline constexpr std::int32_t kSearchBudget = 1;    // evaluation limit exceeded
inline constexpr std::int32_t kSearchFailed = 2;    // an evaluation failed
inline constexpr std::int32_t kSearchConverged = 3; // mnbrak: converged while bracketing

// R(theta) = f* - A + B with f* the inner fit's objective at theta,
//   A = q (nu ln nu + nu) + sum_k sum_{j<d_k} ln(j + nu),  d_k = floor(D_k),
//   B = sum_k (D_k + nu) ln(D_k + nu),
// D_k the events of cluster k; sets theta, nu, thetaEstimate and
// marginalLogLik = -R, and adds a history row when the fit keeps one.
// NaN when the inner fit cannot be set up or fails (inner_fit_failed); its
// iterations still count.
double negmargll(ProcContext* ctx, FrailtyFit& fit, double theta);

// The marginal correction -A + B alone (theta > 0), for the tests.
double gamma_correction(const double* events, std::int32_t q, double nu);

// R = objective - A + B at the fit's nu, objective the inner fit's f* there.
double gamma_marginal_objective(const FrailtyFit& fit, double objective);

// Brackets a minimum of negmargll in theta from the search's first two points (a, b, c with fb below fa and fc).
std::int32_t mnbrak(ProcContext* ctx, FrailtyFit& fit, const SearchLimits& lim, GammaSearch& s);
// Narrows the bracket to the minimising theta by golden-section search.
std::int32_t golden(ProcContext* ctx, FrailtyFit& fit, const SearchLimits& lim, GammaSearch& s);

}  // namespace tavro
