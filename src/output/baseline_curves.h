// The BASELINE statement's curves: the baseline cumulative hazard of a
// stratum with the sums of its variance, and the survival and cumulative
// hazard of one covariate set with standard errors and confidence limits.
//
// The stratum's hazard is taken at its reference (the centring of the
// design rows, z-bar), from the event-time sums of output/survival_curves.h:
// at event time t_j with d_j weighted failures, n_j tied failures (the
// integer part of their frequencies), risk sum S0_j, failure risk sum T0_j
// and the covariate sums S1_j and S1D_j,
//   Breslow  dL_j = d_j / S0_j, dv_j = d_j / S0_j^2, da_j = dL_j S1_j / S0_j
//   Fleming  with a_k = 1 / (S0_j - (k / n_j) T0_j), k = 0 .. n_j - 1:
//            dL_j = (d_j / n_j) sum a_k, dv_j = (d_j / n_j) sum a_k^2,
//            da_j = (d_j / n_j) sum a_k^2 (S1_j - (k / n_j) S1D_j),
//            the sums over k in closed form beyond a thousand terms
// and L0(t), v(t), a(t) their sums over t_j <= t. The product-limit hazard
// (METHOD=PL) comes from the same curves.
//
// A covariate set x (centred: x_c = x - z-bar) with r = exp(x_c' beta) has
// the cumulative hazard r L0(t) and its standard error
//   se(t) = r sqrt(v(t) + h' V h),  h = a(t) - L0(t) x_c,
// V the covariance of the estimates; its survival is exp(-r c(t)), c the
// product-limit hazard under METHOD=PL and L0 otherwise, with the standard
// error S se and the limits of CLTYPE=; the cumulative hazard's limits are
// H exp(-+ z se / H).
#pragma once

#include <cstdint>
#include <vector>

#include "common/codes.h"
#include "output/baseline_robust.h"
#include "output/survival_curves.h"

namespace tavro {

// The cells of one BASELINE row: the OUT= variables and the plot data are
// bound to them.
namespace baseline_cell {
inline constexpr std::int32_t kTime = 0;
inline constexpr std::int32_t kXbeta = 1;
inline constexpr std::int32_t kStdXbeta = 2;
inline constexpr std::int32_t kSurvival = 3;
inline constexpr std::int32_t kStdErr = 4;
inline constexpr std::int32_t kLower = 5;
inline constexpr std::int32_t kUpper = 6;
inline constexpr std::int32_t kLogSurv = 7;
inline constexpr std::int32_t kLogLogs = 8;
inline constexpr std::int32_t kMcf = 9;
inline constexpr std::int32_t kStdMcf = 10;
inline constexpr std::int32_t kLowerMcf = 11;
inline constexpr std::int32_t kUpperMcf = 12;
// Under BAYES the cells of the mean cumulative function (which BAYES
// refuses) hold the HPD limits of the survival and the cumulative hazard.
inline constexpr std::int32_t kLowerHpd = kMcf;
inline constexpr std::int32_t kUpperHpd = kStdMcf;
inline constexpr std::int32_t kLowerHpdCumHaz = kLowerMcf;
inline constexpr std::int32_t kUpperHpdCumHaz = kUpperMcf;
inline constexpr std::int32_t kCumHaz = 13;
inline constexpr std::int32_t kStdCumHaz = 14;
inline constexpr std::int32_t kLowerCumHaz = 15;
inline constexpr std::int32_t kUpperCumHaz = 16;
inline constexpr std::int32_t kAtRisk = 17;
inline constexpr std::int32_t kCif = 18;  // the competing-risks cells 18 to 21
inline constexpr std::int32_t kCount = 22;
}  // namespace baseline_cell

// The baseline hazard of one stratum at its reference, per event time
// (ascending): the hazard of METHOD= (Breslow, or Fleming under FLEMING),
// the product-limit hazard under PL (kZeroSurvival once the survival is
// 0), the variance sum v and the p-vector a (J x p, by time).
struct BaselineHazard {
    std::int32_t p = 0;
    std::vector<double> time, atRisk, hazard, productLimit, variance, a;
    std::int64_t capped = 0;  // product-limit steps stopped at the cap
    // zeroEarly: the product-limit survival is 0 from zeroBeforeLast on,
    // an event time that later ones follow (entries join the risk sets).
    double zeroBeforeLast = 0;
    bool zeroEarly = false;
};

// From the stratum's event-time sums (stratum_curves with covariates; the
// product-limit curve when method is PL).
BaselineHazard baseline_hazard(const StratumCurves& curves, CurveMethod method, std::int32_t p);

// What the rows of a covariate set carry.
struct CurveRequest {
    CurveMethod method = CurveMethod::Breslow;
    LimitTransform limits = LimitTransform::Log;
    double z = 1.959963984540054;  // the normal quantile of 1 - alpha / 2
    bool survival = false, cumHaz = false, mcf = false;
};

// The rows of one covariate set in one stratum: a row at time 0, then one
// per event time, kCount cells each, every cell the rows do not form
// missing. xc: the set's centred design row (p values) and etaC its
// centred linear predictor (with the offset's centred value), so that
// r = exp(etaC); xbeta, stdXbeta: its uncentred x' beta (with the offset)
// and sqrt(x' V x); V packed. With robust (COVS) the standard error of the
// cumulative hazard is the robust one (output/baseline_robust.h) and the
// mean cumulative function r L0 is formed with it (MCF=), with the limits
// M exp(-+ z se / M).
std::vector<double> covariate_set_rows(const BaselineHazard& h, const double* xc, double etaC, const double* V,
                                       double xbeta, double stdXbeta, const CurveRequest& request,
                                       const RobustTerms* robust = nullptr);

// How far past a stratum's last observed time its curves still reach.
inline constexpr double kStratumEndSlack = 1e-12;

// Whether a TIMELIST= time has rows in a stratum whose last observed time
// is lastTime: not at or past lastTime + kStratumEndSlack, where the
// stratum's curves are not known. Every BASELINE data set, classical or
// Bayesian, keeps its listed times by this rule.
bool listed_time_within(double lastTime, double t);

// The cells of a row from the curve's row at time 0 (row 0) and its event
// times (rows 1 ..): the row of the last event time at or before t, or row
// 0; -1 when t is past the stratum's end (listed_time_within) and no row
// is written. TIMELIST= takes its rows this way.
std::int64_t timelist_row(const std::vector<double>& times, double maxTime, double t);

}  // namespace tavro
