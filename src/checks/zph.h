// The proportional-hazards tests on scaled Schoenfeld residuals of a fitted
// BY group (PROC option ZPH), and the OUT= data set of the residuals.
//
// For every event observation i (time T_i, weight w_i = FREQ x WEIGHT) the
// Schoenfeld residual r_i (its centred covariates less the risk-set mean of
// its own event time, Efron's mean over the tied failures under
// TIES=EFRON) is scaled to s_i = D V r_i, D the group's number of events
// (FREQ counted) and V the fit's covariance with the rows and columns of
// parameters that were not estimated set to 0. Each parameter's s_i + b_j
// is then set against a transform g of the event time:
//   IDENTITY g = t; LOG g = ln t (below 1e-10 the straight line that meets
//   ln t there); RANK the rank of t among the event times of all strata
//   pooled (tied times the mean of their ranks, FREQ counted); KM 1 - S(t),
//   S the right-continuous product-limit estimate of all the observations
//   of the fit pooled over strata.
// With W = sum w, A = sum w g, B = sum w g^2, Sgg = B - A^2/W and, per
// parameter, m = sum w s / W, Sgs = sum w s g - A m, Sss = sum w s^2 - m sum w s:
//   Correlation rho = Sgs / sqrt(Sgg Sss); ChiSquare = Sgs^2 / (W V_jj Sgg)
//   on 1 degree of freedom; T^2 = (W - 2) rho^2 / (1 - rho^2), tValue its
//   signed root and Probt the F(1, W - 2) tail of T^2;
//   GLOBAL: Sgs' V^- Sgs / (Sgg W) on the rank of V.
// A statistic whose formula has no finite value (Sgg = 0: every event at one
// time; Sss = 0; W <= 2; |rho| = 1) is missing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/codes.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// g at each of the times t (event times, weights tWeights); rank and KM
// pool the times given. KM takes the times and weights of every failure of
// the fit in order of observation number, and every observation of the fit
// (flat rows of SpanCells) for the product-limit estimate; the other
// transforms leave them unread. The work runs on `threads` workers, with
// the same values on any number.
std::vector<double> zph_transformed_times(ZphTransform transform, std::span<const double> t, std::span<const double> tWeights,
                                          std::span<const double> failureTimes, std::span<const double> failureWeights,
                                          std::span<const double> spans, std::int32_t threads);

// The five statistics of one parameter from the weighted sums (missing when
// not finite).
struct ZphStatistics {
    double correlation, chiSquare, pValue, tValue, probT;
};
ZphStatistics zph_statistics(double W, double Sgg, double Sgs, double Sss, double Vjj);

// The tests and OUT= rows of the group (after the fit, whatever its
// result). Returns 1 after a run, 0 when there was nothing to do.
std::int32_t tvgzph(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
