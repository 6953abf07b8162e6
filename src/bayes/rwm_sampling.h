// Random-walk Metropolis sampling of the Cox model's posterior: the start,
// the proposal covariance (the fit's covariance, of the estimated
// parameters alone when some are not estimable), the starts of the
// Gelman-Rubin chains, the InitialValues table, and the hand-over to the
// MCMC engine's sampler, which tunes, samples and writes the posterior
// sample.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct PosteriorDraws;

// 0 when the sampler ran (its own failures are its own reports; its kept
// draws are in `draws`), 1 when the analysis stopped before sampling
// (reported; returnCode raised).
std::int32_t RWMSampling(ProcContext* ctx, PosteriorDraws& draws);

}  // namespace tavro
