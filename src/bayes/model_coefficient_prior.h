// The coefficient priors of the models sampled as one vector (the spline
// baseline now, the Bayesian frailty model later): COEFFPRIOR= resolved into
// a form with its precisions, means and covariance in the BayesRecord, its
// CoeffPrior table, and its term in the log posterior; and the prior of the
// spline coefficients (the SPLINE option's PRIOR=) with its table.
//
// Resolved forms (the record's coeffKind): Uniform; CommonPrecision
// (independent normals, mean 0, coeffPrecision); Precisions (mean 0,
// coeffPrecisions); PrecisionsMeans (with coeffMeans); Covariance
// (multivariate normal, mean 0, coeffCovariance packed, replaced by its
// Cholesky factor before sampling); CovarianceMeans (with coeffMeans).
// Spline-coefficient forms (SplineCoeffPrior): 11 one precision, 12
// precisions.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct BayesRecord;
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
};

// Resolves COEFFPRIOR= for the set's q regression coefficients: UNIFORM,
// NORMAL(VAR=c) (precision 1/c), NORMAL(RELVAR=c) (precisions 1/(c se^2))
// or NORMAL(INPUT=) (the data set read through the spline model's
// inputMap, bayes/prior_data_set.h). Also makes priorWork. 0, or 1 when
// the prior cannot be made (message written, returnCode at least 108); the
// caller then ends the group's Bayesian analysis.
std::int32_t GetCoeffPrior(ProcContext* ctx, const CoefficientSet& set);
// The CoeffPrior data object of the resolved form (priorTable), and its
// rows, one per coefficient, emitted.
void SetCoeffPriorTable(ProcContext* ctx, const CoefficientSet& set);
void PrintCoeffPrior(ProcContext* ctx, const CoefficientSet& set);

// The prior of the spline coefficients from the SPLINE option's PRIOR=:
// none (null splineCoeffPrior, a flat prior), NORMAL(VAR=c) form 11 with
// precision 1/c, NORMAL(RELVAR=c) form 12 with the precisions 1/(c se^2).
// 0 (INPUT= is not read by this version: the step ends, naming it).
std::int32_t read_spline_coefficient_prior(ProcContext* ctx, const CoefficientSet& set);
// Its HazardPrior table, emitted (unless there is no prior at all).
void print_spline_coefficient_prior(ProcContext* ctx, const CoefficientSet& set);

// Half the prior's quadratic form, the negative log prior up to a
// constant: the coefficient prior at theta's regression part (from
// position S to n) plus the spline coefficients' prior at theta[0 .. S).
// The covariance forms use the Cholesky factor in coeffCovariance and
// priorWork as scratch.
double prior_penalty(const BayesRecord& b, const double* theta, std::int32_t S, std::int32_t n);

}  // namespace tavro
