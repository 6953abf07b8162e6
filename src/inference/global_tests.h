// The tests of the global null hypothesis beta = 0 and the covariance and
// correlation tables of the estimates.
#pragma once

#include <cstdint>

#include "common/output_rows.h"

namespace tavro {

struct ProcContext;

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

GlobalTestValues global_test_values(const ProcContext* ctx);

// The GlobalTests table: likelihood ratio, score and Wald, and under COVS
// the robust score test and the Wald test with the sandwich covariance
// (modelBased and robust: the model-based and sandwich covariances of
// covarianceOptions).
void PrintGlobalTests(ProcContext* ctx, bool modelBased, bool robust);

// The CovB and CorrB tables of the packed covariance V (robust 1: the
// sandwich; both 1: both covariances are reported).
void tvgpcc(ProcContext* ctx, const double* V, std::int32_t robust, std::int32_t both);

// The log likelihood without covariates that the reports show (the fit
// statistics, the likelihood-ratio test, the Type 1 table, the note of a
// model without effects): the one at beta = 0, and under FIRTH the one
// without the penalty (the fit's own iterations start from the penalised
// value in nullLogLik, which stays as it is).
double reported_null_loglik(const ProcContext* ctx);

}  // namespace tavro
