// The frailty sampler's log densities and the direct dispersion draw
// (frailty_densities.h gives the maths).
#include "bayes/frailty/frailty_densities.h"

#include <cmath>

#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "prob/gamma.h"
#include "rng/variates.h"

namespace tavro {

namespace {

// Whether theta lies in the dispersion's support (a positive number).
bool positive_dispersion(double theta) { return std::isfinite(theta) && theta > 0.0; }

// gradient_k += d F / d u_k for the q frailties at u.
void add_frailty_term_gradient(FrailtyDistribution distribution, const double* u, std::int32_t q, double theta,
                               double* gradient) {
    // Terms are added to what gradient already holds, so the likelihood's share must be in place
    // or zeroed first. Both forms vanish at u_k = 0 and pull towards it: with theta = 0.5 and u_k
    // = ln 2 the gamma form adds 2 (1 - 2) = -2.
    const double r = 1.0 / theta;
    for (std::int32_t k = 0; k < q; ++k)
        gradient[k] += distribution == FrailtyDistribution::Gamma ? r * (1.0 - std::exp(u[k])) : -r * u[k];
}

}  // namespace

double frailty_term(FrailtyDistribution distribution, const double* u, std::int32_t q, double theta) {
    if (distribution == FrailtyDistribution::Gamma) {
        const double r = 1.0 / theta;
        double sumU = 0.0, sumExp = 0.0;
        for (std::int32_t k = 0; k < q; ++k) {
            sumU += u[k];
            sumExp += std::exp(u[k]);
        }
        // The part after the plus depends on theta alone and counts once a frailty; a single u = 0
        // at theta = 1 gives 1 (0 - 1) + 0 = -1.
        return r * (sumU - sumExp) + q * (r * std::log(r) - zlgamma(r));
    }
    double sumSquares = 0.0;
    for (std::int32_t k = 0; k < q; ++k) sumSquares += u[k] * u[k];
    return -0.5 * (q * std::log(theta) + sumSquares / theta);
}

double dispersion_prior_term(const DispersionPrior& prior, double theta) {
    switch (prior.kind) {
    case DispersionPriorKind::InverseGamma:
        return -(prior.shape + 1.0) * std::log(theta) - prior.scale / theta;
    case DispersionPriorKind::Gamma:
        // The prior's scale field multiplies theta here, so under this kind it acts as a rate;
        // under the inverse gamma above it is divided by theta.
        return (prior.shape - 1.0) * std::log(theta) - prior.scale * theta;
    case DispersionPriorKind::Improper:
        break;
    }
    return -std::log(theta);
}

LogDensityValue frailty_log_posterior(const FrailtyDensityModel& model, const double* x) {
    const std::int32_t p = model.coefficientCount, q = model.frailtyCount;
    const double theta = x[p + q];
    // Tested before the likelihood runs, so a rejected theta costs no pass over the data and never
    // reaches the logarithms or divisions below.
    if (!positive_dispersion(theta)) return {missing_value(), missing_value()};
    double logLik = 0.0;
    model.logLikelihood(model.context, x, &logLik, nullptr, nullptr);
    // Kept apart because it is returned twice: within the log posterior, and alone as the log
    // likelihood without either prior.
    const double a = logLik + frailty_term(model.distribution, x + p, q, theta);
    return {a - prior_half_form(model.prior, x, p, model.work) + dispersion_prior_term(model.dispersionPrior, theta), a};
}

LogDensityValue frailty_conditional_log_density(const FrailtyDensityModel& model, const double* x, double* gradient) {
    const std::int32_t p = model.coefficientCount, q = model.frailtyCount;
    const double theta = x[p + q];
    if (!positive_dispersion(theta)) return {missing_value(), missing_value()};
    // Cleared over p + q cells only, as theta has no gradient cell here; the frailty terms are
    // later added on top.
    if (gradient != nullptr)
        for (std::int32_t i = 0; i < p + q; ++i) gradient[i] = 0.0;
    double logLik = 0.0;
    model.logLikelihood(model.context, x, &logLik, gradient, nullptr);
    const double* u = x + p;
    double frailties = 0.0;
    // Near u = 0 the gamma sum is about u^2 / 2, which expm1 preserves: at u = 1e-10 that is
    // 5e-21, lost entirely if exp(u) were rounded near 1 first.
    for (std::int32_t k = 0; k < q; ++k)
        frailties += model.distribution == FrailtyDistribution::Gamma ? std::expm1(u[k]) - u[k] : 0.5 * u[k] * u[k];
    if (gradient != nullptr) add_frailty_term_gradient(model.distribution, u, q, theta, gradient + p);
    return {logLik - frailties / theta - prior_half_form(model.prior, x, p, model.work, gradient), missing_value()};
}

double dispersion_log_density(const FrailtyDensityModel& model, const double* x) {
    const std::int32_t p = model.coefficientCount, q = model.frailtyCount;
    const double theta = x[p + q];
    if (!positive_dispersion(theta)) return missing_value();
    // The likelihood does not involve theta, so it is left out, and differences between two thetas
    // still equal those of the log posterior.
    return frailty_term(model.distribution, x + p, q, theta) + dispersion_prior_term(model.dispersionPrior, theta);
}

InverseGammaShape dispersion_full_conditional(const FrailtyDensityModel& model, const double* x) {
    const std::int32_t p = model.coefficientCount, q = model.frailtyCount;
    double sumSquares = 0.0;
    for (std::int32_t k = 0; k < q; ++k) sumSquares += x[p + k] * x[p + k];
    // With u = (1, -1, 2) this gives shape 1.5 and scale 3; an inverse-gamma prior (2, 1) makes
    // them 3.5 and 4. The improper prior adds nothing, its 1/theta being already the extra power
    // in the inverse-gamma density. The form holds only for lognormal frailties under these two
    // priors.
    InverseGammaShape ig{0.5 * q, 0.5 * sumSquares};
    if (model.dispersionPrior.kind == DispersionPriorKind::InverseGamma) {
        ig.shape += model.dispersionPrior.shape;
        ig.scale += model.dispersionPrior.scale;
    }
    return ig;
}

DispersionDraw draw_dispersion(const FrailtyDensityModel& model, const double* x, RandomStream* stream,
                               double* theta) {
    const InverseGammaShape ig = dispersion_full_conditional(model, x);
    // Written as negated comparisons so that a NaN shape or scale also counts as degenerate.
    if (!(ig.shape > 0.0) || !(ig.scale > 0.0)) {
        *theta = 0.0;
        xpmlog(msg::kDegenerateDispersionDraw, {MsgArg(static_cast<int>(model.frailtyCount))});
        return DispersionDraw::Degenerate;
    }
    *theta = ig.scale / zrndgam(stream, ig.shape);
    return DispersionDraw::Drawn;
}

namespace {

// The kit's callbacks over the density model in their data pointer.
const FrailtyDensityModel& model_of(void* data) { return *static_cast<const FrailtyDensityModel*>(data); }
LogDensityValue kit_log_post(const double* x, void* data) { return frailty_log_posterior(model_of(data), x); }
LogDensityValue kit_conditional(const double* x, void* data) { return frailty_conditional_log_density(model_of(data), x); }
LogDensityValue kit_conditional_gradient(const double* x, double* gradient, void* data) {
    return frailty_conditional_log_density(model_of(data), x, gradient);
}
double kit_log_disp(const double* x, void* data) { return dispersion_log_density(model_of(data), x); }
// A degenerate draw becomes false, with 0 already stored in *theta, a value the densities above
// treat as outside the support.
bool kit_disp_direct(const double* x, RandomStream* stream, void* data, double* theta) {
    return draw_dispersion(model_of(data), x, stream, theta) == DispersionDraw::Drawn;
}

}  // namespace

void bind_frailty_densities(FrailtySamplerRequest& request, FrailtyDensityModel& model, bool withGradient) {
    request.logPost = &kit_log_post;
    request.conditional = &kit_conditional;
    request.logDisp = &kit_log_disp;
    request.dispDirect = &kit_disp_direct;
    request.gradient = withGradient ? &kit_conditional_gradient : nullptr;
    // Only the address is kept, so the model must outlive the request's use and stay in place;
    // later changes to it are seen by the callbacks.
    request.data = &model;
}

}  // namespace tavro
