// ParameterEstimates: the Parameter column, one column per CLASS-value
// position, the statistics and the optional limit and label columns, all
// bound to the shared estimate row.
#include <algorithm>
#include <cstring>

#include "tables/table_definition.h"
#include "report/tables.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// A negative length marks null-terminated text, which is measured here; null text counts as 0
// whatever length says.
std::int32_t length_of(const char* text, std::int32_t length) {
    if (text == nullptr) return 0;
    return length >= 0 ? length : static_cast<std::int32_t>(std::strlen(text));
}

}  // namespace

// The Parameter and ClassVal columns are windows on one character buffer: the name takes the first
// w characters, and each position that has a width takes the next widths[j]. The widths must be
// settled over all effects before the buffer is chosen and a column bound. With w = 6 and widths
// 3, 0, 4 the buffer has 13 characters, ClassVal0 starts at 6 and ClassVal2 at 9.
void tvgpr2(ProcContext* ctx, const ModelShape& model) {
    EstimateRow* row = ctx->report.estimateRow;

    // Positions: constructed components, then CLASS variables.
    std::int32_t v = 0;
    // Nested widths do not count towards v, though they are folded into the positions below.
    for (const EffectShape& e : model.effects)
        v = std::max(v, static_cast<std::int32_t>(e.constructedWidths.size() + e.classWidths.size()));

    // Parameter width, and the label width with the offset variable.
    std::int32_t w = 0;
    for (const EffectShape& e : model.effects) w = std::max(w, static_cast<std::int32_t>(e.name.size()));
    std::int32_t labelWidth = ctx->design.parameterLabelWidth;
    if (model.offset != nullptr) {
        // The offset variable's name is cut at effectNameLimit: a name of 40 under a limit of 20
        // asks for 20 characters.
        w = std::max(w, std::min<std::int32_t>(model.offset->nameLength, model.effectNameLimit));
        labelWidth = std::max(labelWidth, length_of(model.offset->label, model.offset->labelLength));
    }

    // CLASS-value widths by position, in component order.
    std::int32_t* widths = nullptr;
    std::int32_t sum = 0;
    if (v >= 1) {
        widths = pool_new<std::int32_t>(ctx->host.procPool, v);
        for (const EffectShape& e : model.effects) {
            std::int32_t j = 0;
            auto take = [&](std::int32_t width) {
                // The array has v entries, so a width at position v or later is dropped; j still
                // advances, which keeps the order of positions.
                if (j < v) widths[j] = std::max(widths[j], width);
                ++j;
            };
            for (std::int32_t width : e.constructedWidths) take(width);
            for (std::int32_t width : e.classWidths) take(width);
            for (std::int32_t width : e.nestedWidths) take(width);
        }
        for (std::int32_t j = 0; j < v; ++j) sum += widths[j];
    }

    row->rowTextWidth = w + sum;
    // Up to 256 characters the row's own effectText serves; a wider row gets its buffer from the
    // procedure's pool. The columns are bound through rowText, so they need not know which was
    // taken.
    row->rowText = w + sum <= 256 ? row->effectText : pool_new<char>(ctx->host.procPool, w + sum);
    row->parameterWidth = w;
    row->classValueColumns = v;
    row->classValueWidths = widths;

    OutputObject* o = create_data_object(ctx->report.outputManager, &ctx->report.parameterEstimatesTable,
                                         literal_text("ParameterEstimates"), label_text(msg::label::kParameterEstimatesTitle));
    add_column(o, text_column("Parameter", w, row->rowText));
    std::int32_t offset = w;
    for (std::int32_t j = 0; j < v; ++j) {
        // A position without width gets no column, but the later names keep their position number,
        // so the ClassVal numbers can have gaps.
        if (widths[j] < 1) continue;
        ColumnSpec c;
        c.type = kColumnText;
        c.name = kvttxts("ClassVal%i", -1, {MsgArg(j)});
        c.width = widths[j];
        c.storage = row->rowText + offset;
        c.generic = literal_text("GenericClassValue");
        add_column(o, c);
        offset += widths[j];
    }
    add_column(o, number_column("DF", &row->df));
    add_column(o, number_column("Estimate", &row->estimate));
    add_column(o, number_column("StdErr", &row->stdErr));
    if (ctx->options.covarianceOptions > CovarianceOptions::ModelBased && !ctx->model.competingRisks)
        add_column(o, number_column("StdErrRatio", &row->stdErrRatio, label_text(msg::label::kStdErrRatio)));
    add_column(o, number_column("ChiSq", &row->chiSquare));
    add_column(o, number_column("ProbChiSq", &row->pValue));
    add_column(o, number_column("HazardRatio", &row->hazardRatio));
    // An alpha of 0.05 gives 95, the level shown in the labels of both the Wald and the profile
    // limits.
    const double level = (1.0 - ctx->model.modelAlpha) * 100.0;
    if (has_any(ctx->model.riskLimits, RiskLimits::Wald)) {
        add_column(o, number_column("HRLowerCL", &row->hrLowerWald, kvtmsgs(msg::kHazardRatioLowerLabel, {MsgArg(level)})));
        add_column(o, number_column("HRUpperCL", &row->hrUpperWald, kvtmsgs(msg::kHazardRatioUpperLabel, {MsgArg(level)})));
    }
    if (has_any(ctx->model.riskLimits, RiskLimits::Profile)) {
        add_column(o, number_column("HRLowerPLCL", &row->hrLowerPL, kvtmsgs(msg::kHazardRatioPlLowerLabel, {MsgArg(level)})));
        add_column(o, number_column("HRUpperPLCL", &row->hrUpperPL, kvtmsgs(msg::kHazardRatioPlUpperLabel, {MsgArg(level)})));
    }
    // The label text holds 256 characters; a wider column would read past it.
    if (labelWidth > 0) add_column(o, text_column("Label", std::min(labelWidth, 256), row->labelText));
    end_columns(o);
}

}  // namespace tavro
