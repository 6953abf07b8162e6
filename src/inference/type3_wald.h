// The Wald form of the Type 3 analysis for full-rank codings.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;

// Whether the fit reports run the Wald Type 3 tests of this file after a
// fit: the default request (no test named) and a model with CLASS
// variables or constructed effects.
bool default_type3_wald(const ProcContext* ctx);

// The Type 3 (or joint) Wald tests of every effect of the fitted model with
// the packed covariance V; robust and both choose the template only.
void NonGlmType3(ProcContext* ctx, const double* V, std::int32_t robust, std::int32_t both);

}  // namespace tavro
