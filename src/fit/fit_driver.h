// The fit of one BY group.
#pragma once

#include <cstdint>

#include "common/likelihood_fn.h"

namespace tavro {

struct ProcContext;

// Fits the model of the BY group with fitFn: the null model at beta = 0,
// then NOFIT (the global score test alone; returns 1), or the TYPE1 nested
// fits followed by the full fit (returns 0); the report prints them after
// the stage. SELECTION=SCORE hands the null block to
// the score selection and fits nothing (returns 1); SELECTION=FORWARD,
// BACKWARD and STEPWISE run their steps around the fits, each step's tables
// handed to the report's selection calls (returns 0 when a
// model was fitted, 1 when a STOPRES elimination stopped at once, -1 when
// no fit was made). The risk-set rows are held in memory across the
// evaluations (hold_stratum_rows).
std::int32_t tvgbld(ProcContext* ctx, FitLikelihoodFn fitFn);

// The fit statistics: -2 log L without and with covariates, AIC and SBC
// (k the number of estimable parameters, SBC with the log of the BY
// group's events; missing without events).
struct FitStatisticValues {
    double without = 0.0;
    double minus2LogL = 0.0;
    double aic = 0.0;
    double sbc = 0.0;
};
FitStatisticValues fit_statistic_values(const ProcContext* ctx);
// The same for a model of log likelihood logLik with k estimated parameters.
FitStatisticValues fit_statistic_values(const ProcContext* ctx, double logLik, std::int32_t k);

}  // namespace tavro
