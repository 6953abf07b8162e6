// The Gibbs sampler of the Cox model: every iteration draws each estimated
// coefficient in turn from its full conditional by adaptive rejection
// Metropolis sampling; the retained draws are kept (mcmc/posterior_draws.h)
// and shown as the PosteriorSample table. It also keeps what the deviance information
// criterion needs, runs the further chains of the Gelman-Rubin diagnostic
// (their sums go to the record's scratch file) and prints the InitialValues
// table.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct BayesRecord;
struct BayesRun;
struct PosteriorDraws;

// Defines the PosteriorSample data object: Chain (with ALLCHAINS), Iteration,
// the parameters, LogLike, LogPost and (with NEVAL) the evaluation counts,
// bound to the record's initialRow.
void SetPosteriorSampleTable(ProcContext* ctx);

// The values of a kept draw of the Gibbs sampler: Iteration, the
// parameterTotal parameters, LogLike, LogPost, then (with NEVAL) the
// evaluation count of each parameter drawn by ARMS.
std::int32_t gibbs_draw_width(const BayesRecord& b, const BayesRun& run);

// The table of the PosteriorSample object over the draws (to the data sets
// only: OUTPOST= takes them; a Chain column with ALLCHAINS); its handle
// goes to posteriorSampleTable and currentTable.
void emit_posterior_sample_table(ProcContext* ctx, const PosteriorDraws& draws);

// Runs the chains from the abscissa blocks (parameterTotal blocks of
// abscissaCount + 2 doubles: lower limit, starting points, upper limit),
// keeping the first chain's draws in `draws` (and the further chains' with
// ALLCHAINS), and emits the PosteriorSample table of them: 0, or 1 when it
// stopped (reported; returnCode raised).
std::int32_t GibbsSampling(ProcContext* ctx, double* abscissae, PosteriorDraws& draws);

// The last iteration L and the retained count of a chain of nmc iterations
// thinned by thin: iterations 1 .. L with u = 1 or u mod thin = 1 (every
// one when thin is 1) are kept.
std::int64_t last_iteration(std::int64_t nmc, std::int32_t thin);
bool retained(std::int64_t u, std::int32_t thin);

}  // namespace tavro
