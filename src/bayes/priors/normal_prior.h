// The coefficient prior as one value, whatever the model: the forms a
// normal prior takes, its term in the log posterior with its gradient,
// its Cholesky factor and the cells of its table. The Cox, piecewise,
// spline and frailty models all evaluate their coefficient priors here; a
// new form of prior is a new PriorForm, its case in prior_half_form and
// prior_precision, and its reading (coefficient_prior.cpp,
// model_coefficient_prior.cpp, prior_data_set.cpp).
#pragma once

#include <cstdint>

namespace tavro {

struct DataSet;
struct ProcContext;

// The forms of a normal prior over n coefficients; each may carry means
// (null: every mean 0).
enum class PriorForm : std::int32_t {
    Flat = 0,         // uniform: no term
    CommonPrecision,  // independent normals of one precision
    Precisions,       // independent normals, a precision each
    Covariance,       // a multivariate normal
};

// A prior over n coefficients, n known to its user. Zero-filled memory is
// the flat prior.
struct NormalPrior {
    PriorForm form;
    double precision;    // CommonPrecision
    double* precisions;  // Precisions
    double* means;       // null: every mean 0
    double* covariance;  // Covariance: packed, as the prior's table shows it
    double* factor;      // Covariance: its packed lower Cholesky factor once factored (factor_normal_prior)
    DataSet* data;       // the prior data set it came from, named in messages; null for VAR= and RELVAR=
};

// The coefficient prior of a BY group (group pool): over the regression
// coefficients, or, when joint, one covariance over the baseline
// parameters (the log hazards or the spline coefficients, first) and the
// coefficients together; and the spline coefficients' own prior (flat
// without one; when COEFFPRIOR='s data set gave it too, its vectors and
// matrix span all K + q coefficients, the spline block leading, for the
// table).
struct CoefficientPrior {
    NormalPrior coefficients;
    bool joint;
    NormalPrior spline;
};

// A flat coefficient prior for the BY group (group pool).
CoefficientPrior* new_coefficient_prior(ProcContext* ctx);

// sum plus half the prior's quadratic form at v (n coefficients), the
// negative log density up to its constant, with d = v - m:
//   CommonPrecision  c/2 sum d_i^2 (as sum c d_i^2 / 2 where d_i^2 overflows)
//   Precisions       1/2 sum p_i d_i^2 (added to sum term by term)
//   Covariance       1/2 |z|^2, L z = d, L the factor (a zero pivot gives z_i = 0)
//   Flat             nothing.
// With gradient, gradient_i -= the form's derivative: c d_i, p_i d_i, or
// (Sigma^-1 d)_i by L' y = z. work: n doubles (Covariance).
double prior_half_form(const NormalPrior& prior, const double* v, std::int32_t n, double* work,
                       double* gradient = nullptr, double sum = 0.0);

// Adds the prior's precision, the second derivative of its half form, to
// the packed A of order n: c or p_i on the diagonal, or Sigma^-1 from the
// factor (factor_normal_prior); nothing when flat. work: n doubles
// (Covariance).
void add_prior_precision(const NormalPrior& prior, std::int32_t n, double* A, double* work);

// Factors the packed covariance sigma of order n into factor (packed,
// lower): false when a pivot falls below tolerance (a pivot in
// [0, tolerance] becomes 0).
bool cholesky_factor(const double* sigma, std::int32_t n, double tolerance, double* factor);

// Makes a covariance prior's factor over its first n rows (group pool),
// the covariance left as its table shows it; nothing for the other forms.
// 0, or 1 when a pivot falls below tolerance (message naming the prior's
// data set; returnCode at least 108).
std::int32_t factor_normal_prior(ProcContext* ctx, NormalPrior& prior, std::int32_t n, double tolerance);

// Replaces the first n rows of the packed covariance by its lower Cholesky
// factor in place (a baseline prior's matrix): 0, or 1 when a pivot falls
// below the singularity tolerance (message naming dataName; returnCode at
// least 108).
std::int32_t ComputeCholeskyFactor(ProcContext* ctx, double* covariance, std::int32_t n, const char* dataName);

// The prior's mean and precision of coefficient k (0 and missing where
// the form has none), and its covariance with j.
double prior_mean(const NormalPrior& prior, std::int32_t k);
double prior_precision(const NormalPrior& prior, std::int32_t k);
// The prior's variance of coefficient k: the reciprocal of its precision,
// or the covariance's diagonal; 0 for the flat prior.
double prior_variance(const NormalPrior& prior, std::int32_t k);
double prior_covariance(const NormalPrior& prior, std::int32_t k, std::int32_t j);

// The prior over the q coefficients index[0 .. q) of the one it was
// (group pool): what the sampler of a reduced vector evaluates.
NormalPrior select_prior(ProcContext* ctx, const NormalPrior& prior, const std::int32_t* index, std::int32_t q);

}  // namespace tavro
