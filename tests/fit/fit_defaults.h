// The fit options that a MODEL statement without fit options leaves, with
// printing off and every parameter in the model.
#pragma once

#include <cstring>
#include <vector>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "driver/fit_stage.h"
#include "fit/fit_driver.h"
#include "report/tables.h"

namespace tavro::testing {

inline void SetFitDefaults(ProcContext* ctx) {
    ctx->model.ridging = Ridging::Relative;
    ctx->model.maxIter = 25;
    ctx->model.maxHalvings = 50;
    ctx->model.convergenceCriteria = ConvergenceCriteria::G;
    ctx->model.gconv = 1e-8;
    ctx->model.absFconv = 1e-6;
    ctx->model.xconv = 1e-3;
    ctx->model.singular = 1e-12;
    ctx->options.noPrint = true;
    std::memset(ctx->likelihood.paramSelect, '1', static_cast<std::size_t>(ctx->design.parameterCount));
}

// The fit's tables (ConvergenceStatus, FitStatistics, GlobalTests and
// ParameterEstimates on the fixture's estimate row) with printing on, for
// effects of one continuous variable each named in names.
inline void DefineFitTables(ProcContext* ctx, FitRow* row, const std::vector<const char*>& names) {
    ctx->options.noPrint = false;
    ctx->report.fitRow = row;
    tvgpr1a(ctx->report.outputManager, &ctx->report.fitStatisticsTable, row, nullptr);
    tvgpr1b(ctx->report.outputManager, &ctx->report.globalTestsTable, row, false, false);
    tvgpr9(ctx->report.outputManager, &ctx->report.convergenceStatusTable, ctx->report.formatScratch, &ctx->report.convergenceStatus);
    ModelShape shape;
    for (const char* n : names) shape.effects.push_back(EffectShape{.name = n, .continuousCount = 1});
    tvgpr2(ctx, shape);
}

// The group's fit with fn as the fit stage runs it (with the stages around
// the fit), into a record of its own; result: what tvgbld returned.
inline CoxFit FitGroup(ProcContext* ctx, FitLikelihoodFn fn) {
    CoxFit fit = allocate_cox_fit(ctx);
    fit.result = tvgbld(ctx, fit, fn, fit_stage_hooks());
    return fit;
}

}  // namespace tavro::testing
