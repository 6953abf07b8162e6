// The Bayesian analysis of a BY group's shared-frailty Cox model: the
// sampled vector (w = p + q + 1 values: the p coefficients the frailty fit
// kept, the q frailties on the log scale, the dispersion Theta), its names,
// starting values and bounds, the priors, the run of the sampler kit
// (mcmc/frailty_sampler.h) on the log densities of frailty_densities.h,
// and the posterior output (bayes_frailty_output.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "bayes/bayes_driver.h"
#include "bayes/frailty/frailty_densities.h"
#include "mcmc/frailty_sampler.h"

namespace tavro {

struct BayesRun;
struct ProcContext;
struct CoxFit;
struct FrailtyFit;
struct ParameterName;

// What the analysis of one group keeps from its set-up to its output.
struct FrailtyAnalysis {
    std::int32_t p = 0;  // coefficients kept by the frailty fit
    std::int32_t q = 0;  // frailties
    std::int32_t w = 0;  // p + q + 1
    std::int64_t seed = 0;
    ParameterName* names = nullptr;       // w (group pool)
    std::vector<char> nameTexts;          // the frailty names' texts
    std::vector<double> initial;          // w
    std::vector<double> spreads;          // p + q: the sampler's envelope scales
    std::vector<double> lower, upper;     // w
    std::vector<double> work;             // p
    FrailtyDensityModel density;
    FrailtySamplerResult result;
};

// The sampler's bounds: every value within -+kFrailtyBound, Theta at
// least kThetaFloor.
inline constexpr double kFrailtyBound = 1e15;
inline constexpr double kThetaFloor = 1e-8;
// The analysis' return code after a failed run.

// The Bayesian analysis of the group from its frailty fit (model, its
// fixed effects written back, and fit, which the group driver holds after
// the fit): Done when it ran to its end; Stopped when it could not run or
// the sampler failed (message written, returnCode at least 112, and no
// posterior output for the group).
BayesEnd tvgbrnd(ProcContext* ctx, const CoxFit& model, FrailtyFit& fit);

// Whether Theta is drawn directly (lognormal frailties under the improper
// or inverse-gamma prior) rather than from its log density.
bool dispersion_drawn_directly(FrailtyDistribution distribution, DispersionPriorKind prior);

// The posterior output of a successful run (bayes_frailty_output.cpp), its
// sample described in the run: the
// posterior sample (OUTPOST=), OUTEST=, and unless NOPRINT the Mle,
// CoeffPrior, DispersionPrior, InitialValues and fit-statistics tables, the
// summaries and diagnostics, the graphs and the hazard ratios.
void report_frailty_analysis(ProcContext* ctx, BayesRun& run, const CoxFit& model, const FrailtyFit& fit, FrailtyAnalysis& a);

}  // namespace tavro
