// The BASELINE output of a Bayesian analysis: per posterior draw the
// cumulative hazard H(t | x) and survival exp(-H) of every covariate set
// (COVARIATES=, or each stratum's reference setting) at every time point
// (the stratum's event times, or TIMELIST=), summarised over the draws
// (mean, standard deviation, equal-tail and HPD limits at BASELINE ALPHA=)
// into BASELINE OUT= and the graphs of PLOTS=, and draw by draw into
// OUTSAMPLE=.
//
// The Cox model's baseline is not sampled: each draw's is Breslow's at the
// draw's coefficients (bayes/posterior/posterior_breslow.h), stratum by
// stratum. The piecewise model's is the draw's own step hazard
// (bayes/piecewise/piecewise_baseline.h), the spline model's the draw's own
// spline in log time (bayes/spline/spline_posterior_baseline.h). Either way
// a stratum's log cumulative baselines are held as one table of draws x
// time columns, and a set's H_d(t) is
// exp(eta_d + log H0_d(t)), eta_d its linear predictor at draw d relative
// to the centre the baseline was formed at.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct BayesRun;
struct ProcContext;
struct PosteriorDraws;
struct PiecewiseInterval;

// The group's posterior baseline output from the first chain of the
// draws of the run. Nothing without BASELINE OUT=, OUTSAMPLE= or a survival or
// cumulative-hazard graph; a model with a LAG effect writes message 739
// instead.
void tvgbsur(ProcContext* ctx, const BayesRun& run, const PosteriorDraws& sample);

// Whether the group's Bayesian analysis has posterior baseline output to make.
bool posterior_baseline_wanted(const ProcContext* ctx);

// The log cumulative baseline hazards of one stratum: D draws x the
// ascending column times (draw-major).
struct LogBaselineTable {
    std::vector<double> times;
    std::vector<double> logH;
    std::int64_t draws = 0;
    std::int32_t columns() const { return static_cast<std::int32_t>(times.size()); }
};

// The column whose values hold at time t: the last column at or before it,
// -1 when t is before the first (the curve has not left 1 there).
std::int32_t column_at(const LogBaselineTable& table, double t);

// A table of D draws at the given times (ascending), those above 0 kept:
// a log cumulative hazard has no value at 0. Its values are left to fill.
LogBaselineTable log_table_at(const std::vector<double>& times, std::int64_t D);

// The piecewise model's table at the given times (ascending, those above 0
// kept): per draw its J hazards (log hazards with logScale) at
// baselines[d * J ...].
LogBaselineTable piecewise_log_table(const PiecewiseInterval* intervals, std::int32_t J, bool logScale, const double* baselines,
                                     std::int64_t D, const std::vector<double>& times);

}  // namespace tavro
