// SimpleStatistics and ClassLevelFreq: the SIMPLE option's tables.
#include <algorithm>
#include <cstring>

#include "common/model_spec.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/risk_rows.h"
#include "report/summaries.h"
#include "tables/table_printing.h"
#include "host/messages.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// Prints the statistics of the continuous effects and the frequencies of the CLASS levels, as one
// table for the BY group or one per stratum. tvgsim chooses the tables and print_by_stratum drives
// them, calling the row function it is given between begin_table and finish_table. With strata,
// each block of the summary file is first read into the arrays of ctx->data, from which the row
// functions then take their values. Those arrays and ctx->report.rowValues are shared, so a
// stratum's rows must be written before the next block is read.
constexpr std::uint16_t kTitleRule = 580;

void copy_name(char* field, std::int32_t width, std::int32_t capacity, const ParameterName* name) {
    // The column's width may exceed the buffer: a width of 40 with a capacity of 32 writes 32
    // characters.
    const std::int32_t w = std::min(width, capacity);
    if (name == nullptr || name->text == nullptr) {
        std::fill_n(field, w, ' ');
        return;
    }
    wzstmov(name->text, static_cast<std::int32_t>(name->length), field, w);
}

void statistics_rows(ProcContext* ctx, const StratumRecord* stratum) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    double* row = ctx->report.rowValues;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        // Only effects with exactly one continuous variable and a column of their own get a row,
        // so firstColumn below is a usable index.
        if (!single_continuous_effect(spec->effects[e])) continue;
        const std::int32_t j = spec->effects[e].firstColumn;
        // sizeof gives the capacity only as long as shortText is an array member; with a pointer
        // it would give the pointer's size.
        copy_name(ctx->report.shortText, ctx->design.parameterNameWidth, sizeof ctx->report.shortText, &ctx->design.groupParameterNames[j]);
        if (ctx->design.parameterLabelWidth > 0 && ctx->design.groupParameterLabels != nullptr)
            copy_name(ctx->report.textBuffer, ctx->design.parameterLabelWidth, sizeof ctx->report.textBuffer, &ctx->design.groupParameterLabels[j]);
        // Entry 0 is left alone because print_by_stratum keeps the stratum number there.
        row[1] = stratum->frequencyTotal;
        // The mean comes from the stratum's record, while the other statistics come from arrays
        // that read_stratum_block overwrites for each stratum.
        row[2] = stratum->means[j];
        row[3] = ctx->data.stdDevs[j];
        row[4] = ctx->data.minima[j];
        row[5] = ctx->data.maxima[j];
        add_table_row(ctx->report.simpleStatisticsTable);
    }
}

void frequency_rows(ProcContext* ctx, const StratumRecord*) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    ClassLevelRecord* rec = ctx->design.classLevels;
    // The frequencies and weights of all CLASS variables lie end to end, and first is where the
    // current variable's levels begin. With 3 and 2 levels, the second variable starts at 3 and
    // uses entries 3 and 4.
    std::int64_t first = 0;
    for (std::int32_t k = 0; k < spec->classVarCount; ++k) {
        const ClassVarRecord& v = spec->classVars[k];
        wzstmov(v.variable->name, v.variable->nameLength, rec->nameText, rec->nameWidth);
        // The flag is '1' only on the first row of the second and later variables, so it marks the
        // change from one variable to the next.
        rec->firstRow = k == 0 ? '0' : '1';
        for (std::int32_t l = 0; l < v.levelCount; ++l) {
            wzstmov(v.levels[l], v.levelNameWidth, rec->valueText, rec->valueWidth);
            ctx->report.rowValues[1] = ctx->data.levelFrequencies[first + l];
            ctx->report.rowValues[2] = ctx->data.levelWeights[first + l];
            add_table_row(rec->freqTable);
            // The name is blanked after the first level so that it shows once per variable.
            std::fill_n(rec->nameText, rec->nameWidth, ' ');
            rec->firstRow = '0';
        }
        first += v.levelCount;
    }
}

// Reads a stratum's block of the summary file into the statistics arrays.
void read_stratum_block(ProcContext* ctx) {
    // The reads are sequential, so their order and sizes must match how the block was written:
    // maxima come before minima, and 3 parameters take 24 bytes per array. The level arrays are
    // read only when there are CLASS variables.
    SeqFile* file = ctx->data.utilityFiles[kSummaryFileSlot];
    const std::int64_t p = ctx->design.parameterCount;
    xcread(file, ctx->data.stdDevs, 8 * p);
    xcread(file, ctx->data.maxima, 8 * p);
    xcread(file, ctx->data.minima, 8 * p);
    if (ctx->levelBlock.modelSpec->classVarCount > 0) {
        xcread(file, ctx->data.levelFrequencies, 8 * static_cast<std::int64_t>(ctx->data.classLevelTotal));
        xcread(file, ctx->data.levelWeights, 8 * static_cast<std::int64_t>(ctx->data.classLevelTotal));
    }
}

void stratum_title(ProcContext* ctx) {
    OutputObject* title = nullptr;
    OutputAttr items[] = {counted_text_item(out::kDomain, "template"), counted_text_item(out::kObjectClass, "title"),
                          object_cell_item(out::kResultCell, &title), int_item(out::kPlacement, -1),
                          int_item(kTitleRule, '-')};
    output_call(ctx->report.outputManager, out::kCreateChild, items);
}

