// The fit of a BY group as a value: what the fit stage computes and every
// stage after it reads. The per-group driver holds it; the fit fills it,
// the sandwich stages after the fit add their covariances and the
// reported-fit preparation its profile limits; inference, checks, output,
// the baseline, the modules and the report read it as const CoxFit&.
// Submodels (TYPE1 nested fits) evaluate into the same work arrays.
//
// The arrays live in the BY group's pool (allocate_cox_fit) and go with it;
// the record itself holds no resources of its own.
#pragma once

#include <cstdint>

#include "common/codes.h"
#include "common/output_rows.h"

namespace tavro {

struct FrailtyFit;
struct ProfileLimits;

struct CoxFit {
    // The group's result of the fit stage: 0 a model was fitted, 1 not
    // (NOFIT, SELECTION=SCORE, a STOPRES elimination that stopped at once),
    // -1 no fit was made.
    std::int32_t result = 0;
    double* beta = nullptr;  // 3p: the estimates, the previous iterate, the step
    double nullLogLik = 0.0;
    double logLik = 0.0;
    // FIRTH: the log likelihood at zero without the penalty.
    double nullLogLikUnpenalized = 0.0;
    double* derivatives = nullptr;      // the DerivativeBlock at beta
    double* sweepWork = nullptr;        // the covariance of the final fit points into it
    double* nullDerivatives = nullptr;  // the bordered block and its reference diagonals at beta = 0
    double* sumsWork = nullptr;         // p + 1: the work vector of the sweeps
    double* covariance = nullptr;       // packed model-based covariance of the final fit
    double* robustCovariance = nullptr; // packed sandwich covariance (COVS)
    // EVENTCODE=: the model-based covariance, kept beside the sandwich that
    // takes its place in covariance (compete/fine_gray_fit.h).
    double* modelCovariance = nullptr;
    ProfileLimits* profileLimits = nullptr;  // RISKLIMITS=PL: per-parameter profile limits (inference/profile_limits.h)
    std::int32_t convergenceStatus = 0;      // bound to ConvergenceStatus: 0 converged, 2 not
    ChiSquareTest globalScoreTest{};         // the score test of beta = 0 (the only test of NOFIT)
    // Per parameter: '1' estimated, '0' aliased or left out (a pivot that
    // was not swept), as the fit left them.
    const char* paramStatus = nullptr;
    // Per effect: below '2' in the fitted model; null: every effect is.
    const char* effectStatus = nullptr;
    std::int32_t* estimableList = nullptr;   // ascending indices of the estimable parameters
    std::int32_t estimableCount = 0;
    std::int32_t covarianceRank = 0;         // pivots swept in the final covariance
    FitEnd fitEnd = FitEnd::Converged;       // how the last fit ended
    std::int32_t* divergent = nullptr;       // the last fit's estimates that may be infinite (parameter positions)
    std::int32_t divergentCount = 0;
    ConvergenceCriteria convergenceReason = ConvergenceCriteria::Empty;  // the criterion that ended a converged fit
    // After a GCONV= stop: the estimate whose next Newton step would still
    // move it by 0.01 standard errors or more (-1: none), that step and the
    // estimate's standard error; log_fit_outcome notes it.
    std::int32_t unfinished = -1;
    double unfinishedStep = 0.0;
    double unfinishedStdErr = 0.0;
    // TYPE1: per effect, -2 log L's half (the log likelihood) and the
    // number of estimated parameters of the nested model up to it.
    double* type1LogLik = nullptr;
    std::int32_t* type1Counts = nullptr;
    // Under RANDOM with BAYES: the frailty fit, which the group driver holds
    // so that the Bayesian analysis reads it after the fit stage; null
    // otherwise, when the frailty fit ends with the fit stage.
    FrailtyFit* frailty = nullptr;
};

}  // namespace tavro
