// The fit of one BY group and its report.
#pragma once

#include <cstdint>

#include "common/likelihood_fn.h"

namespace tavro {

struct ProcContext;

// Fits the model of the BY group with fitFn: the null model at beta = 0,
// then NOFIT (the global score test alone; returns 1), or the TYPE1 nested
// fits followed by the full fit, which tvgmle reports (returns 0). Prints
// through tvgesti unless NOPRINT. SELECTION=SCORE hands the null block to
// the score selection and fits nothing (returns 1); SELECTION=FORWARD,
// BACKWARD and STEPWISE run their steps around the fits (returns 0 when a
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

// What the report of a fit holds: the tests and estimates without the fit
// statistics and global tests, everything, or the fit statistics and global
// tests only.
enum class FitReport : std::int32_t { TestsAndEstimates = 0, Everything = 1, StatisticsOnly = 2 };

// The report of a fit.
void tvgesti(ProcContext* ctx, FitReport mode);

}  // namespace tavro
