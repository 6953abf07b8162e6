// The piecewise-exponential model's steps of the Bayesian analysis of a BY
// group: the names of the sampled vector, the partition table, the
// maximum-likelihood centre of the whole vector, the baseline prior and its
// table, and the check of intervals without events.
#pragma once

#include <cstdint>

#include "host/messages.h"

namespace tavro {

struct BayesRun;
struct ProcContext;
struct CoxFit;
struct HostPool;
struct ParameterName;

// The names of the J baseline parameters, "Lambda1" .. "LambdaJ" (or
// "Alpha1" .. on the log-hazard scale), their texts and records from pool.
ParameterName* baseline_parameter_names(ProcContext* ctx, HostPool* pool, std::int32_t J);

// The names of the sampled vector (group pool): "Lambda1" .. "LambdaJ" (or
// "Alpha1" .. on the log-hazard scale), then the coefficients' names.
void piecewise_parameter_names(ProcContext* ctx, BayesRun& run);

// The Partition table: per interval its lower and upper time (the last
// open above), N and Event, and with WEIGHT the total and event weights;
// a footnote counts the intervals without events.
void print_partition_table(ProcContext* ctx, BayesRun& run);

// The maximum-likelihood centre of the whole vector at the fitted
// coefficients: estimates, standard errors, covariance, status, rank and the
// estimated coefficients' positions (estimatedIndex, fitRank), into the run's
// centre (BayesRun mle, mleStdErr, mleCovariance, parameterStatus, mleRank,
// mleLogLik, mleStatus). False (reported, returnCode at least 108) when the
// hazard of an interval with events, or its information, is beyond double
// precision (times near 1e-300 or 1e300 on the hazard scale, or exposures that
// underflow): the centre cannot be formed.
bool take_piecewise_centre(ProcContext* ctx, BayesRun& run, const CoxFit& fit);

// The baseline prior of the BY group (hazards or log hazards): 0, or 1
// when it cannot serve (reported; returnCode raised).
std::int32_t piecewise_prior(ProcContext* ctx, BayesRun& run);
void print_piecewise_prior(ProcContext* ctx, BayesRun& run);
// The title of the baseline prior's table.
Message baseline_prior_title(const ProcContext* ctx, const BayesRun& run);

// Intervals without events: a warning names each; under a prior that
// leaves such an interval's posterior improper the analysis stops (error,
// returnCode at least 112, result false); under an independent gamma or
// normal prior a warning says that the prior carries it (returnCode at
// least 4).
bool empty_intervals_allowed(ProcContext* ctx, BayesRun& run);

// The random-walk sampler's start and spread of each interval without
// events, whose maximum-likelihood estimate (0) says nothing of where its
// posterior lies: the centre, standard error and variance (its
// covariances are 0) of the posterior given the fitted coefficients, from
// the prior and the interval's exposure A there. A hazard whose prior
// factor is Gamma(a, b) has the posterior Gamma(a, b + A): its mean and
// standard deviation. A log hazard under a normal prior of mean mu and
// precision tau (a multivariate one's marginal) has the log density
// -A e^alpha - tau (alpha - mu)^2 / 2: its mode and the spread of its
// curvature there.
void empty_interval_centres(ProcContext* ctx, BayesRun& run);

// Whether the random-walk sampler, which proposes no hazard below
// kLeastHazard (bayes/log_posterior.h), can reach the posterior of every
// hazard whose full conditional is a gamma: at the fitted coefficients, no more
// than kMostMassLeftOut of that gamma below kLeastHazard. False after an
// error that names the hazard, its prior's table and the share left out
// (returnCode at least 112); true on the log-hazard scale.
inline constexpr double kMostMassLeftOut = 1e-3;
bool hazards_reachable_by_random_walk(ProcContext* ctx, BayesRun& run);

// The error that the posterior of hazard j (hazard scale) reaches beyond
// the largest double, where a separated coefficient carries the hazards
// (the remedy: PIECEWISE=LOGHAZARD), and the BY group's failure
// (returnCode at least 108).
void refuse_hazard_beyond_double(ProcContext* ctx, const BayesRun& run, std::int32_t j);

// The Gibbs sampler's blocks of the baseline positions (blockLength
// doubles each, from the centre and spread that the start routine left,
// log hazards): every position not fixed, on the hazard scale each value
// exponentiated.
void piecewise_abscissae(ProcContext* ctx, BayesRun& run, double* blocks, std::int32_t blockLength);

}  // namespace tavro
