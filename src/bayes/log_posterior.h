// The log posterior of the sampled vector (the piecewise model's baseline
// parameters, when it has them, then the coefficients): the log partial
// likelihood less the priors' terms, the coefficient prior's and the
// baseline prior's (a joint prior's whole), as the random-walk sampler
// (whole or reduced vector) and the Gibbs sampler's full conditionals see
// it; and the check of a chain's initial values against the sampling range.
#pragma once

#include <cstdint>

#include "mcmc/metropolis.h"

namespace tavro {

struct BayesRun;
struct ProcContext;
struct BayesRecord;
struct HazardGammaFactor;

// The data of one Gibbs draw: the context, the coordinate being drawn and
// the parameter vector.
struct FullConditional {
    ProcContext* context = nullptr;
    std::int32_t coordinate = 0;
    double* parameters = nullptr;
};

// Random-walk Metropolis targets (data: the ProcContext): the log posterior
// at point[0 .. K-1], K = parameterTotal, and the log likelihood there.
// logPosterior takes the whole vector; reducedLogPosterior the reduced
// one, the baseline and the estimated coefficients alone (estimatedIndex),
// the others held at 0.
LogDensityValue logPosterior(const double* point, void* data);
LogDensityValue reducedLogPosterior(const double* point, void* data);

// The priors' terms that the random-walk targets subtract at the sampled
// vector point (m values: the baseline, then the sampled coefficients, the
// coefficient prior over those): the coefficient prior's (a joint prior's
// whole) and the baseline prior's.
struct PriorTerms {
    double coefficients = 0.0;
    double baseline = 0.0;
};
PriorTerms sampled_prior_terms(const ProcContext* ctx, const BayesRun& run, const double* point, std::int32_t m);

// The Gibbs sampler's log density (data: a FullConditional): sets the
// coordinate to x and returns the log density of its full conditional up
// to a constant, and the log likelihood there. The constant leaves out the
// priors' terms that do not hold the coordinate: a coefficient's
// conditional has no baseline prior term, a baseline parameter's only its
// own part of the baseline prior (bayes/priors/piecewise_prior.h,
// hazard_prior_term_of), neither the coefficient prior nor Zellner's (a
// joint prior is kept whole).
LogDensityValue full_conditional(FullConditional* f, double x);
// The log posterior of the whole vector at the conditional's parameters,
// and the log likelihood there (the coordinate tells the likelihood which
// coefficient may have changed since its last evaluation): LogPost.
LogDensityValue whole_log_posterior(FullConditional* f);
// The conditional's log density alone, as ARMS calls it.
double Posterior(void* data, double x);

// The prior factor of baseline position j that integrates with its
// likelihood b_j^d_j exp(-A_j b_j) (bayes/priors/piecewise_prior.h,
// HazardGammaFactor) at the vector x: on the hazard scale a gamma factor of
// its own (the gamma, improper and uniform priors), on the log-hazard scale
// under its uniform prior the density 1 / lambda of the hazard (shape 0,
// rate 0); false for any other prior (a normal one on the log hazards, an
// autoregressive gamma, a joint prior with the coefficients).
bool integrable_hazard_factor(const ProcContext* ctx, const double* x, std::int32_t j, HazardGammaFactor& f);

// The log density of a coefficient's full conditional with the baseline
// integrated out, as ARMS calls it (data: a FullConditional whose
// coordinate is a coefficient; every baseline position integrable): with
// (a_j, r_j) each interval's prior factor, d_j its events and A_j(beta)
// its exposure,
//   sum over events of w eta - sum_j (a_j + d_j) log(r_j + A_j(beta))
// less the coefficient's priors' terms, up to a constant; log A_j formed
// where A_j itself would over- or underflow.
double IntegratedPosterior(void* data, double x);

// The same at xs[0 .. count - 1] into ys, in one batch where the kept
// likelihood allows it: the values, and what the parameter vector is left
// holding, equal those of Posterior called at each x in turn.
void Posteriors(void* data, const double* xs, std::int32_t count, double* ys);

// Writes the sampling limits of one abscissa block (blockLength doubles,
// its starting points already inside): lower and upper, each moved out
// until it lies at least half a spread s beyond the outermost starting
// point, so that the envelope's points stay strictly inside the limits.
void set_envelope_limits(double* block, std::int32_t blockLength, double lower, double upper, double s);

// Fills one abscissa block (blockLength doubles) about the centre c at the
// spread s: the starting points c + z_k s (z the blockLength - 2 ABSCISSA=
// values) and the limits c -+ reach (set_envelope_limits); then, for a
// hazard's block made on the log scale (exponentiate), the exponential of
// every entry.
void fill_abscissa_block(double* block, std::int32_t blockLength, const double* z, double c, double s, double reach,
                         bool exponentiate);

// A hazard below this cannot be sampled on the hazard scale: the
// random-walk sampler's proposal there is refused, and no chain starts
// there.
inline constexpr double kLeastHazard = 1e-10;

// On the hazard scale, the first hazard of a start (the baseline values
// first) below kLeastHazard: its position, -1 when there is none or the
// log hazards are sampled.
std::int32_t first_small_hazard(const ProcContext* ctx, const double* start);

// The same, and such a hazard is error kInitialHazardTooSmall, naming it
// (returnCode at least 112): true then.
bool refuse_small_hazard(ProcContext* ctx, const double* start);

// Checks the initial values x of a chain against the sampling range of
// each estimated parameter of the run, centre +- 5 centreStdErr, written as the first and
// last value of its abscissa block (blocks of blockLength doubles): a value
// within one standard error of a limit moves that limit out in whole
// standard errors, with warning 508 when report is set; a value more than
// 8 standard errors from the estimate is error 507 (returnCode at least
// 112) and the result 1. Otherwise 0. The baseline positions are checked
// on the log scale; with report set (INITIAL= values) a hazard below
// kLeastHazard is an error of its own (112, result 1).
std::int32_t CheckInitial(ProcContext* ctx, const BayesRun& run, const double* x, double* abscissae, std::int32_t blockLength, bool report);

}  // namespace tavro
