/*
 * Computes the profile limits that a report needs before it prints, and skips the repeated
 * likelihood evaluations when the estimates will not be shown.
 */
#include "inference/reported_fit.h"

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "inference/profile_limits.h"

namespace tavro {

namespace {

bool shows_estimates(const ProcContext* ctx, FitReport mode) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec != nullptr && spec->effectCount == 0) return false;
    if (ctx->design.parameterCount == 0 || ctx->model.noFit) return false;
    return mode == FitReport::Everything || mode == FitReport::TestsAndEstimates;
}

}  // namespace

void prepare_fit_report(ProcContext* ctx, CoxFit& fit, FitReport mode) {
    if (mode == FitReport::None) return;
    // The status is dropped here: a limit that was not found shows as missing in the fit's
    // profileLimits.
    if (has_any(ctx->model.riskLimits, RiskLimits::Profile) && shows_estimates(ctx, mode)) tvglci(ctx, fit);
}

}  // namespace tavro
