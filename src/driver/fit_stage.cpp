// The fit of a BY group as the driver runs it: the fit tables that the
// set-up defines once per step, and the choice of the likelihood by TIES=
// and the form of the data.
#include <cstring>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "driver/driver.h"
#include "driver/fit_stage.h"
#include "output/table_definition.h"
#include "fit/fit_driver.h"
#include "host/services.h"
#include "inference/prefit_estimability.h"
#include "likelihood/selectors.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

}  // namespace

// Inputs: the statement fields (noFit, type1, covarianceOptions, frailty),
// the model's shape and the iteration-history record. Outputs: the fit row
// and estimate row in procPool and the table objects in their context
// slots (GlobalScore under NOFIT; FitStatistics, GlobalTests,
// ParameterEstimates and, with TYPE1, the Type 1 table).
void define_fit_tables(ProcContext* ctx, const ModelShape& shape) {
    if (ctx->noFit != 0)
        tvgcst(ctx->outputManager, &ctx->globalScoreTable, literal_text("GlobalScore"), label_text(msg::label::kGlobalScoreLabel),
               &ctx->globalScoreTest);
    ctx->fitRow = pool_new<FitRow>(ctx->procPool);
    tvgpr1a(ctx->outputManager, &ctx->fitStatisticsTable, ctx->fitRow, ctx->frailty);
    tvgpr1b(ctx->outputManager, &ctx->globalTestsTable, ctx->fitRow, (ctx->covarianceOptions & kCovSandwich) != 0 ? 1 : 0,
            ctx->frailty != nullptr ? 1 : 0);
    ctx->estimateRow = pool_new<EstimateRow>(ctx->procPool);
    ctx->estimateRow->effectText = ctx->textBuffer;
    ctx->estimateRow->labelText = ctx->labelBuffer;
    if (ctx->selection != Selection::Score && ctx->type3Tests != 0)
        tvgpr3b(ctx, shape, 0, &ctx->modelAnovaTable, ctx->estimateRow, ctx->effectNameWidth, 0, ctx->type3Tests);
    tvgpr2(ctx, shape);
    if (ctx->selection == Selection::None && ctx->type1 != 0 && ctx->type1Record != nullptr)
        tvgpr3c(ctx->outputManager, &ctx->type1Record->table, ctx->estimateRow, ctx->effectNameWidth);
}

// The pre-fit pass and the driver's choice of the fit (one row of its table decides: frailty,
// Bayesian and competing-risks fits end the step at the set-up in this
// version, so the TIES= rows remain). Returns the group's result: the fit
// driver's, or the data pass's 0 kept when TIES= names no fit.
std::int32_t fit_stage(ProcContext* ctx) {
    if (prefit_pattern_wanted(ctx)) tvgt3m(ctx);
    const FitLikelihoodFn fn = fit_routine(fit_member(selector_inputs(ctx)));
    if (fn == nullptr) return 0;
    return tvgbld(ctx, fn);
}

}  // namespace tavro
