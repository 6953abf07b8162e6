// How one fit ended, as the log says it and the report shows it.
#pragma once

#include <cstdint>

#include "host/messages.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// The criterion that ended a converged fit: its option name and value.
struct FitCriterion {
    const char* name;
    double value;
};
FitCriterion fit_criterion(const ProcContext* ctx, const CoxFit& fit);

// The warning that an estimate of the fit's divergent list may be infinite:
// its Newton steps did not shrink while the log likelihood converged, or
// before the iterations ran out.
Message divergent_message(const CoxFit& fit);

// The log note of the fit's end: converged (criterion and value), the
// iteration limit, or a step-halving or ridging failure; then a warning for
// each estimate of the fit's divergent list. Warnings are followed by the
// BY group's note. Runs after the stages that follow a reported fit.
void log_fit_outcome(ProcContext* ctx, const CoxFit& fit);

// The note that GCONV= stopped a fit whose next Newton step still moves
// parameter i by step, of standard error stdErr (fit/maximiser_steps.h,
// mark_unfinished_step).
void log_unfinished_step(const ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
