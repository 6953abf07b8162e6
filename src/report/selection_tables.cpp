// The data objects of forward, backward and stepwise selection: the tables
// of the effects eligible for entry and removal (DETAILS), the residual
// chi-square and the summary of the steps.
#include <algorithm>

#include "common/model_spec.h"
#include "tables/table_definition.h"
#include "report/tables.h"
#include "fit/selection.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kTextWidth = 256;

// The longest label of an effect's variable, over the effects that have
// exactly one variable.
std::int32_t effect_label_width(const ModelSpec* spec) {
    std::int32_t width = 0;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const VariableDescriptor* v = effect_variable(spec, e);
        if (v != nullptr && v->label != nullptr) width = std::max(width, v->labelLength);
    }
    return std::min(width, kTextWidth);
}

bool has_crossed_or_class_effects(const ModelSpec* spec) {
    if (spec->classVarCount > 0) return true;
    for (std::int32_t e = 0; e < spec->effectCount; ++e)
        if (spec->effects[e].contCompCount + spec->effects[e].classCompCount >= 2) return true;
    return false;
}

}  // namespace

void define_selection_tables(ProcContext* ctx) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (ctx->options.noPrint || spec == nullptr || !selects_by_steps(ctx->model.selection)) return;
    ctx->report.effectLabelColumns = effect_label_width(spec);
    // Room for the "<=" of a joint test.
    const std::int32_t nameWidth = std::clamp(ctx->design.effectNameWidth + 2, 1, kTextWidth);
    const std::int32_t labelWidth = ctx->report.effectLabelColumns;
    EstimateRow* row = ctx->report.estimateRow;
    const bool details = ctx->model.details && row != nullptr;
    const bool entering = ctx->model.selection != Selection::Backward;
    const bool removing = ctx->model.selection != Selection::Forward;
    if (details && entering) tvgpr3(ctx->report.outputManager, &ctx->report.effectsToEnterTable, row, nameWidth, labelWidth);
    if (details && removing && has_crossed_or_class_effects(spec))
        effect_test_table(ctx->report.outputManager, &ctx->report.effectsToRemoveTable, "EffectsToRemove",
                          msg::label::kRemovalLabel, "WaldChiSq", row,
                          nameWidth, labelWidth);
    tvgcst(ctx->report.outputManager, &ctx->report.residualChiSqTable, literal_text("ResidualChiSq"), label_text(msg::label::kResidualLabel),
           &ctx->steps.residualChiSquare);
    if (ctx->report.stepRow == nullptr) ctx->report.stepRow = pool_new<StepRow>(ctx->host.procPool);
    tvgpr4(ctx->report.outputManager, &ctx->report.modelBuildingTable, ctx->report.stepRow, ctx->model.selection, nameWidth,
           ctx->report.nameBuffer, ctx->report.altNameBuffer, labelWidth, ctx->report.formatScratch);
}

}  // namespace tavro
