// ModelInfo (with its text widths worked out from what its rows will show),
// NObs, SimpleStatistics and ConvergenceStatus.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tables/table_definition.h"
#include "report/tables.h"
#include "host/services.h"

namespace tavro {

namespace {

// The text buffers that ModelInfo binds hold 256 characters.
constexpr std::int32_t kTextCapacity = 256;

// The length of a catalogue text of the procedure's set.
std::int32_t wkread(Message text) {
    // The text itself is dropped and the returned length kept, so the column widths follow the
    // wording of the catalogue.
    char buffer[kTextCapacity];
    return xpmstr(buffer, kTextCapacity, text);
}

// Gives 0 for a missing variable, which leaves a running maximum unchanged.
std::int32_t name_length(const VariableDescriptor* v) { return v != nullptr ? v->nameLength : 0; }

std::int32_t label_length(const VariableDescriptor* v) {
    if (v == nullptr || v->label == nullptr) return 0;
    // Reads a negative stored length as "count it", as variable_row does; if the two differed, the
    // column could be narrower than the label printed in it.
    return v->labelLength >= 0 ? v->labelLength : static_cast<std::int32_t>(std::strlen(v->label));
}

// The widest line of the censoring values laid out as "%-8g" texts, two
// characters apart, a new line starting where a value would pass 256
// characters; a closed line counts with its trailing separator.
std::int32_t censoring_value_width(const double* values, std::int32_t count) {
    // With 26 values of 8 characters each, the first 25 take 248. The 26th would reach 258, so the
    // line is closed at 248 + 2 = 250 and a new one starts at 8; the result is 250.
    std::int32_t longest = 0, line = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        char text[64];
        const std::int32_t n = std::snprintf(text, sizeof text, "%-8g", values[i]);
        if (line > 0 && line + 2 + n > kTextCapacity) {
            longest = std::max(longest, line + 2);
            line = 0;
        }
        line += (line > 0 ? 2 : 0) + n;
    }
    return std::max(longest, line);
}

}  // namespace

// Defines ModelInfo before any row is known. d, v and l are the widths needed for the description,
// the value and the label, and each block below raises them for rows that model_rows adds under a
// like condition. A new kind of row needs its texts covered here too, or they can be cut to the
// column width.
void tvgpr8(ProcContext* ctx, const ModelShape& model, OutputObject* manager, OutputObject** slot, char* description,
            char* value, char* label) {
    // The floors of 20 here and 8 below hold whatever the texts are. Short fixed values such as
    // "Cox" and "ARMS" fit in 8 and so need no code of their own.
    std::int32_t d = std::max({20, wkread(msg::kDataSetText), wkread(msg::kDependentText)});
    std::int32_t v = std::max({8, ctx->options.inputDataName != nullptr ? static_cast<std::int32_t>(std::strlen(ctx->options.inputDataName)) : 0,
                               name_length(model.time)});
    std::int32_t l = label_length(model.time);
    // Widens the value for a variable's name and the label for its label. It accepts null, since
    // both helpers then return 0.
    auto cover = [&](const VariableDescriptor* var) {
        v = std::max(v, name_length(var));
        l = std::max(l, label_length(var));
    };
    // time2 is looked at for the two response forms that print a second variable, and the entry
    // time description is needed for one of them.
    if (ctx->model.responseForm == ResponseForm::CountingProcess || ctx->model.responseForm == ResponseForm::EntryTime) {
        cover(model.time2);
        if (ctx->model.responseForm == ResponseForm::EntryTime) d = std::max(d, wkread(msg::kEntryTimeText));
    }
    if (model.censor != nullptr) {
        cover(model.censor);
        d = std::max({d, wkread(msg::kCensorText), wkread(msg::kCensorValuesText)});
        // Under EVENTCODE= the rows name the event status, the event of
        // interest and the censoring codes instead.
        if (ctx->model.competingRisks)
            d = std::max({d, wkread(msg::kEventStatusText), wkread(msg::kEventCodeText), wkread(msg::kCensorCodeText),
                          wkread(msg::kCensorCodesText)});
        v = std::max(v, censoring_value_width(ctx->model.censoringValues, ctx->model.censoringValueCount));
    }
    if (model.freq != nullptr) {
        cover(model.freq);
        d = std::max(d, wkread(msg::kFreqText));
    }
    if (model.weight != nullptr) {
        cover(model.weight);
        d = std::max(d, wkread(msg::kWeightText));
    }
    if (model.offset != nullptr) {
        cover(model.offset);
        d = std::max(d, wkread(msg::kOffsetText));
    }
    if (ctx->requests.bayes != nullptr) {
        // The values the rows show: "Cubic Splines" (13 characters),
        // "Piecewise Exponential" (21), and "Metropolis" (10) for the
        // random-walk sampler, which also samples frailty and spline models.
        d = std::max(d, wkread(msg::kBaselineText));
        // "Cox" fits the floor of 8, so the last branch widens the description for the ties row
        // and leaves v alone.
        if (model.splineBaseline) v = std::max(v, 13);
        else if (model.piecewiseBaseline) v = std::max(v, 21);
        else d = std::max(d, wkread(msg::kTiesText));
        d = std::max(d, wkread(msg::kSamplingText));
        if (model.randomWalkSampling || ctx->requests.frailty != nullptr || model.splineBaseline) v = std::max(v, 10);
        d = std::max({d, wkread(msg::kBurnInText), wkread(msg::kSampleSizeText), wkread(msg::kThinningText)});
    } else if (!ctx->model.competingRisks) {
        d = std::max(d, wkread(msg::kTiesText));
    }
    if (ctx->model.firth) {
        d = std::max(d, wkread(msg::kPenaltyText));
        v = std::max(v, wkread(msg::kFirthText));
    }
    // The module's widths are taken as given here and are limited to the buffer size when the
    // columns are made.
    if (model.auxiliaryResult) {
        d = std::max(d, wkread(msg::kAuxiliaryAnalysisText));
        l = std::max(l, model.auxiliaryLabelWidth);
        v = std::max(v, model.auxiliaryValueWidth);
    }
    if (ctx->requests.frailty != nullptr) {
        d = std::max(d, wkread(msg::kRandomEffectText));
        // 5 and 9 are the lengths of "GAMMA" and "LOGNORMAL", the two values that the random
        // effect row can show.
        v = std::max(v, model.frailtyDistribution == FrailtyDistribution::Gamma ? 5 : 9);
    }

    OutputObject* o =
        create_data_object(manager, slot, literal_text("ModelInfo"), label_text(msg::label::kModelInformationTitle));
    // The description column stops at 32 characters, however long the catalogue text is.
    add_column(o, text_column("Description", std::min(d, 32), description));
    // The value and label texts hold 256 characters: the wrapped censoring
    // values can ask for 258, which the column does not read beyond.
    add_column(o, text_column("cValue", std::min(v, kTextCapacity), value));
    // One numeric column per censoring value, bound to the slots that censoring_value_rows fills.
    // Three values give nValue, nValue2 and nValue3 on rowValues[0], [1] and [2]. The first has no
    // number in its name, so the loop starts at 2.
    if (ctx->model.censoringValueCount >= 1) {
        ColumnSpec n = number_column("nValue", &ctx->report.rowValues[0]);
        n.attr270 = 99;
        add_column(o, n);
        for (std::int32_t i = 2; i <= ctx->model.censoringValueCount; ++i) {
            ColumnSpec c = number_column("", &ctx->report.rowValues[i - 1]);
            c.name = kvttxts("nValue%i", -1, {MsgArg(i)});
            c.attr270 = 99;
            add_column(o, c);
        }
    }
    // When no variable has a label and the auxiliary module adds no width, the table has no Label
    // column.
    if (l > 0) add_column(o, text_column("Label", std::min(l, kTextCapacity), label));
    end_columns(o);
    // Kept for PrintModelInfo, which passes them to the template: a width of at most 20 and the
    // full width needed. A value width of 45 gives 20 and 45.
    ctx->report.modelInfoValueWidth = std::min(v, 20);
    ctx->report.modelInfoValueWidthMax = v;
    ctx->report.modelInfoLabelWidth = std::min(l, 20);
    ctx->report.modelInfoLabelWidthMax = l;
}

