// The ASSESS statement: cumulative-residual checks of a fitted Cox model
// after Lin, Wei and Ying (1993), on the group's own copy of the fitted
// observations (the stored rows are never changed).
//
// Rows l (stratum s, time T, event d, frequency f, centred covariates z,
// r = f exp(z' b)); per stratum and event time t: S0 = sum r, zbar = S1/S0,
// Vt = S2/S0 - zbar zbar' over the risk set {T >= t}, the Breslow increment
// dL(t) = (sum f over the events at t)/S0 and L(T) = sum_{t <= T} dL(t);
// V the fit's covariance (rows and columns of parameters not estimated 0).
//
// Functional form of covariate c (VAR=), at each distinct value x (values
// within 1e-12 max(1, |x_min|, |x_max|) of each other count as one):
//   W(x)  = sum_{v_l <= x} (d_l f_l - r_l L(T_l)), the cumulative martingale
//           residuals;
//   W*(x) = sum_i G_i [(I_i(x) - E_x(T_i)) - (z_i - zbar(T_i))' V D(x)]
//           over the event rows i, E_x(t) = sum_{risk set, v <= x} r / S0(t),
//           D(x) = sum_{v_l <= x} r_l (z_l L(T_l) - sum_{t <= T_l} dL(t) zbar(t)).
// Proportional hazards of parameter j (PH), at each distinct event time t of
// all strata:
//   U_j(t)  = sigma_j sum_{T_i <= t} f_i (z_i - zbar(T_i))_j
//   U*_j(t) = sigma_j [sum_{T_i <= t} G_i (z_i - zbar(T_i))
//             - I(t) V sum_m G_m (z_m - zbar(T_m))]_j,
//           I(t) = sum_{T_i <= t} f_i Vt(T_i), sigma_j = sqrt(V_jj).
// G_i is the sum of f_i standard normal variates; path g draws them, in the
// order of the event rows (strata in list order, times ascending), from the
// clone of the seed's stream keyed g, so that a path's multipliers do not
// depend on which worker runs it, and both checks see the same G. The
// supremum test's p-value is the share of the RESAMPLE paths whose sup |.|
// reaches the observed one.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;

// The checks of the group after a successful fit. Returns 0 when they ran,
// 1 when ASSESS stopped early.
std::int32_t tvgchk(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
