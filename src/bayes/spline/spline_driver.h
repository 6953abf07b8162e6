// The Bayesian analysis of a BY group with a spline baseline (the
// Royston-Parmar model): from the model's maximum-likelihood fit through
// its priors and posterior sample to its output.
#pragma once

#include <cstdint>

#include "bayes/bayes_driver.h"

namespace tavro {

struct BayesRun;
struct ProcContext;

// Runs the analysis of the group once its data pass has placed the rows
// and knots: the estimability screen, the fit (Knots and maximum-likelihood
// tables), the priors and their tables, the InitialValues table and the
// sample, then OUTEST=, OUTPOST= (routed by name), the fit statistics, the
// summaries and diagnostics and the hazard ratios of the draws. Done, or
// Stopped when the analysis of the group ended early (messages written,
// returnCode raised). The model fits its own baseline: it needs no Cox fit.
BayesEnd tvgroys(ProcContext* ctx);

// The OUTEST= observations of the group's run: PARMS (the estimates of the
// estimable parameters, missing for the others, _LNLIKE_ the log
// likelihood at the estimates) and with COVOUT one COV row per parameter.
void esto4(ProcContext* ctx, const BayesRun& run);

}  // namespace tavro