// The columns hold the addresses of four consecutive slots, so the array must outlive the table's
// rows, and whoever fills it must keep this order.
void tvgpr8b(OutputObject* manager, OutputObject** slot, double* rowValues) {
    OutputObject* o = create_data_object(manager, slot, literal_text("NObs"), label_text(msg::label::kObservationCountsTitle));
    add_column(o, number_column("NObsRead", &rowValues[0]));
    add_column(o, number_column("NObsUsed", &rowValues[1]));
    add_column(o, number_column("SumFreqsRead", &rowValues[2]));
    add_column(o, number_column("SumFreqsUsed", &rowValues[3]));
    end_columns(o);
}

// Slot 0 is kept for the stratum even when there are no strata and its column is left out, so N to
// Maximum stay at slots 1 to 5. A label width of 0 leaves out the Label column.
void tvgpr7(OutputObject* manager, OutputObject** slot, std::int32_t strataCount, double* rowValues, char* nameText,
            std::int32_t nameWidth, char* labelText, std::int32_t labelWidth) {
    OutputObject* o = create_data_object(manager, slot, literal_text("SimpleStatistics"),
                                         label_text(msg::label::kSimpleStatisticsTitle));
    if (strataCount > 0) add_column(o, number_column("Stratum", &rowValues[0], label_text(msg::label::kStratum)));
    add_column(o, text_column("Variable", nameWidth, nameText, label_text(msg::label::kVariable)));
    add_column(o, number_column("N", &rowValues[1], label_text(msg::label::kN)));
    add_column(o, number_column("Mean", &rowValues[2], label_text(msg::label::kMean)));
    add_column(o, number_column("StdDev", &rowValues[3], label_text(msg::label::kStandardDeviation)));
    add_column(o, number_column("Minimum", &rowValues[4], label_text(msg::label::kMinimum)));
    add_column(o, number_column("Maximum", &rowValues[5], label_text(msg::label::kMaximum)));
    if (labelWidth > 0) add_column(o, text_column("Label", labelWidth, labelText, label_text(msg::label::kLabel)));
    end_columns(o);
}

// The reason and the status are bound by address, so both must stay valid while rows are added,
// and reasonText must provide the 200 characters of its column. The handle reaches *slot after the
// columns are complete.
void tvgpr9(OutputObject* manager, OutputObject** slot, char* reasonText, std::int32_t* status) {
    OutputObject* o = create_data_object(manager, nullptr, literal_text("ConvergenceStatus"),
                                         label_text(msg::label::kConvergenceStatusTitle));
    add_column(o, text_column("Reason", 200, reasonText));
    add_column(o, integer_column("Status", status, false));
    end_columns(o);
    *slot = o;
}

}  // namespace tavro
