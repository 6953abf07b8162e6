// The Gibbs sampler of the Cox and piecewise models: every iteration draws
// each estimated parameter in turn from its full conditional, by adaptive
// rejection Metropolis sampling or, for a hazard whose full conditional is
// a gamma, as a gamma; the retained draws are kept (mcmc/posterior_draws.h)
// with what the deviance information criterion needs and the sums of the
// further chains of the Gelman-Rubin diagnostic.
#pragma once

#include <cstdint>
#include <vector>

#include "bayes/bayes_end.h"
#include "common/iteration_count.h"

namespace tavro {

struct ProcContext;
struct BayesRecord;
struct BayesRun;
struct PosteriorDraws;

// A draw's limits hold its full conditional when the log density at each
// lies this far below the highest value seen; a limit that does not moves
// outward (mcmc/arms.h) until the density there has fallen twice as far.
// For a log-concave conditional the mass beyond a limit where the density
// has fallen to e^-D of its top is at most e^-D / (1 - e^-D) of the mass
// between the limit and the mode (in logs the density lies below the line
// through the two beyond the limit, above it between them): 1.2e-4 here. A
// normal conditional whose SD is the spread falls 12.5 at the +-5
// spreads of the starting limits, so that ordinary draws keep them, and
// the chord through the outermost default abscissae already shows a fall
// of 9.7 there, so that the check evaluates nothing more.
inline constexpr double kGibbsRangeDrop = 9.0;

// The values of a kept draw of the Gibbs sampler: Iteration, the
// parameterTotal parameters, LogLike, LogPost, then (with NEVAL) the
// evaluation count of each parameter drawn by ARMS.
std::int32_t gibbs_draw_width(const BayesRecord& b, const BayesRun& run);

// Runs the chains of the group's run from the abscissa blocks (parameterTotal blocks of
// abscissaCount + 2 doubles: lower limit, starting points, upper limit),
// keeping the first chain's draws in `draws` (and the further chains' with
// ALLCHAINS) and the rows of the InitialValues table (the seed and start of
// each chain) in `initialRows`: Done, or Stopped (reported; returnCode
// raised).
BayesEnd GibbsSampling(ProcContext* ctx, BayesRun& run, double* abscissae, PosteriorDraws& draws,
                       std::vector<double>& initialRows);


}  // namespace tavro
