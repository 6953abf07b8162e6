// Random-walk Metropolis sampling of the Cox model's posterior: the start,
// the proposal covariance (the fit's covariance, of the estimated
// parameters alone when some are not estimable), the starts of the
// Gelman-Rubin chains, the InitialValues table, and the hand-over to the
// MCMC engine's sampler, which tunes, samples and writes the posterior
// sample.
#pragma once

#include "bayes/bayes_end.h"

namespace tavro {

struct BayesRun;
struct ProcContext;
struct PosteriorDraws;

// Samples the group's run (handed on by its driver): Done when the sampler
// ran (its kept draws are in `draws`; a warning of the engine's is its own
// report), else Stopped (reported, by the engine when it stopped;
// returnCode raised).
BayesEnd RWMSampling(ProcContext* ctx, BayesRun& run, PosteriorDraws& draws);

}  // namespace tavro
