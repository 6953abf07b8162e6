// The HAZARDRATIO statements of a Bayesian analysis: each contrast L of a
// request, formed as the classical tables form it, summarised over the
// posterior draws of exp(L'theta) (N, mean, standard deviation, the
// PERCENT= percentiles, the equal-tail and HPD intervals at the request's
// ALPHA=).
#pragma once

#include <cstdint>

namespace tavro {

struct BayesRun;
struct ProcContext;
struct PosteriorDraws;
struct HazardRatioRequest;

// Every request that is not skipped, in statement order, inside one summary
// request (run.summaryRequest while it runs) sized for the draws,
// with the largest ALPHA= of the requests; nothing without a sample.
void bayes_hazard_ratios(ProcContext* ctx, BayesRun& run, const PosteriorDraws& draws);

// The table "HazardRatios" of one request (template
// "Stat.Tavro.BayesHazardRatios"), summarised by the run's summary
// request, or nothing when an AT level is unknown
// (the log says so).
void BayesHazardRatio(ProcContext* ctx, const BayesRun& run, const PosteriorDraws& draws, const HazardRatioRequest* request);

// values[k] = exp(sum_i L_i theta_ki) for the first chain's draws k = 0 ...
// keptCount - 1 of the draws (missing past the sample's end), over the sampled
// coefficients (sampled_coefficients of the run); no cap on the exponent.
void HazardRatioDist(const ProcContext* ctx, const BayesRun& run, const PosteriorDraws& draws, const double* L, double* values);

}  // namespace tavro
