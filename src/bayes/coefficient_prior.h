// The prior of the regression coefficients: resolving COEFFPRIOR= into a
// kind with its parameters, its table, its Cholesky factor, its term in the
// log posterior, and the normal approximation of the posterior that starts
// the Gibbs sampler.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct BayesRecord;

// Resolves the prior of the BY group into the record's coeffKind and its
// precisions, means and covariance (group pool): 0, or 1 when the
// COEFFPRIOR= data set cannot serve (reported; returnCode at least 108).
std::int32_t GetCoeffPrior(ProcContext* ctx);

// Defines the CoeffPrior data object; PrintCoeffPrior fills and emits it.
void SetCoeffPriorTable(ProcContext* ctx);
void PrintCoeffPrior(ProcContext* ctx);

// Replaces the first n rows of the packed covariance by its lower Cholesky
// factor in place: 0, or 1 when a pivot falls below the singularity
// tolerance (message 531 naming the data set; returnCode at least 108).
std::int32_t ComputeCholeskyFactor(ProcContext* ctx, double* covariance, std::int32_t n, const char* dataName);

// 0.5 |y|^2 with L y = v - means (means null: 0), L the lower Cholesky
// factor (packed, n rows) of a normal prior's covariance: the negative log
// density up to a constant. work holds n doubles.
double cholesky_half_square(const double* factor, const double* v, const double* means, std::int32_t n, double* work);

// Half the prior's quadratic form at the regression values v (n of them),
// the negative log prior up to a constant:
//   1  c/2 sum v_j^2        2  1/2 sum w_j v_j^2      5  1/2 sum w_j (v_j - mu_j)^2
//   3  1/2 |y|^2, L y = v   4  1/2 |y|^2, L y = v - mu (L the factor in
//   coeffCovariance); 0 for the uniform prior. work holds n doubles.
double coefficient_prior_term(const BayesRecord& b, const double* v, std::int32_t n, double* work);

// Combines the maximum-likelihood estimates x and standard errors e (the
// record's mle and mleStdErr, parameterTotal of them) with the normal
// prior into the precision-weighted mean and spread, in place.
void PostMle(BayesRecord* b);

}  // namespace tavro
