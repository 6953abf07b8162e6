// The Bayesian analysis of a BY group's Cox model: from the fitted model
// that centres the samplers, through the priors and the chosen sampler, to
// the posterior output.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;

// 0 when the analysis ran to its end, 1 when it stopped early (reported).
std::int32_t tvggibb(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
