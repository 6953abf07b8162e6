// The Bayesian analysis of a BY group's Cox model: from the fitted model
// that centres the samplers, through the priors and the chosen sampler, to
// the posterior output.
#pragma once

#include "bayes/bayes_end.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// The analysis of the Cox model (with a piecewise baseline, the piecewise
// model) centred at the group's Cox fit: Done, or Stopped.
BayesEnd tvggibb(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
