// The coefficient priors of the models sampled as one vector (the spline
// baseline and the Bayesian frailty model): COEFFPRIOR= resolved into the
// BY group's coefficient prior (bayes/normal_prior.h: its form, precisions,
// means and covariance, evaluated there), its CoeffPrior table; and the
// prior of the spline coefficients (the SPLINE option's PRIOR=, or the
// prior data set shared with COEFFPRIOR=) with its table. A covariance
// that ties the spline and the regression coefficients makes the prior
// joint over both.
#pragma once

#include <cstdint>

#include "bayes/prior_data_set.h"

namespace tavro {

struct ProcContext;
struct BayesRecord;
struct BayesRun;
struct ParameterName;

// The coefficients a model's prior covers: q regression coefficients named
// by names[lead ...] (lead = splineCount when the spline coefficients come
// first in names), their maximum-likelihood standard errors (for RELVAR=),
// and the K spline coefficients with theirs.
struct CoefficientSet {
    std::int32_t regressionCount = 0;
    std::int32_t splineCount = 0;
    const ParameterName* names = nullptr;  // splineCount + regressionCount
    const double* regressionStdErrors = nullptr;
    const double* splineStdErrors = nullptr;
    // A model without a spline baseline (the frailty model): how a prior
    // data set's row (the step's parameters) gives its q coefficients.
    PriorRowMap inputMap = nullptr;
};

// Resolves COEFFPRIOR= for the set's q regression coefficients into a new
// coefficient prior of the record (group pool): UNIFORM,
// NORMAL(VAR=c) (precision 1/c), NORMAL(RELVAR=c) (precisions 1/(c se^2))
// or NORMAL(INPUT=) (the data set read through the spline model's
// inputMap, bayes/prior_data_set.h; with the spline coefficients too when
// SPLINE(PRIOR=NORMAL(INPUT=)) names the same data set, then split into
// the spline coefficients' prior and the regression coefficients', or
// kept whole when a covariance ties the two). Also makes priorWork. 0, or 1 when
// the prior cannot be made (message written, returnCode at least 108); the
// caller then ends the group's Bayesian analysis.
std::int32_t GetCoeffPrior(ProcContext* ctx, const CoefficientSet& set);
// The CoeffPrior data object of the resolved form (priorTable), and its
// rows, one per coefficient, emitted.
void SetCoeffPriorTable(ProcContext* ctx, const CoefficientSet& set);
void PrintCoeffPrior(ProcContext* ctx, const CoefficientSet& set);

// The prior of the spline coefficients from the SPLINE option's PRIOR=:
// none (a flat prior), NORMAL(VAR=c) one precision 1/c, NORMAL(RELVAR=c)
// the precisions 1/(c se^2), NORMAL(INPUT=) its own data set (read with
// the coefficient prior when COEFFPRIOR= names the same data set). 0, or 1
// after the data set's message.
std::int32_t read_spline_coefficient_prior(ProcContext* ctx, const CoefficientSet& set);
// Its HazardPrior table, emitted (unless there is no prior at all, or the
// CoeffPrior table shows it).
void print_spline_coefficient_prior(ProcContext* ctx, const CoefficientSet& set);

// Makes the covariance priors' Cholesky factors before sampling: the
// spline coefficients' (S rows), the joint one (n rows) or the regression
// coefficients' (n - S rows). 0, or 1 when one is not positive definite
// (message 531 naming the prior data set; returnCode at least 108).
std::int32_t factor_prior_covariances(ProcContext* ctx, std::int32_t S, std::int32_t n);

// Whether the resolved priors leave the spline coefficients flat (no
// SPLINE(PRIOR=) and no prior joint with the regression coefficients), and
// the regression coefficients flat (COEFFPRIOR=UNIFORM or none): along such
// coefficients the posterior has only the likelihood to bound it.
bool spline_prior_flat(const BayesRun& run);
bool regression_prior_flat(const BayesRun& run);
// Whether the prior of the spline coefficients (spline) or of the
// regression coefficients is NORMAL(RELVAR=): each precision is scaled by
// its estimate's variance, which a coefficient that the data do not
// determine lacks.
bool prior_relative_to_variance(const BayesRecord& b, bool spline);

// The error that the estimate of name may be infinite (the data separate
// it), so that under its flat prior the posterior is improper and the
// group's Bayesian analysis is not done; returnCode at least 112.
void refuse_improper_posterior(ProcContext* ctx, const ParameterName& name);

// Half the prior's quadratic form, the negative log prior up to a
// constant: the coefficient prior at theta's regression part (from
// position S to n) plus the spline coefficients' prior at theta[0 .. S).
// The covariance forms use their factors and priorWork as scratch.
double prior_penalty(const BayesRun& run, const double* theta, std::int32_t S, std::int32_t n);

}  // namespace tavro
