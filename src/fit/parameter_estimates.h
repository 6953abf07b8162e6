// The ParameterEstimates table of a fitted model.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct ModelSpec;
struct EstimateRow;

// How an effect's rows get a hazard ratio: none (the effect's variable is
// part of another effect in the model, or its coding gives none), exp(beta)
// of the parameter, or, for an EFFECT-coded CLASS variable, exp of the
// parameter plus the sum of the effect's parameters.
enum class HazardRule : std::int32_t { None = 0, Plain = 1, EffectContrast = 2 };

HazardRule hazard_rule(const ModelSpec* spec, const char* effectStatus, std::int32_t effect, bool glmCoding);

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
