// The maximum-likelihood fit of the spline-baseline model of a BY group:
// the model record, its start values, the estimability screen of the
// regression columns with the reduced row file, the fit through the
// optimizer module, and the Knots and maximum-likelihood tables.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct ProcContext;
struct SplineModel;

// The model record of the BY group in the group pool, with n = S + p
// (S = K x the strata of the group, p the design columns), and the start
// values of the exponential model per stratum: gamma0 = -log(timePerEvent),
// gamma1 = 1, every other coefficient 0.
SplineModel* make_spline_model(ProcContext* ctx);
void spline_start_values(ProcContext* ctx, SplineModel* m);

// The screen: the information at the start values swept pivot by pivot
// (tolerance: its diagonal x SINGULAR=) marks the estimable regression
// columns in statusChars; estimableColumns and q follow, and with q < p the
// rows of the estimable columns alone go to a reduced row file that the
// model reads from then on. n becomes S + q and the start values are set
// again.
void screen_regression_columns(ProcContext* ctx, SplineModel* m);

// The fit through the optimizer module, started from the start values moved by
// Newton's steps halved into the region where the hazard is positive (near the
// maximum where one exists): 0 when it converged, with the estimates, their
// standard errors and packed covariance in the model record (estimates,
// stdErrors, infoMatrix), at which the run's mleEstimates, mleStdErrors and
// mleCovariance point, and the log likelihood there in the run's mleLogLik; 1,
// the analysis of the group to end, when the module cannot be set up or the
// solve fails (messages written, returnCode at least 108).
std::int32_t fit_spline_model(ProcContext* ctx, SplineModel* m);

// The coordinates of the fitted vector (the spline coefficients, then the
// estimable regression coefficients) whose estimate may be infinite: the
// Newton steps of the model's likelihood from the estimates, tested as the
// Cox fit tests its own (fit/divergence.h). A coefficient that separates
// the events (every row of one value an event, every row of the other
// censored) lets the log likelihood rise to an asymptote, and the
// optimizer stops at a point on the way.
std::vector<std::int32_t> spline_divergent_estimates(ProcContext* ctx, const SplineModel* m);

// The Knots table (per stratum and knot the knot time) and the
// maximum-likelihood table (the spline coefficients, then every design
// column: a column left out by the screen shows DF 0, Estimate 0 and
// missing standard error and limits).
void print_knots(ProcContext* ctx, const SplineModel* m);
void print_spline_mle(ProcContext* ctx, const SplineModel* m);

}  // namespace tavro
