// The coefficient priors of the models sampled as one vector (the spline
// baseline and the Bayesian frailty model), beside their resolution and
// table (bayes/priors/coefficient_prior.h): COEFFPRIOR='s data set read for them
// and the rows of their CoeffPrior table; the prior of the spline
// coefficients (the SPLINE option's PRIOR=, or the prior data set shared
// with COEFFPRIOR=) with its table; and the prior's term of their log
// posterior. A covariance that ties the spline and the regression
// coefficients makes the prior joint over both.
#pragma once

#include <cstdint>

#include "bayes/priors/coefficient_prior.h"

namespace tavro {

// COEFFPRIOR='s data set of the spline and frailty models (the set's
// readDataSet): read through the spline model's map
// (bayes/priors/prior_data_set.h; with the spline coefficients too when
// SPLINE(PRIOR=NORMAL(INPUT=)) names the same data set, then split into the
// spline coefficients' prior and the regression coefficients', or kept whole
// when a covariance ties the two), or through the set's inputMap (the frailty
// model's). 0, or 1 after the data set's message (returnCode at least 108).
std::int32_t model_prior_data_set(ProcContext* ctx, BayesRun& run, const CoefficientSet& set);
// The CoeffPrior table of the set's coefficients: the regression
// coefficients, or all K + q when the data set gave the spline
// coefficients' prior too.
CoeffPriorRows model_prior_rows(const ProcContext* ctx, const BayesRun& run, const CoefficientSet& set);

// The prior of the spline coefficients from the SPLINE option's PRIOR=:
// none (a flat prior), NORMAL(VAR=c) one precision 1/c, NORMAL(RELVAR=c)
// the precisions 1/(c se^2), NORMAL(INPUT=) its own data set (read with
// the coefficient prior when COEFFPRIOR= names the same data set). 0, or 1
// after the data set's message.
std::int32_t read_spline_coefficient_prior(ProcContext* ctx, BayesRun& run, const CoefficientSet& set);
// Its HazardPrior table, emitted (unless there is no prior at all, or the
// CoeffPrior table shows it).
void print_spline_coefficient_prior(ProcContext* ctx, const BayesRun& run, const CoefficientSet& set);

// Makes the run's covariance priors' Cholesky factors before sampling: the
// spline coefficients' (S rows), the joint one (n rows) or the regression
// coefficients' (n - S rows). 0, or 1 when one is not positive definite
// (message 531 naming the prior data set; returnCode at least 108).
std::int32_t factor_prior_covariances(ProcContext* ctx, BayesRun& run, std::int32_t S, std::int32_t n);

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
bool prior_relative_to_variance(const BayesRecord& b, const BayesRun& run, bool spline);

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
