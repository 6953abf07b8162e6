// The ParameterEstimates table of a fitted model.
#pragma once

#include <cstdint>

#include "inference/hazard_rule.h"

namespace tavro {

struct ProcContext;
struct EstimateRow;

// The statistics of parameter j of an effect (first column `first`, count
// columns) into row: DF, estimate, standard error, Wald chi-square and
// p-value, hazard ratio and, with z > 0, its Wald limits. cov is the packed
// covariance, V the model-based one (for the robust table's standard-error
// ratio when robust). Returns false when the rule gave no hazard ratio to an
// estimated parameter.
bool estimate_statistics(const ProcContext* ctx, const double* cov, bool robust, std::int32_t j, std::int32_t first,
                         std::int32_t count, HazardRule rule, double z, EstimateRow* row);

// The table for the covariance cov (robust 1: the sandwich; both 1: both are
// printed). Returns 1 when an estimated parameter of a listed effect had no
// hazard ratio.
std::int32_t tvgppe(ProcContext* ctx, const double* cov, std::int32_t robust, std::int32_t both);

}  // namespace tavro
