// The survival curves of one stratum at the fitted estimates, from which the
// OUTPUT statement takes each observation's survival and number at risk.
//
// Inputs are the stratum's usable observations (those the fit used), each
// with its exit time T, entry time E (kNoEntry without one), event flag,
// frequency f, weight w and risk score e = exp(eta) on the stratum's centred
// covariates. At every distinct event time t_j (ascending), with the risk
// set R_j = {E < t_j <= T}:
//   d_j   = sum of f w over the failures at t_j
//   S0_j  = sum of f w e over R_j
//   n_j   = the integer part of the failures' sum of f (the tie count)
//   T0_j  = sum of f w e over the failures at t_j
//   N_j   = sum of f over R_j (the number at risk)
// and the cumulative hazards per unit risk score up to and including t_j:
//   Breslow          sum d_i / S0_i
//   Fleming (Efron)  sum (d_i / n_i) sum_{k<n_i} 1 / (S0_i - (k / n_i) T0_i),
//                    the inner sum in closed form beyond a thousand terms
//                    (likelihood/efron_terms.h), with R_j = S0_j - T0_j,
//                    the risk of those at risk that do not fail, summed apart
//   product limit    - sum log alpha_i, alpha_i the Kalbfleisch-Prentice
//                    conditional baseline survival: for one failure of
//                    score r (f at most 1), (1 - r / S0)^(1/r); otherwise
//                    the root of sum f_k r_k / (1 - alpha^{r_k}) = S0 over
//                    the failures; kZeroSurvival from the first time at which
//                    alpha is 0 (everyone at risk fails) on.
// An observation's survival at t is exp(-e H(t)), H at the last event time
// at or before t (0 before the first).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/codes.h"

namespace tavro {

inline constexpr double kNoEntry = -1e-12;   // the entry time of a row without one
inline constexpr double kZeroSurvival = -1;  // the product-limit hazard once survival is 0

struct CurveObservation {
    double exit = 0, entry = kNoEntry;
    double f = 1, w = 1;
    double e = 1;
    bool event = false;
};

// The centred design rows of the observations (x[i p .. i p + p - 1] that
// of observation i), when the caller wants the risk sets' covariate sums.
struct CurveCovariates {
    std::int32_t p = 0;
    const double* x = nullptr;
};

struct StratumCurves {
    // fleming and productLimit only when the method asks for them.
    std::vector<double> time, atRisk, breslow, fleming, productLimit;
    // Per event time j: d_j, S0_j, n_j and T0_j (R_j too under Fleming:
    // survivors); with CurveCovariates also
    // S1_j = sum f w e x over R_j and S1D_j = sum f w e x over the failures
    // (J x p each, by time).
    std::vector<double> d, S0, ties, T0, survivors, S1, S1D;
    // Tied-time product-limit solutions that reached the iteration cap.
    std::int64_t capped = 0;
    // zeroEarly: the product-limit survival is 0 from zeroBeforeLast on,
    // an event time that later ones follow (entries join the risk sets).
    double zeroBeforeLast = 0;
    bool zeroEarly = false;
};

// The curves of a stratum: Breslow's always, the product-limit or the
// Fleming-Harrington one when method names it; the covariate sums when
// covariates is given.
StratumCurves stratum_curves(std::span<const CurveObservation> obs, CurveMethod method,
                             const CurveCovariates* covariates = nullptr);

// The distinct values of exits, ascending: the event times of a stratum
// from its failures' exits.
std::vector<double> distinct_event_times(std::vector<double> exits);

// The event-time sums of stratum_curves gathered one observation at a
// time, against the stratum's event times known beforehand (ascending,
// distinct), so that the observations need not be kept. An observation
// counts at the event times t_j with E < t_j <= T, as a failure at t_j = T;
// its sums go to its last such time and, with an entry, are taken off from
// the time before its first, and finish() adds them from the latest time
// down. Work: O(log J + p) per observation (O(p) for rows that come by
// time), O(J p) memory.
class CurveSums {
public:
    CurveSums(std::vector<double> eventTimes, std::int32_t p, CurveMethod method);
    // x: the observation's centred design row (p values; null when p = 0).
    void add(const CurveObservation& o, const double* x);
    StratumCurves finish();

private:
    std::vector<double> time_;
    std::size_t p_;
    CurveMethod method_;
    // Per event time: the sums of f w e, of f and of f w e x over the
    // observations last at risk there (exit) and over those that leave the
    // risk sets before it (entry), and the failures' d, n, T0 and S1D.
    std::vector<double> exitRisk_, entryRisk_, exitCount_, entryCount_, exitX_, entryX_;
    std::vector<double> d_, ties_, T0_, failX_;
    std::vector<double> survivorExit_;  // under Fleming: the exit risk of those that do not fail there
    std::vector<std::vector<double>> r_, f_;  // the failures' scores and frequencies (product limit)
    std::int64_t exitHint_ = 0, entryHint_ = 0;  // the last observation's places in time_
};

// Index of the last event time at or before t, -1 when there is none.
std::int64_t last_time_at_or_before(const std::vector<double>& times, double t);

// The conditional baseline survival alpha of one event time (the
// product-limit step): scores r_k with frequencies f_k, risk sum S0. Counts
// a solution that stopped at the cap in *capped.
double product_limit_step(const double* r, const double* f, std::int64_t n, double S0, std::int64_t* capped);

// The number at risk at t of a censored observation without an entry
// time: the sum of f over the stratum's usable observations with T >= t.
// sortedExits: the distinct exits ascending; suffixFreq[k]: the sum of f
// over the observations whose exit is sortedExits[k] or later (one more
// entry, 0).
double censored_at_risk(const std::vector<double>& sortedExits, const std::vector<double>& suffixFreq, double t);

}  // namespace tavro
