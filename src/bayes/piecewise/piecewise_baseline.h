// The posterior baseline of the piecewise model: per posterior draw the
// cumulative baseline hazard H0(t) = sum_j lambda_j overlap_j(t), formed for
// every time point in one forward scan of the intervals, and per covariate
// set x the draws of H(t | x) = exp(x'beta + offset) H0(t) and of the
// survival exp(-H), with their posterior summaries.
#pragma once

#include <cstdint>
#include <vector>

#include "likelihood/piecewise.h"

namespace tavro {

struct PiecewiseInterval;
struct PosteriorSummaryRequest;

// The distinct event times of the fitted rows (whatever their order),
// ascending: the time points of the posterior baseline without TIMELIST=.
std::vector<double> piecewise_event_times(const PiecewiseView& v);

// log H0 at each of T ascending times for one draw's J hazards (the last
// interval open above). H0 starts at the least normal double, so that a
// hazard of 0 gives a finite log; a time at or below 0 gives that log too
// (no time at risk before the origin).
void piecewise_log_baseline(const PiecewiseInterval* intervals, std::int32_t J, const double* hazards, const double* times,
                            std::int32_t T, double* out);

// The cumulative hazards H_d(t_k | x) of D draws at T times into H (D x T,
// draw-major). A draw holds J baseline values (hazards, or log hazards with
// logScale), then the p coefficients; x holds p design values, then the
// offset when offset is set.
void piecewise_cumulative_hazards(const PiecewiseInterval* intervals, std::int32_t J, bool logScale, const double* draws,
                                  std::int64_t D, std::int32_t p, const double* x, bool offset, const double* times,
                                  std::int32_t T, double* H);

// The posterior statistics of one quantity over its draws.
struct CurveStatistics {
    double mean, sd, lower, upper, lowerHpd, upperHpd;
};

// The statistics of the cumulative hazard and of the survival at each time
// from H (D x T) through the request (one quantity, D draws, an equal-tail
// and an HPD interval): SURVIVAL is the mean of exp(-H_d), not exp(-CUMHAZ).
// A time at or below 0 has cumulative hazard 0 and survival 1, and no
// spread. Returns the largest summary code.
std::int32_t piecewise_curve_statistics(PosteriorSummaryRequest* request, const double* H, std::int64_t D, const double* times,
                                        std::int32_t T, std::vector<CurveStatistics>& cumHaz,
                                        std::vector<CurveStatistics>& survival);

// The statistics of one time's draws: request->draws holds the D
// cumulative hazards H_d on entry and the survivals exp(-H_d) on return
// (in the order the summaries leave them). Returns the larger summary code.
std::int32_t summarise_hazard_draws(PosteriorSummaryRequest* request, std::int64_t D, CurveStatistics& cumHaz, CurveStatistics& survival);

}  // namespace tavro
