// The log densities that the sampling kit calls while it samples a Bayesian
// shared-frailty model, and the direct draw of the dispersion.
//
// Parameter vector x (w = p + q + 1 values, which the densities only read):
//   x[0 .. p-1]      the coefficients beta,
//   x[p .. p+q-1]    the frailties u_k (logs of the multiplicative frailties),
//   x[p+q]           the dispersion theta.
//
// Frailty term F(u, theta) over the q frailties:
//   GAMMA (exp(u) ~ Gamma(shape 1/theta, rate 1/theta)), r = 1/theta:
//     F = r (sum u_k - sum exp(u_k)) + q (r ln r - lnGamma(r)),
//   LOGNORMAL (u ~ N(0, theta)):
//     F = -1/2 (q ln theta + sum u_k^2 / theta),
// each the log density of the u's less the terms free of u and theta.
// Dispersion prior term G(theta), up to its constant:
//   improper 1/theta: -ln theta;  IG(a, b): -(a + 1) ln theta - b / theta;
//   Gamma(a, rate b): (a - 1) ln theta - b theta.
// Coefficient prior quadratic form Q(beta): twice the normal prior's
// half form (bayes/priors/normal_prior.h), by its Cholesky factor for a
// covariance (a zero pivot gives z_i = 0).
// Given theta, the coefficients and frailties have the log density
// l(beta, u) - Q(beta)/2 + sum_k f(u_k), the log posterior less its terms in
// theta alone (G(theta) and the frailties' normalising terms), with
//   GAMMA:     f(u) = -(e^u - 1 - u) / theta,
//   LOGNORMAL: f(u) = -u^2 / (2 theta).
// The draws given theta take that: the terms in theta alone would only
// round it, and a prior that holds theta near 0 makes them huge
// (GAMMA(SHAPE=1 ISCALE=1e30) gives G = -1e22 at theta = 1e-8, whose
// rounding, some 1e6, would swamp every difference of l).
#pragma once

#include <cstdint>

#include "common/codes.h"
#include "bayes/priors/normal_prior.h"
#include "common/statement_records.h"
#include "mcmc/frailty_sampler.h"

namespace tavro {

struct ProcContext;
struct RandomStream;

// The log partial likelihood of the frailty model at (beta, u) = x; the
// gradient and Hessian cells are null when not wanted.
using FrailtyLogLikelihood = void (*)(ProcContext* context, const double* x, double* logLik, double* gradient,
                                      double* hessian);

// What the densities read: the layout, the frailty distribution, the
// priors (the coefficients' with its factor made), the likelihood and its
// context, and a work row of p doubles that a covariance prior overwrites.
// Nothing here is owned.
struct FrailtyDensityModel {
    std::int32_t coefficientCount = 0;  // p
    std::int32_t frailtyCount = 0;      // q
    FrailtyDistribution distribution = FrailtyDistribution::Gamma;
    DispersionPrior dispersionPrior{DispersionPriorKind::Improper, 0.0, 0.0};
    NormalPrior prior{};     // flat unless set
    double* work = nullptr;  // p doubles
    FrailtyLogLikelihood logLikelihood = nullptr;
    ProcContext* context = nullptr;
};

// F(u, theta) for the q frailties at u; theta must be positive.
double frailty_term(FrailtyDistribution distribution, const double* u, std::int32_t q, double theta);

// G(theta); theta must be positive.
double dispersion_prior_term(const DispersionPrior& prior, double theta);

// The log posterior at x: l(beta, u) + F(u, theta) - Q(beta)/2 + G(theta),
// with l + F beside it (the sample's LogLike). A theta that is not a
// positive number lies outside the support: both are missing, which
// rejects the point.
LogDensityValue frailty_log_posterior(const FrailtyDensityModel& model, const double* x);

// The log density of the coefficients and frailties given theta at x
// (above), with the missing value beside it (it keeps no log likelihood);
// with a gradient cell (p + q values), its gradient over the coefficients
// and frailties, which is that of the log posterior, d/d(beta, u) of
// l + F - Q/2: the likelihood's from the model's logLikelihood, d f / d u_k
// = (1 - e^{u_k}) / theta for GAMMA frailties and -u_k / theta for
// LOGNORMAL, d(-Q/2)/d beta the prior's (prior_half_form). Both missing for
// a theta outside the support.
LogDensityValue frailty_conditional_log_density(const FrailtyDensityModel& model, const double* x,
                                                double* gradient = nullptr);

// The log full conditional of theta at the state x (u and theta read from
// it): F(u, theta) + G(theta); the missing value for a theta outside the
// support.
double dispersion_log_density(const FrailtyDensityModel& model, const double* x);

// The outcome of a direct draw of theta.
enum class DispersionDraw : std::int32_t {
    Drawn = 0,
    // The full conditional has no spread: with every frailty 0 under the
    // improper prior its scale is 0 and the draw 0 (also when q is 0 there).
    Degenerate = 1,
};

// The shape and scale of theta's inverse-gamma full conditional under
// LOGNORMAL frailties: alpha = q/2, s = sum u_k^2 / 2, plus (a, b) under the
// IG(a, b) prior (nothing under the improper prior).
struct InverseGammaShape {
    double shape = 0.0;
    double scale = 0.0;
};
InverseGammaShape dispersion_full_conditional(const FrailtyDensityModel& model, const double* x);

// Draws theta from IG(alpha, s) as s / g, g ~ Gamma(alpha, 1) from the
// stream, into *theta. A degenerate conditional (alpha or s not positive)
// stores 0, writes a message naming the dispersion and the cluster count,
// and says so in the result: the chain cannot go on from it.
DispersionDraw draw_dispersion(const FrailtyDensityModel& model, const double* x, RandomStream* stream,
                               double* theta);

// Hands the model to the sampler kit: the request's logPost, conditional,
// logDisp and dispDirect (and, with withGradient, its gradient) become the
// routines above over model, which the request's data then points to.
void bind_frailty_densities(FrailtySamplerRequest& request, FrailtyDensityModel& model, bool withGradient);

}  // namespace tavro
