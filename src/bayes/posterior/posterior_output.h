// The posterior output of a Bayesian analysis, which reads the draws that
// the samplers keep (mcmc/posterior_draws.h): the fit statistics (DIC and
// pD), the posterior summaries and diagnostics with their table
// definitions, the plot sample of the first chain and the hazard ratios of
// the draws, and the PosteriorSample table that OUTPOST= takes.
//
// A draw's row: Iteration, the sampled parameters, LogLike, LogPost (and
// what else the sampler keeps); every reader takes the first chain's rows,
// the draws' keptCount of them at most (first_chain_rows), and never a
// Chain column, which only the table shows.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct BayesRun;
struct ProcContext;
struct OutputObject;
struct ParameterName;
struct PosteriorDraws;
struct PosteriorSummaryRequest;
struct SummaryChoices;

// Prepares one posterior summary of the draws' keptCount draws: the
// summary request (run.summaryRequest) and the run's data objects of the
// requested summary and diagnostic tables, their columns bound to the
// request's results. 0, or the refusal of the request (then nothing is
// defined).
std::int32_t tvgbssd(ProcContext* ctx, BayesRun& run, const PosteriorDraws& draws);
// The definitions of the four larger objects, their columns bound to the
// run's summary request; each stores its object in the cell.
void SetBriefStatTable(ProcContext* ctx, const BayesRun& run, OutputObject** cell);
void SetDescStatTable(ProcContext* ctx, const BayesRun& run, OutputObject** cell);
void SetHPDIntTable(ProcContext* ctx, const BayesRun& run, OutputObject** cell);
void SetHeidelbergerTable(ProcContext* ctx, const BayesRun& run, OutputObject** cell);

// Prints the posterior summaries and diagnostics of the first chain of the
// draws: 0, or the nonzero code of tvgbssd.
std::int32_t tvgbsnd(ProcContext* ctx, BayesRun& run, const PosteriorDraws& draws);
// Prints DIC and pD from the draws' meanLogLik and logLikAtMean.
void tvgbpfit(ProcContext* ctx, const PosteriorDraws& draws);
// The plot sample: the first chain's draws as the table "PlotSample",
// whose handle goes to currentTable and is returned.
OutputObject* FirstChainOnly(ProcContext* ctx, const BayesRun& run, const PosteriorDraws& draws);
// The PosteriorSample table of the draws (to the data sets only: OUTPOST=
// takes them): Chain (with ALLCHAINS, from the chain ends), Iteration, the
// parameters by names (draws.parameterCount of them), LogLike, LogPost and
// the sampler's statistics by their names. Its handle goes to
// currentTable and is returned.
OutputObject* emit_posterior_sample(ProcContext* ctx, const PosteriorDraws& draws, const ParameterName* names);
// emit_posterior_sample as a sampler's callback, once its draws are kept:
// `writer` is a PosteriorSampleWriter, whose table it sets.
struct PosteriorSampleWriter {
    ProcContext* ctx = nullptr;
    const ParameterName* names = nullptr;
    OutputObject* table = nullptr;
};
void write_posterior_sample(const PosteriorDraws& draws, void* writer);

// Where a draw's regression coefficients sit in the sample row: the first
// one's place (after Iteration and the baseline parameters: the piecewise
// hazards, or the spline coefficients) and, per sampled coefficient in
// sample order, its design column. The columns a fit left out (random-walk
// sampling of the estimated ones, the spline model's screen) have no entry;
// Tau of Zellner's prior, which follows the coefficients, is not one.
struct SampledCoefficients {
    std::int32_t first = 1;
    std::vector<std::int32_t> columns;
};
SampledCoefficients sampled_coefficients(const ProcContext* ctx, const BayesRun& run);

// Whether the kept draws of `chains` chains of retainedCount rows, `width`
// values a row of which K are the sampled parameters, fit the memory the
// step can still take (the host's real-memory figure, asked now), counting
// every copy the run makes of them:
// the draws themselves, the PosteriorSample table's values (with a Chain
// column when `chainColumn`) where a reader takes them (a document that is
// read, or OUTPOST=), the OUTPOST= data set's, and the plot sample's.
// False after an error that names NMC= and THIN= (returnCode 108 at least).
bool posterior_sample_fits(ProcContext* ctx, std::int32_t K, std::int32_t width, std::int64_t chains, bool chainColumn);

// Memory that ran out while the Bayesian analysis held its draws (kept
// them, or summarised them): the error that names NMC= and THIN=, and the
// step ends (1016).
[[noreturn]] void draws_out_of_memory(ProcContext* ctx);

// zmcmssc for n kept draws: a request that the memory cannot hold ends the
// step by draws_out_of_memory; another code is returned (the engine has
// said why).
std::int32_t open_summary_request(ProcContext* ctx, PosteriorSummaryRequest** cell, std::int64_t n, SummaryChoices* c);

}  // namespace tavro
