// The Bayesian analysis of a BY group's Cox model: from the fitted model
// that centres the samplers, through the priors and the chosen sampler, to
// the posterior output.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;
struct BayesRecord;

// Whether the driver samples the Cox or piecewise model by random-walk
// Metropolis (SAMPLING=RWM) rather than by Gibbs sampling.
bool random_walk_sampler(const BayesRecord& b);

// 0 when the analysis ran to its end, 1 when it stopped early (reported).
std::int32_t tvggibb(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
