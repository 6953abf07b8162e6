// The Gibbs sampler of the Cox model: every iteration draws each estimated
// coefficient in turn from its full conditional by adaptive rejection
// Metropolis sampling; the retained draws are the rows of the
// PosteriorSample table. It also keeps what the deviance information
// criterion needs, runs the further chains of the Gelman-Rubin diagnostic
// (their sums go to the record's scratch file) and prints the InitialValues
// table.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;

// Defines the PosteriorSample data object: Chain (with ALLCHAINS), Iteration,
// the parameters, LogLike, LogPost and (with NEVAL) the evaluation counts,
// bound to the record's initialRow.
void SetPosteriorSampleTable(ProcContext* ctx);

// Makes the table of the PosteriorSample object (to the data sets only:
// OUTPOST= and the posterior output read it back; its handle goes to
// posteriorSampleTable), and ends its rows and emits it.
void open_posterior_sample_table(ProcContext* ctx);
void close_posterior_sample_table(ProcContext* ctx);

// Runs the chains from the abscissa blocks (parameterTotal blocks of
// abscissaCount + 2 doubles: lower limit, starting points, upper limit):
// 0, or 1 when it stopped (reported; returnCode raised).
std::int32_t GibbsSampling(ProcContext* ctx, double* abscissae);

// The last iteration L and the retained count of a chain of nmc iterations
// thinned by thin: iterations 1 .. L with u = 1 or u mod thin = 1 (every
// one when thin is 1) are kept.
std::int64_t last_iteration(std::int64_t nmc, std::int32_t thin);
bool retained(std::int64_t u, std::int32_t thin);

}  // namespace tavro