using RowsFn = void (*)(ProcContext*, const StratumRecord*);

// One table for the BY group, or one per stratum that is not skipped, its
// Stratum column counting every stratum of the list.
void print_by_stratum(ProcContext* ctx, OutputObject* data, const char* templatePath, RowsFn rows) {
    // Without STRATA variables the first stratum record stands for the whole group, and the arrays
    // are used as they are in memory, with no read from the file.
    if (ctx->requests.strataVariableCount == 0) {
        char text[256];
        const std::int32_t n = xpmstr(text, sizeof text, msg::kAllObservationsText);
        // At least one character is requested, even when the message text is empty.
        char* id = pool_new<char>(ctx->host.auxPool, std::max(n, 1));
        std::memcpy(id, text, static_cast<std::size_t>(n));
        begin_table(ctx, data, templatePath, {{"StratumID", id, n}});
        rows(ctx, ctx->data.strata);
        finish_table(ctx, data);
        vmfree_handler(ctx->host.auxPool, id, -1, 4);
        return;
    }
    // Besides the codes, n variables need n one-character signs and n - 1 gaps of two blanks,
    // which is 3n - 2: 4 for two variables. The gap matches the separator of 2 passed to
    // write_stratum_id.
    std::int32_t width = ctx->requests.strataCodeWidth + 3 * ctx->requests.strataVariableCount - 2;
    // The title's StratumID is blank-padded to the codes' width, a number's
    // code counted at its eight characters: its label is longer only where
    // two values would show alike, and then the text is as long as it.
    std::int32_t padded = width;
    for (std::int32_t k = 0; k < ctx->requests.strataVariableCount; ++k) {
        const StrataVariable& v = ctx->requests.strataVariables[k];
        width += v.nameLength;
        // For a raw number with a name of 3 and a code width of 12, width grows by 3 but padded by
        // 3 - 4 = -1.
        padded += v.nameLength - (v.codeKind == StrataCodeKind::RawNumber ? v.codeWidth - 8 : 0);
    }
    char* id = pool_new<char>(ctx->host.auxPool, std::max(width, 1));
    // The file is read from its start on each call, as tvgsim may go through the strata twice,
    // once per table.
    xcpoint(ctx->data.utilityFiles[kSummaryFileSlot], 0);
    ctx->report.rowValues[0] = 1;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        // A skipped stratum reads no block, so the file must hold none for it. Its number is still
        // used up: with the second of three skipped, the tables carry 1 and 3.
        if (s->skipped == 0) {
            read_stratum_block(ctx);
            stratum_title(ctx);
            const std::int32_t written = write_stratum_id(ctx, s->stratumText, id, width, 2);
            // With a width of 20 and padded at 16, a text of 18 characters is passed at 18 and one
            // of 10 at 16.
            begin_table(ctx, data, templatePath, {{"StratumID", id, std::min(width, std::max(padded, written))}});
            rows(ctx, s);
            finish_table(ctx, data);
        }
        ctx->report.rowValues[0] += 1;
    }
    vmfree_handler(ctx->host.auxPool, id, -1, 4);
}

// The note under SimpleStatistics on what the statistics of time-dependent
// covariates or of counting-process records describe.
void simple_footnote(ProcContext* ctx) {
    Message label;
    // Time-dependent covariates take precedence over the response form, and only they raise the
    // return code. If neither case applies, the label stays empty and no footnote is written.
    if (ctx->program.timeDependent) {
        label = msg::label::kTimeDependentNote;
        raise_return_code(ctx, kExitWarning);
    } else if (ctx->model.responseForm != ResponseForm::Time) {
        label = msg::label::kRecordsNote;
    }
    if (label.empty()) return;
    OutputAttr items[] = {int_item(out::kFootnoteLine, 1), int_item(out::kFootnoteAlignment, 'l'),
                          text_handle_item(out::kText, kvtmsg(label))};
    output_call(ctx->report.outputManager, out::kFootnote, items);
}

}  // namespace

bool single_continuous_effect(const ModelEffect& e) {
    // The test on columnCount shuts out effects that have no column, for which statistics_rows
    // would have nothing to index.
    return e.classCompCount == 0 && e.constructedCompCount == 0 && e.contCompCount == 1 && e.columnCount > 0;
}

void tvgsim(ProcContext* ctx) {
    if (ctx->requests.bayes != nullptr && ctx->requests.bayes->splineBaseline != 0) return;
    if (ctx->report.simpleStatisticsTable != nullptr) {
        print_by_stratum(ctx, ctx->report.simpleStatisticsTable, "Stat.Tavro.SimpleStatistics", statistics_rows);
        // The footnote follows its table directly, before the frequencies are printed, and is left
        // out when SimpleStatistics is not defined.
        simple_footnote(ctx);
    }
    if (ctx->design.classVariableUsed != nullptr && ctx->design.classLevels != nullptr)
        print_by_stratum(ctx, ctx->design.classLevels->freqTable, "Stat.Tavro.ClassLevelFreq", frequency_rows);
}

}  // namespace tavro
