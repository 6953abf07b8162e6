// The Bayesian analysis of a BY group's Cox model: from the fitted model
// that centres the samplers, through the priors and the chosen sampler, to
// the posterior output.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;

// How the Bayesian analysis of a BY group ended: NotRun, the group's fit
// left nothing to analyse; Done, it ran to its end; Stopped, it ended early
// (said in the log, the step's code raised).
enum class BayesEnd { NotRun, Done, Stopped };

// The analysis of the Cox model (with a piecewise baseline, the piecewise
// model) centred at the group's Cox fit: Done, or Stopped.
BayesEnd tvggibb(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
