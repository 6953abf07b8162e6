// The posterior output of a Bayesian analysis, which reads the sample that
// the samplers leave: OUTPOST=, the fit statistics (DIC and pD), the
// posterior summaries and diagnostics with their table definitions, the
// plot sample of the first chain and the hazard ratios of the draws.
//
// The sample is one table of the output system, one row a retained draw
// (a leading Chain column when every chain is kept, Iteration, the sampled
// parameters, LogLike, LogPost), fetched back as a data set
// (BayesRecord::sampleDataSet) with a reader (sampleReader) that moves
// Iteration and the parameters of an observation into sampleRow[0 ... K].
// Every reader rewinds the data set and reads at most retainedCount rows:
// the first chain.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct ProcContext;
struct DataSet;
struct VariableList;
struct OutputObject;

// Prepares one posterior summary: the summary request (BayesRecord::
// summaryRequest) and the data objects of the requested summary and
// diagnostic tables, their columns bound to the request's results. 0, or
// the refusal of the request (then nothing is defined).
std::int32_t tvgbssd(ProcContext* ctx);
// The definitions of the four larger objects; each stores its object in
// the cell.
void SetBriefStatTable(ProcContext* ctx, OutputObject** cell);
void SetDescStatTable(ProcContext* ctx, OutputObject** cell);
void SetHPDIntTable(ProcContext* ctx, OutputObject** cell);
void SetHeidelbergerTable(ProcContext* ctx, OutputObject** cell);

// Prints the posterior summaries and diagnostics of the sample read through
// the reader: 0, or the nonzero code of tvgbssd.
std::int32_t tvgbsnd(ProcContext* ctx, DataSet* posteriorData, VariableList* posteriorReader);
// Hands the sample to the OUTPOST= data set.
void tvgbpost(ProcContext* ctx);
// Prints DIC and pD from meanLogLik and logLikAtMean.
void tvgbpfit(ProcContext* ctx);
// The plot sample: the first chain's draws as the table "PlotSample",
// whose handle goes to posteriorSampleTable and currentTable.
void FirstChainOnly(ProcContext* ctx, DataSet* posteriorData, VariableList* posteriorReader);
// The HAZARDRATIO statements, answered from the draws under BAYES
// (bayes/bayes_hazard_ratios.cpp; the classical callers pass nulls).
void tvghazr(ProcContext* ctx, DataSet* posteriorData, VariableList* posteriorReader);

// Reading the sample: rewind it, then move observation after observation
// through the reader into its row (Iteration, then the parameters); false
// at the data set's end. A reader of the first chain stops after
// retainedCount observations.
void rewind_sample(DataSet* data);
bool next_draw(DataSet* data, VariableList* reader, double* row);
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
SampledCoefficients sampled_coefficients(const ProcContext* ctx);

// The reader of the sample data set: Iteration and the K parameters, the
// variables after the Chain column when the sample has one, bound to
// row[0 ... K]. Null when they cannot be bound.
VariableList* bind_sample_reader(DataSet* data, std::int32_t K, bool chainColumn, double* row);
// The sample table of the sampler (posteriorSampleTable) as a data set in
// sampleDataSet, and, when a summary, a diagnostic, a hazard ratio or a
// graph reads it, its reader into sampleRow (sampleReader); and the release
// of that data set after the posterior output.
void open_posterior_sample(ProcContext* ctx);
void release_posterior_sample(ProcContext* ctx);

}  // namespace tavro
