// The posterior output of a Bayesian analysis, which reads the sample that
// the samplers leave: OUTPOST=, the fit statistics (DIC and pD), the
// posterior summaries and diagnostics with their table definitions, the
// plot sample of the first chain and the hazard ratios of the draws.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct DataSet;
struct VariableList;

// Prepares the summary request and the data objects of the summary and
// diagnostic tables: 0, or the refusal of the request.
std::int32_t tvgbssd(ProcContext* ctx);
// Prints the posterior summaries and diagnostics of the sample read through
// the reader: 0, or the nonzero code of tvgbssd.
std::int32_t tvgbsnd(ProcContext* ctx, DataSet* posteriorData, VariableList* posteriorReader);
// Copies the sample into the OUTPOST= data set.
void tvgbpost(ProcContext* ctx);
// Prints DIC and pD from meanLogLik and logLikAtMean.
void tvgbpfit(ProcContext* ctx);
// The plot sample: the first chain's draws.
void FirstChainOnly(ProcContext* ctx, DataSet* posteriorData, VariableList* posteriorReader);
// The HAZARDRATIO statements answered from the draws.
void tvghazr(ProcContext* ctx, DataSet* posteriorData, VariableList* posteriorReader);

}  // namespace tavro
