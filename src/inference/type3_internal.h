// The pieces that the Wald routines of the Type 3 analysis share with the
// likelihood-ratio and score routines.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;
struct ModelEffect;
struct ModelSpec;
struct PrefitPattern;

// Two or more CLASS variables, or one with a continuous variable: a test of
// the effect's own columns is then not a Type 3 test of the effect.
bool joint_effect(const ModelEffect& e);
// Effect e belongs to the fitted model (effectStatus below '2').
bool in_fitted_model(const CoxFit& fit, std::int32_t e);
// Some effect of the fitted model is a joint effect.
bool has_joint_effect(const CoxFit& fit, const ModelSpec* spec);

// The Wald test that effect m's own estimated columns are zero with the
// packed covariance V: returns the pivots swept (its DF), the chi-square in
// *chiSquare.
std::int32_t effect_columns_wald(ProcContext* ctx, const CoxFit& fit, const double* V, const ModelEffect& m, double* chiSquare);

// The Wald test (L b)' (L V L')^- (L b) of the k hypothesis rows L (k x p);
// the coefficients of aliased parameters are cleared from L first. Returns
// the rank of L V L' (its DF), the chi-square in *chiSquare.
std::int32_t hypothesis_wald(ProcContext* ctx, const CoxFit& fit, const PrefitPattern* work, double* L, std::int32_t k, const double* V,
                             double* chiSquare);

}  // namespace tavro
