// ModelInfo and NObs: what the step analyses and how many observations the
// BY group read and used.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/bayes_model.h"
#include "common/bridges.h"
#include "common/model_spec.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "report/summaries.h"
#include "tables/table_printing.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "util/strings.h"

namespace tavro {

namespace {

// Size of the value and label buffers and of the local buffers for catalogue texts.
constexpr std::int32_t kTextCapacity = 256;
constexpr std::int32_t kCensorPieceWidth = 8;  // "%-8g" into an 8-character field
constexpr std::uint16_t kTitleStyle = 442;

// The labels of the NObs table's rows.
constexpr Message kNObsLabels[] = {msg::label::kNObsReadLabel, msg::label::kNObsUsedLabel,
                                   msg::label::kSumFreqsReadLabel, msg::label::kSumFreqsUsedLabel};

// The length is cut to the field width while still 64 bits wide, so the narrowing cast cannot wrap
// on a long text.
void set_text(char* field, std::int32_t width, const char* text, std::int64_t length) {
    wzstmov(text, static_cast<std::int32_t>(std::min<std::int64_t>(length, width)), field, width);
}

// The catalogue text is fetched into a local buffer first, because shortText has a width of its
// own; set_text then cuts the text to that width.
void set_description(ProcContext* ctx, Message description) {
    char text[kTextCapacity];
    const std::int32_t n = xpmstr(text, kTextCapacity, description);
    set_text(ctx->report.shortText, sizeof ctx->report.shortText, text, n);
}

// A null text counts as length 0, so a missing data set name does not reach strlen.
void set_value(ProcContext* ctx, const char* text) {
    set_text(ctx->report.textBuffer, kTextCapacity, text, text != nullptr ? static_cast<std::int64_t>(std::strlen(text)) : 0);
}

// The label buffer keeps its content from row to row, so a row that should show no label after a
// variable's row needs this call first.
void clear_label(ProcContext* ctx) { std::fill_n(ctx->report.labelBuffer, kTextCapacity, ' '); }

// The row is taken from the shared report buffers as they stand now, so the description, value and
// label must be set before this call.
void add_row(ProcContext* ctx) { add_table_row(ctx->report.modelInfoTable); }

// A variable's row: the description, its name and its label.
void variable_row(ProcContext* ctx, Message description, const VariableDescriptor* v) {
    set_description(ctx, description);
    // A missing descriptor still gives a row, with its description and an empty name and label.
    if (v == nullptr) {
        set_value(ctx, "");
        clear_label(ctx);
    } else {
        set_text(ctx->report.textBuffer, kTextCapacity, v->name, v->nameLength);
        // A negative labelLength means that the length is not stored and must be counted up to the
        // terminating null. label_length, which sizes the column, follows the same rule.
        const std::int64_t labelLength =
            v->label == nullptr ? 0 : (v->labelLength >= 0 ? v->labelLength : static_cast<std::int64_t>(std::strlen(v->label)));
        set_text(ctx->report.labelBuffer, kTextCapacity, v->label, labelLength);
    }
    add_row(ctx);
}

// Gives null when there is no response array, which variable_row turns into a row with an empty
// name.
const VariableDescriptor* response(const ProcContext* ctx, std::int32_t k) {
    const ClassVarRecord* r = ctx->levelBlock.responseVariables;
    return r != nullptr ? r[k].variable : nullptr;
}

// Where the response has two variables, entry 1 is printed before entry 0. The counting process
// form describes both as dependent, while the entry time form gives entry 1 its own description.
void response_rows(ProcContext* ctx) {
    switch (ctx->model.responseForm) {
    case ResponseForm::Time: variable_row(ctx, msg::kDependentText, response(ctx, 0)); break;
    case ResponseForm::CountingProcess:
        variable_row(ctx, msg::kDependentText, response(ctx, 1));
        variable_row(ctx, msg::kDependentText, response(ctx, 0));
        break;
    case ResponseForm::EntryTime:
        variable_row(ctx, msg::kEntryTimeText, response(ctx, 1));
        variable_row(ctx, msg::kDependentText, response(ctx, 0));
        break;
    }
}

// "%-g" texts of the values, one blank apart, within the value text.
void general_list(ProcContext* ctx, const double* values, std::int32_t count) {
    // The pieces are copied without padding, so the blanks between and after them come from this
    // fill.
    std::fill_n(ctx->report.textBuffer, kTextCapacity, ' ');
    std::int32_t at = 0;
    for (std::int32_t i = 0; i < count && at < kTextCapacity; ++i) {
        char piece[64];
        // Values 0, 2 and 10 start at positions 0, 2 and 4 and read "0 2 10". A piece that reaches
        // the end of the buffer is cut there; the position then passes the capacity and ends the
        // loop.
        const std::int32_t n = std::snprintf(piece, sizeof piece, "%-g", values[i]);
        std::memcpy(ctx->report.textBuffer + at, piece, static_cast<std::size_t>(std::min(n, kTextCapacity - at)));
        at += n + 1;
    }
}

// The censoring values as "%-8g" fields two blanks apart; a value that
// would pass the 256 characters starts a new row with a blank description.
void censoring_value_rows(ProcContext* ctx) {
    const std::int32_t count = ctx->model.censoringValueCount;
    // The nValue columns of ModelInfo are bound to rowValues, so the rows added below carry the
    // censoring values as numbers too. The fill at the end of the function sets them back to
    // missing, or the later rows of the table would repeat them.
    std::copy_n(ctx->model.censoringValues, count, ctx->report.rowValues);
    set_description(ctx, msg::kCensorValuesText);
    std::fill_n(ctx->report.textBuffer, kTextCapacity, ' ');
    clear_label(ctx);
    std::int32_t at = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        // After k values the line holds 10k - 2 characters. 25 values take 248, and the 26th would
        // need 248 + 2 + 8 = 258, so it opens a new row at position 0.
        if (at > 0 && at + 2 + kCensorPieceWidth > kTextCapacity) {
            add_row(ctx);
            std::fill_n(ctx->report.shortText, sizeof ctx->report.shortText, ' ');
            std::fill_n(ctx->report.textBuffer, kTextCapacity, ' ');
            at = 0;
        }
        if (at > 0) at += 2;
        char piece[32];
        const std::int32_t n = std::snprintf(piece, sizeof piece, "%-8g", ctx->model.censoringValues[i]);
        std::memcpy(ctx->report.textBuffer + at, piece, static_cast<std::size_t>(std::min(n, kCensorPieceWidth)));
        at += kCensorPieceWidth;
    }
    // Adds the row still being filled. The caller checks that there is at least one value, as a
    // count of 0 would print an empty row here.
    add_row(ctx);
    std::fill_n(ctx->report.rowValues, count, missing_value());
}

// Two layouts share the variable's row. Without competing risks it is followed by the censoring
// values in fixed fields; with them it is followed by the event code and then the censoring codes
// as plain lists.
void censoring_rows(ProcContext* ctx) {
    if (!ctx->model.censorGiven) return;
    const bool competing = ctx->model.competingRisks;
    const ClassVarRecord* censor = ctx->levelBlock.censorVariable;
    variable_row(ctx, competing ? msg::kEventStatusText : msg::kCensorText, censor != nullptr ? censor->variable : nullptr);
    if (!competing) {
        if (ctx->model.censoringValueCount > 0) censoring_value_rows(ctx);
        return;
    }
    set_description(ctx, msg::kEventCodeText);
    general_list(ctx, &ctx->model.eventCode, 1);
    add_row(ctx);
    if (ctx->model.censoringValueCount > 0) {
        set_description(ctx, ctx->model.censoringValueCount == 1 ? msg::kCensorCodeText : msg::kCensorCodesText);
        // This list goes into the value text alone. rowValues is left untouched, so the nValue
        // columns stay missing in the competing risks layout.
        general_list(ctx, ctx->model.censoringValues, ctx->model.censoringValueCount);
        add_row(ctx);
    }
}

// Does not touch the label buffer: the label of the last variable row would show again unless
// clear_label has run since.
void text_row(ProcContext* ctx, Message description, const char* value) {
    set_description(ctx, description);
    set_value(ctx, value);
    add_row(ctx);
}

// The number is left-justified in 15 characters, so 2000 becomes "2000" followed by 11 blanks.
void count_row(ProcContext* ctx, Message description, std::int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%-15lld", static_cast<long long>(value));
    text_row(ctx, description, text);
}

// Shows the baseline, the sampler and the sampling counts. The ties row belongs to the last branch
// alone, since the piecewise and spline baselines print none.
void bayes_rows(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    const BayesModel model = bayes_model(ctx);
    if (model == BayesModel::Piecewise) {
        text_row(ctx, msg::kBaselineText, "Piecewise Exponential");
    } else if (model == BayesModel::Spline) {
        // This description is a literal and not a catalogue message, so it bypasses
        // set_description; 15 is the length of "Baseline Hazard".
        set_text(ctx->report.shortText, sizeof ctx->report.shortText, "Baseline Hazard", 15);
        set_value(ctx, "Cubic Splines");
        add_row(ctx);
    } else {
        text_row(ctx, msg::kBaselineText, "Cox");
        text_row(ctx, msg::kTiesText, ties_name(ctx->model.ties));
    }
    // Frailty and spline models show Metropolis whatever sampler was requested;
    // random_walk_sampler decides for the others.
    const bool metropolis = model == BayesModel::Frailty || model == BayesModel::Spline || random_walk_sampler(*b);
    text_row(ctx, msg::kSamplingText, metropolis ? "Metropolis" : "ARMS");
    count_row(ctx, msg::kBurnInText, b->burnIn);
    count_row(ctx, msg::kSampleSizeText, b->sampleCount);
    count_row(ctx, msg::kThinningText, b->thin);
}

// The auxiliary module's line, when it gave one and a ROC method is set:
// its value (at most 32 characters) and its label at the widths it gave.
void auxiliary_row(ProcContext* ctx) {
    const AuxiliaryBridge* aux = ctx->host.auxiliaryBridge;
    if (aux == nullptr || aux->modelInfoLine == nullptr || aux->options == nullptr) return;
    if (aux->options->rocMethod < 1 || aux->options->rocMethod > 4) return;
    const ModelInfoLine* line = aux->modelInfoLine;
    // Limits a width given by the module to the range from 0 to the size of the source field, so
    // that set_text does not read past value or label.
    const auto width = [](std::int32_t w, std::size_t capacity) {
        return std::clamp<std::int32_t>(w, 0, static_cast<std::int32_t>(capacity));
    };
    set_description(ctx, msg::kAuxiliaryAnalysisText);
    set_text(ctx->report.textBuffer, kTextCapacity, line->value, width(line->valueWidth, sizeof line->value));
    set_text(ctx->report.labelBuffer, kTextCapacity, line->label, width(line->labelWidth, sizeof line->label));
    add_row(ctx);
    // The random effect row may follow and has no label, so the module's label must not stay in
    // the buffer.
    clear_label(ctx);
}

// Adds the rows of ModelInfo in their printed order. The conditions here must stay in step with
// those in tvgpr8, which sizes the columns before any row exists.
void model_rows(ProcContext* ctx) {
    set_description(ctx, msg::kDataSetText);
    set_value(ctx, ctx->options.inputDataName);
    clear_label(ctx);
    add_row(ctx);
    response_rows(ctx);
    censoring_rows(ctx);
    if (ctx->model.offsetPresent) {
        const ClassVarRecord* offset = ctx->levelBlock.offsetVariable;
        variable_row(ctx, msg::kOffsetText, offset != nullptr ? offset->variable : nullptr);
    }
    if (ctx->requests.freqPresent) variable_row(ctx, msg::kFreqText, ctx->requests.freqDescriptor);
    if (ctx->requests.weightPresent) variable_row(ctx, msg::kWeightText, ctx->requests.weightDescriptor);
    // The variable rows end here. The rows below set no label, apart from the auxiliary row, which
    // clears its own afterwards.
    clear_label(ctx);
    if (ctx->requests.bayes != nullptr) bayes_rows(ctx);
    else if (!ctx->model.competingRisks) text_row(ctx, msg::kTiesText, ties_name(ctx->model.ties));
    if (ctx->model.firth) {
        char text[kTextCapacity];
        const std::int32_t n = xpmstr(text, kTextCapacity, msg::kFirthText);
        set_description(ctx, msg::kPenaltyText);
        set_text(ctx->report.textBuffer, kTextCapacity, text, n);
        add_row(ctx);
    }
    auxiliary_row(ctx);
    if (ctx->requests.frailty != nullptr)
        text_row(ctx, msg::kRandomEffectText, ctx->requests.frailty->distribution == FrailtyDistribution::Gamma ? "GAMMA" : "LOGNORMAL");
}

// The used counts are summed over the list of strata, so an empty list gives 0, while the read
// counts are taken as already totalled in ctx->data.
void observation_counts(ProcContext* ctx) {
    double used = 0.0, frequencies = 0.0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        used += static_cast<double>(s->observationsUsed);
        frequencies += s->frequencyTotal;
    }
    double* row = ctx->report.rowValues;
    // The order read, used, frequencies read, frequencies used matches the columns made in
    // tvgpr8b. rowValues also serves the nValue columns of ModelInfo, so it is filled here after
    // that table has been finished.
    row[0] = ctx->data.observationsRead;
    row[1] = used;
    row[2] = ctx->data.frequenciesRead;
    row[3] = frequencies;
    // The template variables point into these arrays, which therefore live until finish_table has
    // run.
    char labels[4][kTextCapacity];
    std::int64_t lengths[4];
    for (std::int32_t i = 0; i < 4; ++i) lengths[i] = xpmstr(labels[i], kTextCapacity, kNObsLabels[i]);
    begin_table(ctx, ctx->report.nobsTable, "Stat.Tavro.NObs",
                {{"PFreq", nullptr, 0, ctx->requests.freqPresent},
                 {"NObsReadText", labels[0], lengths[0]},
                 {"NObsUsedText", labels[1], lengths[1]},
                 {"SumFreqsReadText", labels[2], lengths[2]},
                 {"SumFreqsUsedText", labels[3], lengths[3]}});
    add_table_row(ctx->report.nobsTable);
    finish_table(ctx, ctx->report.nobsTable);
}

}  // namespace

