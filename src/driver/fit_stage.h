// The fit of a BY group as the driver runs it.
#pragma once

#include <cstdint>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "fit/fit_driver.h"
#include "report/tables.h"

namespace tavro {

struct FrailtyFit;

// The fit tables of the step, defined once by the set-up.
void define_fit_tables(ProcContext* ctx, const ModelShape& shape);

// The fit of the current BY group into fit (whose arrays the driver made)
// through the likelihood that TIES= and the data form select, then its
// report; the group's result (0 fitted).
std::int32_t fit_stage(ProcContext* ctx, CoxFit& fit);

// The two halves of fit_stage, given the group's fit routine fitFn
// (group_fit_routine, asked once). fit_model: the pre-fit pass, then the
// frailty fit into frailty (given under RANDOM) or the fit by fitFn (a
// selection prints each step's tables as it ends); the group's result.
// report_model: the report of the fitted model (of the frailty fit when it
// ran to its end; none when fitFn is null and the model is no frailty
// model) and, when the fit returned 0, the TEST statements' tables.
std::int32_t fit_model(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, FrailtyFit* frailty);
void report_model(ProcContext* ctx, CoxFit& fit, std::int32_t rc, FitLikelihoodFn fitFn, const FrailtyFit* frailty);

// The stages around a fit outside the fit itself: the robust score test's
// record at the null model, the Fine-Gray and robust sandwiches after the
// fit, the robust sandwich again after a selection puts back a model.
const FitStageHooks& fit_stage_hooks();

// The fit routine of the group's model: the Fine-Gray routine under
// EVENTCODE=, else the fit rule's; null when no routine fits the model.
FitLikelihoodFn group_fit_routine(ProcContext* ctx);

// The fit of the group with fitFn and its report: the fit stage, whose
// selection steps print their tables through the report as each step ends,
// then the report of the fitted model. Returns the fit, its result the fit
// stage's.
CoxFit fit_and_report(ProcContext* ctx, FitLikelihoodFn fitFn);

}  // namespace tavro
