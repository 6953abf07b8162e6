// The Wald form of the Type 3 analysis.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;

// The Type 3 analysis of the model-based block of the reports (both: the
// sandwich results are reported too), by the request in type3Tests: none;
// the default request, Wald tests only for a model with CLASS variables or
// constructed effects; with both covariances, Wald tests; otherwise the
// named tests through GlmType3LRT (GLM coding without FIRTH) or
// NonGlmType3LRT.
void model_based_type3(ProcContext* ctx, std::int32_t both);

// The Type 3 analysis of the robust block (COVS): Wald tests with the
// sandwich covariance for any request but the default one in a model
// without CLASS variables or constructed effects (the robust block has no
// likelihood-ratio or score tests).
void robust_type3(ProcContext* ctx, std::int32_t both);

// The Type 3 (or joint) Wald tests of every effect of the fitted model with
// the packed covariance V; robust and both choose the template only.
void NonGlmType3(ProcContext* ctx, const double* V, std::int32_t robust, std::int32_t both);

// The Type 3 Wald tests of the less-than-full-rank coding: per effect of
// the fitted model its Type 3 hypothesis rows from the basis of the pre-fit
// pass (estimability), tested with the packed covariance V; DF is the rank
// of L V L'.
void GlmType3(ProcContext* ctx, const double* V, std::int32_t robust, std::int32_t both);

// The Type 3 analysis of the named tests (TYPE3(LR SCORE WALD), TYPE3(ALL))
// with the model-based covariance, table "Stat.Tavro.Type3" (or
// "Stat.Tavro.JointTest" for joint tests): the Wald columns as GlmType3 and
// NonGlmType3 compute them, the likelihood-ratio and score columns from
// refits of the model under each effect's hypothesis on the optimizer
// module. GlmType3LRT: the less-than-full-rank coding without FIRTH, the
// Type 3 rows as linear constraints (LR and score DF: the number of rows);
// NonGlmType3LRT: the effect's columns left out of the refit (DF: its
// estimated columns). Afterwards logLik and derivatives hold the full fit's
// values again.
void GlmType3LRT(ProcContext* ctx);
void NonGlmType3LRT(ProcContext* ctx);

}  // namespace tavro
