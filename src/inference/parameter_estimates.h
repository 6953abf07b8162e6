// The statistics of the rows of the ParameterEstimates table.
#pragma once

#include <cstdint>

#include "inference/hazard_rule.h"

namespace tavro {

struct ProcContext;
struct CoxFit;
struct EstimateRow;

// The statistics of parameter j of an effect (first column `first`, count
// columns) of fit into row: DF, estimate, standard error, Wald chi-square and
// p-value, hazard ratio and, with z > 0, its Wald limits. cov is the packed
// covariance, V the model-based one (for the robust table's standard-error
// ratio when robust). Returns false when the rule gave no hazard ratio to an
// estimated parameter.
bool estimate_statistics(const ProcContext* ctx, const CoxFit& fit, const double* cov, bool robust, std::int32_t j, std::int32_t first,
                         std::int32_t count, HazardRule rule, double z, EstimateRow* row);

// Sets the row's standard error, Wald test, standard-error ratio, hazard
// ratio and its limits to missing.
void clear_statistics(EstimateRow* row);

}  // namespace tavro
