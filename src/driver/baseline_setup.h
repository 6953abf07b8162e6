// The step set-up of the BASELINE statement, before the first BY group.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct ModelShape;

// The BASELINE stage's record (ctx->output.baseline) when BASELINE OUT= or
// the graphs of PLOTS= ask for curves: BASELINE OUT='s variables, the
// reader of COVARIATES=, and the plot data object of the graphs.
void prepare_baseline(ProcContext* ctx, const ModelShape& model);

// BASELINE OUT=: the BY variables, the covariate variables (those of
// COVARIATES= less the response and STRATA variables, or the model's
// variables at the reference setting; none under DIRADJ), the STRATA
// variables, DIRADJ's GROUP= variable, _Event_ with
// DISPLAYEVENT, the time variable and the statistics in request order, each
// bound to its cell of the record. 1 when the host refuses the definition
// list.
std::int32_t tvgoutb(ProcContext* ctx);

// BASELINE OUTSAMPLE= under BAYES: the BY variables, _Stratum_ (with
// STRATA), _Vector_ (with COVARIATES=), the time variable, Iteration, and
// CumulativeHazard and Survival as the statistics asked for name their
// families (both when none does), bound to the record's sample row.
void tvgoubs(ProcContext* ctx);

// OUTDIFF= of DIRADJ: the BY variables; the pair's identification (the
// single STRATA variable and its twin named with '2', or Stratum1 and
// Stratum2, or with GROUP= the STRATA variables and the GROUP= variable and
// its twin); the time variable, SurvDiff and StdErr.
void tvgoutd(ProcContext* ctx);

// The reader of COVARIATES=: every continuous model variable (and the
// offset) as a number into ctx->output.covariateValues, every CLASS
// variable that the model uses (but DIRADJ's GROUP= variable) as formatted
// text into the record's classValues. A variable missing from COVARIATES=,
// not numeric, or a CLASS variable of another type or format ends the step.
void GetCovariatesVars(ProcContext* ctx);

}  // namespace tavro
