// The prior of the regression coefficients, whatever the model: COEFFPRIOR=
// resolved into the BY group's coefficient prior (bayes/priors/normal_prior.h,
// which evaluates it) and its CoeffPrior table; and, for the Cox and
// piecewise models, the normal approximation of the posterior that starts
// the Gibbs sampler.
#pragma once

#include <cstdint>

#include "bayes/priors/normal_prior.h"
#include "bayes/priors/prior_data_set.h"
#include "host/messages.h"

namespace tavro {

struct ProcContext;
struct BayesRecord;
struct BayesRun;
struct ParameterName;

// The coefficients a model's prior covers: q regression coefficients named
// by names[lead ...] (lead = splineCount when the spline coefficients come
// first in names), the variances of their maximum-likelihood estimates
// (for RELVAR=), the K spline coefficients' standard errors, and how
// COEFFPRIOR='s data set is read.
struct CoefficientSet {
    std::int32_t regressionCount = 0;
    std::int32_t splineCount = 0;
    const ParameterName* names = nullptr;  // splineCount + regressionCount
    // The estimates' variances: regressionVariances when given (the Cox and
    // piecewise models take them from their covariance's diagonal), else
    // the squares of regressionStdErrors.
    const double* regressionVariances = nullptr;
    const double* regressionStdErrors = nullptr;
    const double* splineStdErrors = nullptr;
    // A model without a spline baseline (the frailty model): how a prior
    // data set's row (the step's parameters) gives its q coefficients.
    PriorRowMap inputMap = nullptr;
    // Reads COEFFPRIOR='s data set into the group's coefficient prior: 0, or
    // 1 after the data set's message (returnCode at least 108).
    std::int32_t (*readDataSet)(ProcContext* ctx, BayesRun& run, const CoefficientSet& set) = nullptr;
};

// Resolves COEFFPRIOR= for the set's q regression coefficients into the
// run's coefficient prior (made flat by the caller, group pool):
// UNIFORM, NORMAL(VAR=c) (precision 1/c), NORMAL(RELVAR=c) (precisions
// 1/(c v_i), v_i the estimates' variances) or NORMAL(INPUT=) (the set's
// readDataSet). A variance at or below 1.491668147e-154 gives the precision
// 6.703903961555868e153. 0, or 1 when the prior cannot be made: a data set
// that cannot serve, or c v_i beyond the largest double, which leaves no
// prior to sample under (message naming the option; returnCode at least
// 108). VAR= itself is finite: the statement refuses larger numbers.
std::int32_t GetCoeffPrior(ProcContext* ctx, BayesRun& run, const CoefficientSet& set);

// The precision of a normal prior of variance v: 1/v, or
// 6.703903961555868e153 for a v at or below 1.491668147e-154 (or not a
// number). A v that is infinite is refused first (refuse_infinite_variance).
double prior_precision_of_variance(double v);

// The error that RELVAR=c of option times v, the variance of name's
// estimate, is not a finite variance. 1, returnCode at least 108.
std::int32_t refuse_infinite_variance(ProcContext* ctx, const char* option, const ParameterName& name, double c, double v);

// What a CoeffPrior table shows: a row for each of count coefficients,
// named by names (the Parameter column nameWidth wide), the prior `shown`
// over them (its form decides the columns: Prior "Constant" when flat,
// else Mean and Precision, or Mean and the covariance's row), and the
// title of a prior joint over a baseline's parameters and the coefficients.
struct CoeffPriorRows {
    const ParameterName* names = nullptr;
    std::int32_t count = 0;
    std::int32_t nameWidth = 0;
    NormalPrior shown{};
    bool joint = false;
    Message jointTitle;
};

// The title of the CoeffPrior table of a prior of that form over the
// coefficients alone.
Message coefficient_prior_title(PriorForm form);

// Defines the CoeffPrior data object (the run's coeffPriorObject, its
// numeric cells in the run's sampleRow); PrintCoeffPrior fills and emits it.
void SetCoeffPriorTable(ProcContext* ctx, BayesRun& run, const CoeffPriorRows& rows);
void PrintCoeffPrior(ProcContext* ctx, const BayesRun& run, const CoeffPriorRows& rows);

// The Cox and piecewise models' coefficients: the group's parameters with
// the variances of their estimates (from the run's mleCovariance; the piecewise model's after its
// intervals' parameters; group pool), read from COEFFPRIOR='s data set
// with the log hazards when it also gives their prior.
CoefficientSet cox_coefficients(ProcContext* ctx, const BayesRun& run);
// Their CoeffPrior table: the coefficients, or the log hazards and the
// coefficients under a joint prior.
CoeffPriorRows cox_prior_rows(const ProcContext* ctx, const BayesRun& run);

// Combines the maximum-likelihood estimates x and standard errors e (the
// run's mle and mleStdErr, parameterTotal of them; the first pieces the
// baseline's, 0 for the Cox model) with the run's coefficient and baseline
// priors into the precision-weighted mean and spread, in place (worked in
// the run's sampleRow).
void PostMle(const BayesRecord* b, BayesRun& run, std::int32_t pieces);

}  // namespace tavro
