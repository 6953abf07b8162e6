// Where the Gibbs sampler's chains start under Zellner's g-prior: the
// posterior mode, found by the optimizer module, with its standard errors;
// or, when the optimizer cannot be used or fails, the maximum-likelihood
// values with Tau at its full conditional's mean there.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct OptimizerBridge;

// Replaces the run's mle, mleStdErr and parameterStatus (group pool) by
// the start centre and spread of the sampled vector: the J baseline
// parameters (always as log hazards), the p coefficients (those the fit
// did not estimate at 0 with status '0'), then Tau when it is sampled. The
// optimizer works on x = (the J baseline parameters as the model holds
// them, the q estimated coefficients, t = log Tau when sampled) and
// maximises
//   l(x) + [(a + q/2) t - b e^t] - Tau beta'A beta / 2 - N(baseline)
// (the bracket only when Tau is sampled; Tau = e^t, else G=; N the
// baseline prior's term). Inputs: mle and mleStdErr hold the
// maximum-likelihood values, the run's zellnerMatrix and zellnerTau are
// set. Work: the run's workVector and the optimizer's own arrays.
// Returns the solve's status when it ran to an accepted result, else 0.
// A failure is logged as a note (the start falls back).
std::int32_t tvgzell(ProcContext* ctx);

// The optimizer's callbacks: minus the objective above at the module's
// current point, and with its gradient (the Cox model only: no baseline).
std::int32_t ZellnerNloFunction(OptimizerBridge* bridge);
std::int32_t ZellnerNloGradientAndFunction(OptimizerBridge* bridge);

}  // namespace tavro
