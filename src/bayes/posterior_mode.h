// Where the random-walk sampler starts and how widely it proposes when the
// priors carry information of their own: the mode of the posterior of the
// sampled vector and the inverse of the log posterior's curvature there,
// rather than the maximum-likelihood estimates and their covariance, which
// know nothing of a prior that holds the posterior far from the estimates
// or far narrower than their standard errors.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct NormalPrior;

// Whether the priors add to the log likelihood on the scale of the search
// below: a coefficient prior that is not flat, or on the baseline any
// prior but the improper 1 / lambda (flat in the log hazards) and the
// uniform log-hazard prior. Without them the mode is the maximum-likelihood
// point and the curvature the likelihood's information.
bool priors_inform(const ProcContext* ctx, const NormalPrior& coefficients);

// The posterior mode of the sampled vector: its m = J + q positions, the J
// baseline parameters (hazards, or log hazards with PIECEWISE=LOGHAZARD),
// then the q estimated coefficients (the run's estimatedIndex among the
// group's p). coefficients is the coefficient prior over those q (joint:
// over the m, the log hazards first), factored.
//
// The search maximises, by Newton's steps halved until the log posterior
// rises, the log posterior of u = (the log hazards, the coefficients): on
// the hazard scale with the Jacobian sum_j u_j of lambda_j = e^(u_j), so
// that a hazard whose full conditional is Gamma(s, r) stands at that
// gamma's mean s / r (r with the interval's exposure at the mode's
// coefficients) and its spread is the gamma's variance s / r^2. The
// log likelihood, its gradient and information come from the piecewise
// model's interval sums or the Cox model's gradient routine (without a
// FIRTH penalty), the priors' from their terms.
//
// point (m values): the search's start on the sampled scale on input, the
// mode on output. covariance (packed m x m): the inverse of the negative
// Hessian of the log posterior of u at the mode, on the sampled scale
// (the hazards' rows and columns multiplied by the hazards). False, neither
// written, when the search does not reach a mode (a curvature that is not
// positive definite, a log posterior that is not a number, no rise along
// a step that the curvature still calls large, or the most steps).
bool posterior_mode(ProcContext* ctx, const NormalPrior& coefficients, double* point, double* covariance);

}  // namespace tavro
