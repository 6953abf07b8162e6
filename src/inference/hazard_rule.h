// Which parameters of a model's effects get a hazard ratio, and how: the
// rule that the ParameterEstimates table and the profile-likelihood limits
// of the hazard ratios share.
#pragma once

#include <cstdint>

namespace tavro {

struct ModelSpec;

// How an effect's rows get a hazard ratio: none (the effect's variable is
// part of another effect in the model, or its coding gives none), exp(beta)
// of the parameter, or, for an EFFECT-coded CLASS variable, exp of the
// parameter plus the sum of the effect's parameters.
enum class HazardRule : std::int32_t { None = 0, Plain = 1, EffectContrast = 2 };

// The rule of effect `effect` of spec; effectStatus (one code per effect,
// null when every effect is in the model) says which effects are listed.
// Under the GLM coding a level's parameter is its log hazard ratio against
// the last level, whatever the variable's coding says.
HazardRule hazard_rule(const ModelSpec* spec, const char* effectStatus, std::int32_t effect);

// Whether effect e is in the model: effectStatus is null or its code is
// '0' or '1'.
bool effect_listed(const char* effectStatus, std::int32_t e);

}  // namespace tavro
