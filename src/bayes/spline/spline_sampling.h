// Random-walk Metropolis sampling of the spline-baseline model: the chains'
// starts and their InitialValues table, the run of the engine, and the log
// posterior it calls. In a namespace of their own: the Cox model's sampler
// has routines of the same names.
#pragma once

#include <cstdint>

#include "bayes/bayes_end.h"
#include "mcmc/metropolis.h"

namespace tavro {

struct BayesRun;
struct ProcContext;
struct PosteriorDraws;

namespace spline {

// Draws the posterior sample of the BY group's model from the first
// INITIAL= observation of the group (with GELMAN, one chain per
// observation), or else from its maximum-likelihood estimates (with GELMAN,
// further chains from the estimates -3, +3, -4, +4, ... standard errors, or
// with 11 chains or more from uniform offsets within 8 standard errors),
// after emitting the InitialValues table over initialValuesTable and
// replacing a prior covariance by its Cholesky factor. Afterwards `draws`
// holds the kept draws (with the DIC inputs when printing, and the chains'
// Gelman-Rubin sums), chain the chains run. Done; Stopped after a refused
// start, a prior covariance that is not positive definite (message 531),
// or the engine's nonzero status (returnCode raised to it).
BayesEnd RWMSampling(ProcContext* ctx, BayesRun& run, PosteriorDraws& draws);

// The log posterior at point (n values): the log likelihood minus the
// priors' penalty, and the log likelihood; the missing value, rejecting
// the point, where a guard stops the likelihood.
LogDensityValue logPosterior(const double* point, void* context);

}  // namespace spline
}  // namespace tavro
