// The ROC submodels that the auxiliary module lists: their fits and tables.
#pragma once

#include <cstdint>

#include "common/bridges.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// Fits ROC submodel `entry`, number `number` (from 1) of the BY group's
// model (model: the group's fit)
// (fit_roc_submodel: the entry receives the fit) and, unless NOPRINT,
// prints it in the output group "ROC<number>" under the title "ROC Model:"
// and its label: ConvergenceStatus, FitStatistics, GlobalTests (likelihood
// ratio and score with DF r, the free parameters; Wald with the rank of the
// estimates' covariance, missing with a footnote when that is below r), the
// Type 3 Wald or joint tests when an effect of the submodel has a CLASS
// variable or a constructed component, and ParameterEstimates of the
// submodel's effects (profile limits of the submodel itself under
// RISKLIMITS=PL). A failed fit prints nothing. Returns the entry's failed
// flag.
std::int32_t tvgfroc(ProcContext* ctx, const CoxFit& model, RocSubmodel* entry, std::int32_t number);

}  // namespace tavro
