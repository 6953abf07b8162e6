// The tests of the global null hypothesis beta = 0.
#pragma once

#include <cstdint>

#include "common/output_rows.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// The likelihood-ratio, score and model-based Wald tests of beta = 0 of the
// fitted model (missing where they cannot be computed; DF the number of
// estimable parameters). waldRankLost: the information matrix at the
// estimates has lower rank than at beta = 0, and the Wald test is missing
// with the rank as its DF.
struct GlobalTestValues {
    ChiSquareTest likelihoodRatio{};
    ChiSquareTest score{};
    ChiSquareTest wald{};
    bool waldRankLost = false;
};

GlobalTestValues global_test_values(const ProcContext* ctx, const CoxFit& fit);

// The Wald test of beta = 0 (the fit's) against the packed covariance V (order p):
// beta' V^- beta by the pivoting sweep of the bordered matrix [V; beta'],
// over the parameters the model keeps (the second half of paramSelect), DF
// the pivots swept. Missing (DF 0) when V holds a value that is not finite:
// a covariance that could not be formed.
ChiSquareTest covariance_wald_test(const ProcContext* ctx, const CoxFit& fit, const double* V);

// The log likelihood without covariates that the reports show (the fit
// statistics, the likelihood-ratio test, the Type 1 table, the note of a
// model without effects): the one at beta = 0, and under FIRTH the one
// without the penalty (the fit's own iterations start from the penalised
// value in nullLogLik, which stays as it is).
double reported_null_loglik(const ProcContext* ctx, const CoxFit& fit);

// The fit statistics: -2 log L without and with covariates, AIC and SBC
// (k the number of estimable parameters, SBC with the log of the BY
// group's events; missing without events).
struct FitStatisticValues {
    double without = 0.0;
    double minus2LogL = 0.0;
    double aic = 0.0;
    double sbc = 0.0;
};
FitStatisticValues fit_statistic_values(const ProcContext* ctx, const CoxFit& fit);

// The same for a model of log likelihood logLik with k estimated parameters
// (the null model's that of fit).
FitStatisticValues fit_statistic_values(const ProcContext* ctx, const CoxFit& fit, double logLik, std::int32_t k);

}  // namespace tavro