// Prints into tables that must exist already: tvgpr8 defines ModelInfo and leaves its widths in
// ctx->report, and tvgpr8b defines NObs. The title is set here unless BAYES is in effect.
void PrintModelInfo(ProcContext* ctx) {
    if (ctx->requests.bayes == nullptr) {
        OutputAttr title[] = {int_item(kTitleStyle, 2)};
        output_call(ctx->report.outputManager, out::kTitle, title);
    }
    // The rows before the censoring values, such as the data set name, must show missing numbers,
    // so the slots are reset before the first row is added.
    std::fill_n(ctx->report.rowValues, ctx->model.censoringValueCount, missing_value());
    begin_table(ctx, ctx->report.modelInfoTable, "Stat.Tavro.ModelInfo",
                {{"valwidth", nullptr, 0, ctx->report.modelInfoValueWidth},
                 {"labwidth", nullptr, 0, ctx->report.modelInfoLabelWidth},
                 {"valwidth_max", nullptr, 0, ctx->report.modelInfoValueWidthMax},
                 {"labwidth_max", nullptr, 0, ctx->report.modelInfoLabelWidthMax}});
    model_rows(ctx);
    finish_table(ctx, ctx->report.modelInfoTable);
    observation_counts(ctx);
}

}  // namespace tavro
