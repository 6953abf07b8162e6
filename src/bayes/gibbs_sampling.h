// The Gibbs sampler of the Cox model: every iteration draws each estimated
// coefficient in turn from its full conditional by adaptive rejection
// Metropolis sampling; the retained draws are kept (mcmc/posterior_draws.h)
// with what the deviance information criterion needs and the sums of the
// further chains of the Gelman-Rubin diagnostic.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct ProcContext;
struct BayesRecord;
struct BayesRun;
struct PosteriorDraws;

// The values of a kept draw of the Gibbs sampler: Iteration, the
// parameterTotal parameters, LogLike, LogPost, then (with NEVAL) the
// evaluation count of each parameter drawn by ARMS.
std::int32_t gibbs_draw_width(const BayesRecord& b, const BayesRun& run);

// Runs the chains from the abscissa blocks (parameterTotal blocks of
// abscissaCount + 2 doubles: lower limit, starting points, upper limit),
// keeping the first chain's draws in `draws` (and the further chains' with
// ALLCHAINS) and the rows of the InitialValues table (the seed and start of
// each chain) in `initialRows`: 0, or 1 when it stopped (reported;
// returnCode raised).
std::int32_t GibbsSampling(ProcContext* ctx, double* abscissae, PosteriorDraws& draws, std::vector<double>& initialRows);

// The last iteration L of a chain of nmc iterations thinned by thin: the
// last kept one (mcmc/transitions.h), after which the chain stops.
std::int64_t last_iteration(std::int64_t nmc, std::int32_t thin);

}  // namespace tavro
