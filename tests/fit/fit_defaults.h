// The fit options that a MODEL statement without fit options leaves, with
// printing off and every parameter in the model.
#pragma once

#include <cstring>
#include <vector>

#include "common/proc_context.h"
#include "report/tables.h"

namespace tavro::testing {

inline void SetFitDefaults(ProcContext* ctx) {
    ctx->ridging = 1;
    ctx->maxIter = 25;
    ctx->maxHalvings = 50;
    ctx->convergenceCriteria = kConvergeG;
    ctx->gconv = 1e-8;
    ctx->absFconv = 1e-6;
    ctx->xconv = 1e-3;
    ctx->singular = 1e-12;
    ctx->noPrint = 1;
    std::memset(ctx->paramSelect, '1', static_cast<std::size_t>(ctx->parameterCount));
}

// The fit's tables (ConvergenceStatus, FitStatistics, GlobalTests and
// ParameterEstimates on the fixture's estimate row) with printing on, for
// effects of one continuous variable each named in names.
inline void DefineFitTables(ProcContext* ctx, FitRow* row, const std::vector<const char*>& names) {
    ctx->noPrint = 0;
    ctx->fitRow = row;
    tvgpr1a(ctx->outputManager, &ctx->fitStatisticsTable, row, nullptr);
    tvgpr1b(ctx->outputManager, &ctx->globalTestsTable, row, 0, 0);
    tvgpr9(ctx->outputManager, &ctx->convergenceStatusTable, ctx->formatScratch, &ctx->convergenceStatus);
    ModelShape shape;
    for (const char* n : names) shape.effects.push_back(EffectShape{.name = n, .continuousCount = 1});
    tvgpr2(ctx, shape);
}

}  // namespace tavro::testing
