// The inference a fit's report reads, run by the driver (or, between the
// steps of a selection, by the selection) before the report prints the fit.
#pragma once

#include "common/stage_reports.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// Before the report of the fitted model in mode (a report that prints
// nothing needs nothing): under RISKLIMITS=PL computes the fit's profile
// limits (tvglci) when the report shows the estimates: a model with design
// columns and effects, fitted (not NOFIT), reported with its tests and
// estimates.
void prepare_fit_report(ProcContext* ctx, CoxFit& fit, FitReport mode);

}  // namespace tavro
