// The Bayesian analysis of a BY group's Cox model: from the fitted model
// that centres the samplers, through the priors and the chosen sampler, to
// the posterior output.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;
struct BayesRecord;

// How the Bayesian analysis of a BY group ended: NotRun, the group's fit
// left nothing to analyse; Done, it ran to its end; Stopped, it ended early
// (said in the log, the step's code raised).
enum class BayesEnd { NotRun, Done, Stopped };

// Whether the driver samples the Cox or piecewise model by random-walk
// Metropolis (SAMPLING=RWM) rather than by Gibbs sampling.
bool random_walk_sampler(const BayesRecord& b);

// The Bayesian model of the step: None without BAYES; Frailty under RANDOM;
// Spline with a spline baseline; Piecewise with a piecewise baseline; Cox
// otherwise. The readers refuse a spline or piecewise baseline with RANDOM
// and the two baselines together, so that one model answers.
enum class BayesModel { None, Cox, Piecewise, Spline, Frailty };

// The one place the model is decided: the set-up, the model table and the
// group driver ask it.
BayesModel bayes_model(const ProcContext* ctx);

// The analysis of the Cox model (with a piecewise baseline, the piecewise
// model) centred at the group's Cox fit: Done, or Stopped.
BayesEnd tvggibb(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
