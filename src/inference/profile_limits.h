// Profile-likelihood confidence limits of linear combinations L'b of the
// parameters: the two points of the contour log L(b) = log L(b_hat) -
// chi2(1 - alpha, 1) / 2 where L'b is smallest and largest, found by the
// Newton iteration of Venzon and Moolgavkar (1988) generalised to a linear
// combination (at the limit the gradient of -log L is a multiple of L). The
// iteration works on the estimable parameters alone (the reduced space).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tavro {

struct ProcContext;
struct CoxFit;
struct HazardRatioRequest;

// The settings of one search.
struct ProfileSettings {
    std::int32_t maxIter = 25;       // evaluations of one limit
    double pivotTolerance = 1e-12;   // singularity of the information's UDU' factor
    double convergence = 1e-4;       // on max(|d|, v'H^-1 v)
    double alpha = 0.05;
};

// One evaluation at a point x of the reduced space: -log L, the gradient
// g of -log L and the packed information H (order n); ok false when the
// likelihood or its derivatives cannot be had there.
struct ProfilePoint {
    double value = 0.0;
    std::vector<double> gradient;
    std::vector<double> information;
    bool ok = false;
};
using ProfileEvaluator = std::function<void(const std::vector<double>& x, ProfilePoint* at)>;

// The limits of L'x (missing when a pass did not converge within maxIter
// evaluations) and the status: 0 both found, 2 at least one missing.
struct ProfileResult {
    double lower;
    double upper;
    std::int32_t status;
};

// The two passes from the start point (the estimates), with target
// minusLogLikHat + chi2(1 - alpha, 1) / 2 for -log L.
ProfileResult zprci(const ProfileEvaluator& evaluate, const std::vector<double>& start, const std::vector<double>& L,
                    double minusLogLikHat, const ProfileSettings& settings);

// The per-parameter profile limits of a BY group's fit (RISKLIMITS=PL),
// one lower and one upper per design column, on the log scale (missing
// where none was computed); from groupPool.
struct ProfileLimits {
    double* lower;
    double* upper;
    std::int32_t columns;
};

// RISKLIMITS=PL: the limits of every parameter that has a hazard ratio of
// its own (a lone continuous variable, a CLASS main effect under GLM or
// reference coding, and under EFFECT coding the contrast of level j with
// the last level, an X(A) slope), into profileLimits. The largest solver
// status. Leaves the fit's results and the likelihood's state as they were.
std::int32_t tvglci(ProcContext* ctx, CoxFit& fit);

// The limits of L'b at the fit (L over all p design columns; the entries of
// parameters that were not estimated are dropped) with the request's
// PLCONV=, PLMAXITER=, PLSINGULAR= and ALPHA=, into *lower and *upper
// (missing when not found). The solver status.
std::int32_t tvgprof(ProcContext* ctx, const CoxFit& fit, const HazardRatioRequest* request, const double* L, double* lower, double* upper);

}  // namespace tavro
