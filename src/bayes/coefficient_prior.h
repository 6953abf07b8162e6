// The prior of the regression coefficients of the Cox and piecewise
// models: resolving COEFFPRIOR= into the BY group's coefficient prior
// (bayes/normal_prior.h, which evaluates it), its table, and the normal
// approximation of the posterior that starts the Gibbs sampler.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct BayesRecord;
struct BayesRun;

// Resolves COEFFPRIOR= into the record's coefficient prior (made flat by
// the caller; group pool): 0, or 1 when the COEFFPRIOR= data set cannot
// serve (reported; returnCode at least 108).
std::int32_t GetCoeffPrior(ProcContext* ctx);

// Defines the CoeffPrior data object; PrintCoeffPrior fills and emits it.
void SetCoeffPriorTable(ProcContext* ctx);
void PrintCoeffPrior(ProcContext* ctx);

// Combines the maximum-likelihood estimates x and standard errors e (the
// record's mle and mleStdErr, parameterTotal of them; the first pieces
// the baseline's, 0 for the Cox model) with the normal prior into the
// precision-weighted mean and spread, in place.
void PostMle(const BayesRecord* b, BayesRun& run, std::int32_t pieces);

}  // namespace tavro
