// The ParameterEstimates table of a fitted model.
#include "report/fit_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/group_model.h"
#include "inference/parameter_estimates.h"
#include "tables/table_printing.h"
#include "host/data_set.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/hazard_rule.h"
#include "prob/normal.h"

namespace tavro {

namespace {

// Upper limit of the NRows value given to the template: 3 parameters pass 3, and 12 pass 5.
constexpr std::int32_t kMostRows = 5;

// The ClassVal fields of column j (of the effect's columns): the levels of
// its constructed components, then of its CLASS variables, each in its
// field behind the Parameter part.
void class_values(const ModelSpec* spec, const ModelEffect& e, std::int32_t column, EstimateRow* row) {
    // The caller has blanked these fields, so an effect without column levels simply shows none.
    if (e.columnLevels == nullptr) return;
    // An effect can have more components than the table has ClassVal fields; the excess is
    // dropped, so that nothing is written behind the last field.
    const std::int32_t components = std::min(e.constructedCompCount + e.classCompCount, row->classValueColumns);
    char* field = row->rowText + row->parameterWidth;
    for (std::int32_t c = 0; c < components; ++c) {
        // A field of width 0 or less gets no text and takes no room: with widths 4, 0 and 6, the
        // third field starts 4 characters behind the Parameter part.
        const std::int32_t width = row->classValueWidths[c];
        if (width > 0) {
            const LevelText t = component_text(spec, e, column, c);
            if (t.text != nullptr && t.length > 0)
                std::memcpy(field, t.text, static_cast<std::size_t>(std::clamp(t.length, 0, width)));
        }
        field += std::max(width, 0);
    }
}

// The OFFSET row: estimate 1 with DF 0 and standard error 0, the rest
// missing; its label is the variable's (blanks when it has none).
void offset_row(ProcContext* ctx, EstimateRow* row) {
    const VariableDescriptor* v = ctx->levelBlock.offsetVariable != nullptr ? ctx->levelBlock.offsetVariable->variable : nullptr;
    if (v == nullptr) return;
    // The buffer still holds the last effect's name and levels, so the whole text is blanked. The
    // offset name may then use the full row width, where effect names stop at the Parameter part.
    std::memset(row->rowText, ' ', static_cast<std::size_t>(row->rowTextWidth));
    std::memcpy(row->rowText, v->name, static_cast<std::size_t>(std::min<std::int32_t>(v->nameLength, row->rowTextWidth)));
    // Must come before the three assignments, which would otherwise be wiped with the rest.
    clear_statistics(row);
    row->df = 0.0;
    row->estimate = 1.0;
    row->stdErr = 0.0;
    if (row->labelText != nullptr) {
        std::memset(row->labelText, ' ', 256);
        if (v->label != nullptr)
            std::memcpy(row->labelText, v->label, static_cast<std::size_t>(std::clamp(v->labelLength, 0, 256)));
    }
    add_table_row(ctx->report.parameterEstimatesTable);
}

}  // namespace

// Prints one table for the given covariance, reusing a single row buffer. Returns 1 when
// estimate_statistics reported false for at least one parameter, and 0 otherwise, also when the
// table, the row buffer or the model is absent and nothing is printed.
std::int32_t tvgppe(ProcContext* ctx, const CoxFit& fit, const double* cov, std::int32_t robust, std::int32_t both) {
    EstimateRow* row = ctx->report.estimateRow;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (ctx->report.parameterEstimatesTable == nullptr || row == nullptr || spec == nullptr) return 0;
    // When both is 0 the table has the plain template, whichever covariance it shows; otherwise
    // robust picks between the two paired templates.
    const char* path = both == 0 ? "Stat.Tavro.ParameterEstimates" : robust != 0 ? "Stat.Tavro.ParmEst2" : "Stat.Tavro.ParmEst1";
    char confidence[32];
    // The text of the confidence level: an alpha of 0.05 gives "95". The template variable points
    // at this local buffer.
    const int n = std::snprintf(confidence, sizeof confidence, "%g", (1.0 - ctx->model.modelAlpha) * 100.0);
    begin_table(ctx, ctx->report.parameterEstimatesTable, path,
                {TemplateVariable{.name = "Confidence", .text = confidence, .length = n},
                 TemplateVariable{.name = "NRows", .number = std::min(ctx->design.parameterCount, kMostRows)}});
    // The two-sided normal quantile for the limits, about 1.96 for an alpha of 0.05. Without a
    // risk limits request it is passed on as 0.
    const double z = !is_empty(ctx->model.riskLimits) ? zprobit(1.0 - ctx->model.modelAlpha / 2.0) : 0.0;
    std::int32_t noRatio = 0;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (!effect_listed(fit.effectStatus, e)) continue;
        const ModelEffect& effect = spec->effects[e];
        // The name is written once per effect. The loop over the columns blanks just the part
        // behind it, so the name shows again on each row of the effect.
        std::memset(row->rowText, ' ', static_cast<std::size_t>(row->rowTextWidth));
        std::memcpy(row->rowText, effect.name, std::min<std::size_t>(std::strlen(effect.name), row->parameterWidth));
        // The rule depends on the effect and not on the column, so it is worked out once for the
        // rows below.
        const HazardRule rule = hazard_rule(spec, fit.effectStatus, e);
        for (std::int32_t j = effect.firstColumn; j < effect.firstColumn + effect.columnCount; ++j) {
            std::memset(row->rowText + row->parameterWidth, ' ',
                        static_cast<std::size_t>(row->rowTextWidth - row->parameterWidth));
            // class_values counts columns from the start of the effect, while the statistics and
            // labels use j, the index over the whole model.
            class_values(spec, effect, j - effect.firstColumn, row);
            // A false result is remembered for the return value, and the row is still added.
            if (!estimate_statistics(ctx, fit, cov, robust != 0, j, effect.firstColumn, effect.columnCount, rule, z, row)) noRatio = 1;
            if (ctx->design.parameterLabelWidth != 0 && ctx->design.parameterLabels != nullptr) {
                // A BY group whose CLASS levels are fewer has labels of its own.
                const ParameterName* labels =
                    ctx->design.groupParameterLabels != nullptr ? ctx->design.groupParameterLabels : ctx->design.parameterLabels;
                const ParameterName& l = labels[j];
                std::memset(row->labelText, ' ', 256);
                std::memcpy(row->labelText, l.text, static_cast<std::size_t>(std::min<std::int64_t>(l.length, 256)));
            }
            add_table_row(ctx->report.parameterEstimatesTable);
        }
    }
    // The offset is not among the parameters, so its row is added after the last effect and before
    // the table is finished.
    if (ctx->model.offsetPresent) offset_row(ctx, row);
    finish_table(ctx, ctx->report.parameterEstimatesTable);
    return noRatio;
}

}  // namespace tavro
