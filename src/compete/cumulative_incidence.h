// The cumulative incidence function of the cause of interest for one
// covariate set in one stratum of a Fine-Gray fit, with its standard error
// and confidence limits.
//
// F(t) = 1 - exp(-r Lambda(t)), r = exp(x'beta + o), Lambda the Breslow
// estimate of the baseline cumulative subdistribution hazard. Its
// influence function at t, for observation i (weight w_i), is
//   W_i(t) = w_i [ r (M_i(t) - C_i(t)) + (V h(t))' u_i ]
// with
//   M_i(t) = sum_{u <= t} s_u (dN_i(u) - r_i phi_i(u) d_u s_u), s = 1/S0,
//            phi_i as in the likelihood (1 on (start, stop], G_u/G_i after
//            the stop of a competing event), dN_i its own event;
//   C_i(t) = sum_{c_j in (start_i, stop_i]} Q_j d_j / n_j^2
//            - [i a censoring of the curve at c_j = stop_i] Q_j / n_j,
//            Q_j = sum_{competing k, stop_k < c_j} f_k w_k r_k / G_k
//                  sum_{c_j <= t_u <= t} d_u s_u^2 G_u,
//            the part that comes through the estimated censoring curve;
//   h(t) = r (Lambda(t) x - sum_{u <= t} d_u s_u xbar_u), the derivative of
//          r Lambda(t) in beta; V the model-based covariance and u_i the
//          corrected score residual, so that (V h)' u_i is the part that
//          comes through beta.
// The variance of r Lambda(t) is sum_i floor(f_i) W_i(t)^2 (with clusters,
// COVS(AGGREGATE), sum over the clusters of (sum_i f_i W_i(t))^2): the limit, as
// the number of draws grows, of the Gaussian-multiplier estimate
// sum_n (sum_i W_i G_in)^2 / N, formed exactly instead of by simulation, so
// that it needs no seed and does not vary from run to run. The standard
// error and the limits of F follow by the delta method on the scale that
// CLTYPE= chooses.
#pragma once

#include <vector>

#include "compete/fine_gray_pass.h"
#include "data/fine_gray_rows.h"

namespace tavro::compete {

enum class CifScale : std::int32_t { Linear = 0, Log = 1, LogLog = 2 };

struct CifPoint {
    double time = 0.0;
    double cif = 0.0;
    double stdErr = 0.0;  // missing at time 0 and without the variance
    double lower = 0.0;
    double upper = 0.0;
};

struct CifRequest {
    const double* beta = nullptr;  // the estimates (p values)
    const double* x = nullptr;  // the covariate set's design row (p values)
    double offset = 0.0;
    bool variance = false;      // standard errors and limits
    const double* V = nullptr;  // packed model-based covariance (with variance)
    const double* residuals = nullptr;  // n x p corrected score residuals, the rows' order (with variance)
    const std::int64_t* clusters = nullptr;  // per row its cluster, 0 .. clusterCount - 1, or null
    std::int64_t clusterCount = 0;
    double z = 1.959963984540054;       // the normal quantile of the limits
    CifScale scale = CifScale::Log;
};

// One point at time 0 (CIF 0, no standard error) and one per event time.
std::vector<CifPoint> cif_curve(const StratumRows& s, const EventTimes& e, const CensoringCurve& c,
                                const CifRequest& q);

}  // namespace tavro::compete
