// The summary tables of a BY group after its data pass: ModelInfo and NObs
// (model_info_print.cpp), the CLASS level information, the DETAILS tables
// of the constructed effects (design/detail_tables.cpp), the RANDOM
// variable's levels, the event and censoring summary and the risk-set
// information.
#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "common/model_spec.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/risk_rows.h"
#include "design/detail_tables.h"
#include "report/summaries.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "report/tables.h"
#include "effects/level_lists.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// Prints the tables that describe a BY group's data before any results. tvgpri runs them in a
// fixed order, and each is left out when its request or record is absent. The routines share one
// pattern: begin the table, write values into storage in the context that the columns read, call
// add_table_row for each row, then finish_table. The event summaries and the risk-set table use
// the same rowValues array, so a slot means something different in each and must be filled again
// for each table. Strata come from one linked list, whose order gives the stratum numbers.
constexpr std::int32_t kTextCapacity = 256;
// Upper bound for the template variable wdth: a text 30 wide passes 30, one 200 wide passes 45.
constexpr std::int32_t kValuesShown = 45;
// censored_cells takes a total that is not above this as empty when its guard is on.
constexpr double kTiny = 1.491668147e-154;
constexpr std::int32_t kNoClusters = -2;
constexpr std::int32_t kAllClusters = -1;
constexpr std::uint16_t kGroupPath = 288;
constexpr std::uint16_t kGroupHint = 435;
constexpr std::uint16_t kGroupLevel = 286;

// A blank-trimmed view of a field.
std::pair<const char*, std::int32_t> trimmed(const char* text, std::int32_t width) {
    std::int32_t start = 0;
    while (start < width && text[start] == ' ') ++start;
    // For an all-blank field start reaches width, and the max turns the negative difference into a
    // length of 0.
    const std::int32_t end = wzstrip(text, width);
    return {text + start, std::max(0, end - start)};
}

// Appends what fits but moves the position by the full length, so the position can pass the
// capacity. With capacity 10, position 8 and length 5, two characters are copied and the position
// becomes 13; the next call then copies nothing. The length must not be negative, because clamp
// needs its lower bound to be no greater than its upper one.
void put(char* text, std::int32_t capacity, std::int32_t& at, const char* piece, std::int32_t length) {
    const std::int32_t n = std::clamp(capacity - at, 0, length);
    if (n > 0) std::memcpy(text + at, piece, static_cast<std::size_t>(n));
    at += length;
}

// ---------------------------------------------------------------- CLASS levels

// The levels of a variable listed in one text, or, for one of more levels
// than are listed, the text that says so.
void level_values_row(ProcContext* ctx, const ClassVarRecord& v) {
    ClassLevelRecord* rec = ctx->design.classLevels;
    rec->levels = v.levelCount;
    // Clears the values of the previous variable, since the same text buffer serves every row.
    std::fill_n(rec->valuesText, rec->valuesWidth, ' ');
    std::int32_t at = 0;
    if (!levels_listed(v.levelCount, rec)) {
        char note[kTextCapacity];
        const std::int32_t n = xpmstr(note, kTextCapacity, msg::kNotListedText);
        put(rec->valuesText, rec->valuesWidth, at, note, n);
        add_table_row(rec->infoTable);
        return;
    }
    for (std::int32_t l = 0; l < v.levelCount; ++l) {
        const std::int32_t n = wzstrip(v.levels[l], v.levelNameWidth);
        put(rec->valuesText, rec->valuesWidth, at, v.levels[l], n);
        // Steps over one position, which is still blank from the fill, so this is the separator
        // between levels.
        ++at;
    }
    add_table_row(rec->infoTable);
}

// One row per level: its value and its coded design row (under less than
// full rank the indicator of the level); columns past the variable's own
// are missing.
void level_design_rows(ProcContext* ctx, const ClassVarRecord& v, bool fullRank) {
    ClassLevelRecord* rec = ctx->design.classLevels;
    const std::int32_t n = v.levelCount;
    // The number of design columns this variable fills. With 3 levels it is 2 under full rank and
    // 3 otherwise, but never more than the table has.
    const std::int32_t c = std::min(fullRank ? n - 1 : n, rec->designColumns);
    for (std::int32_t l = 0; l < n; ++l) {
        wzstmov(v.levels[l], v.levelNameWidth, rec->valueText, rec->valueWidth);
        if (fullRank) {
            // A variable with one level has no full-rank columns, so there is nothing to code and
            // its whole row becomes missing.
            if (c > 0) zlevflr(&v, rec->designValues, l, c, 1.0);
        } else {
            std::fill_n(rec->designValues, c, 0.0);
            // With 3 levels and 4 columns, the second level gives 0, 1, 0 and a missing value. A
            // level past the last column keeps only zeros.
            if (l < c) rec->designValues[l] = 1.0;
        }
        // The max keeps the start inside the array when c is -1, as it is for a variable without
        // levels under full rank.
        std::fill(rec->designValues + std::max(c, 0), rec->designValues + rec->designColumns, missing_value());
        add_table_row(rec->infoTable);
        // Only the first row of a variable carries the name and a possible '1' mark, so both are
        // reset once that row has been added.
        rec->firstRow = '0';
        std::fill_n(rec->nameText, rec->nameWidth, ' ');
    }
}

void class_level_information(ProcContext* ctx) {
    ClassLevelRecord* rec = ctx->design.classLevels;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    // Chooses between the two layouts: one row per variable with its levels in a text, or one row
    // per level with its design values. The template variables passed to begin_table differ to
    // match.
    const bool listOnly = rec->levelsLayout != 0;
    if (listOnly) {
        begin_table(ctx, rec->infoTable, "Stat.Tavro.ClassLevelInfo", {{"wdth", nullptr, 0, std::min(rec->valuesWidth, kValuesShown)}});
    } else {
        const char* format = static_cast<const char*>(rec->designFormat);
        begin_table(ctx, rec->infoTable, "Stat.Tavro.ClassLevelInfo",
                    {{"designfmt", format, format != nullptr ? static_cast<std::int64_t>(std::strlen(format)) : 0}});
        rec->firstRow = '0';
    }
    const bool fullRank = (spec->flags & kSpecFullRank) != 0;
    for (std::int32_t k = 0; k < spec->classVarCount; ++k) {
        // Variables not marked as used get no rows.
        if (ctx->design.classVariableUsed[k] != 1) continue;
        const ClassVarRecord& v = spec->classVars[k];
        wzstmov(v.variable->name, v.variable->nameLength, rec->nameText, rec->nameWidth);
        if (listOnly) {
            level_values_row(ctx, v);
        } else {
            level_design_rows(ctx, v, fullRank);
            // Marks the first row of the next variable. Two variables with 3 and 2 levels give the
            // marks 0, 0, 0, 1, 0, so the very first row of the table is not marked.
            rec->firstRow = '1';
        }
    }
    finish_table(ctx, rec->infoTable);
}

// ---------------------------------------------------------------- RANDOM levels

// The number of levels CLPRINT= lists: all, none when the limit is below
// the level count, else all.
std::int32_t listed_clusters(const FrailtyRecord* f, std::int32_t levels) {
    if (f->clusterPrint == kAllClusters) return levels;
    // With 25 levels, a limit of 20 lists none of them and a limit of 30 lists all 25.
    return f->clusterPrint < levels ? 0 : levels;
}

// Builds a one-row table for the RANDOM variable. Unlike the other tables here, its data object is
// created on the spot, because the width of the Values column depends on the levels.
void random_levels(ProcContext* ctx) {
    const FrailtyRecord* f = ctx->requests.frailty;
    if (f == nullptr || f->clusterPrint == kNoClusters || f->randomModelSpec == nullptr) return;
    const ModelSpec* rs = f->randomModelSpec;
    const ClassVarRecord& v = rs->classVars[rs->effects[0].classComps[0]];
    const std::int32_t listed = listed_clusters(f, v.levelCount);
    std::int32_t m = 0;
    // Measures the list first, one extra position per level for the separator: levels A, BB and C
    // need 2 + 3 + 2 = 7.
    for (std::int32_t l = 0; l < listed; ++l) m += wzstrip(v.levels[l], v.levelNameWidth) + 1;
    char note[kTextCapacity];
    const bool noList = listed == 0 || m == 0;
    // The note goes to a local buffer first because its length decides m, and m decides where the
    // values are stored.
    if (noList) m = xpmstr(note, kTextCapacity, msg::kNotListedText);
    const bool large = m > kTextCapacity;
    // Texts longer than 256 go to pool memory, which is released at the end of this function;
    // shorter ones use the report's own buffer.
    char* values = large ? pool_new<char>(host().taskPool, m) : ctx->report.textBuffer;

    const std::int32_t nameLength = std::min<std::int32_t>(v.variable->nameLength, sizeof ctx->report.shortText);
    // A level index brings its own level count, which replaces the variable's. The column is bound
    // to this local, so it must live until the table is finished.
    double levels = f->levelIndex != nullptr ? f->levelCount : v.levelCount;
    OutputObject* data = create_data_object(ctx->report.outputManager, nullptr, literal_text("ClassLevelInfoR"),
                                            label_text(msg::label::kRandomLevelsLabel));
    add_column(data, text_column("Class", nameLength, ctx->report.shortText));
    add_column(data, number_column("Levels", &levels));
    add_column(data, text_column("Values", m, values));
    end_columns(data);

    begin_table(ctx, data, "Stat.Tavro.ClassLevelInfoR", {{"wdth", nullptr, 0, std::min(m, kValuesShown)}});
    std::memcpy(ctx->report.shortText, v.variable->name, static_cast<std::size_t>(nameLength));
    std::fill_n(values, m, ' ');
    if (noList) {
        std::memcpy(values, note, static_cast<std::size_t>(m));
    } else {
        std::int32_t at = 0;
        for (std::int32_t l = 0; l < listed; ++l) {
            // Levels with index -1 are left out, although they were counted in m; the text then
            // just ends in more blanks.
            if (f->levelIndex != nullptr && f->levelIndex[l] == -1) continue;
            put(values, m, at, v.levels[l], wzstrip(v.levels[l], v.levelNameWidth));
            ++at;
        }
    }
    add_table_row(data);
    finish_table(ctx, data);
    // Must follow finish_table, since the Values column points at this memory.
    if (large) vmfree_handler(host().taskPool, values, -1, 4);
}

// ---------------------------------------------------------------- events and censoring

void censored_cells(double* row, double total, double censored, bool guard) {
    // Written as a negated comparison so that a total that is not a number also lands here. The
    // percentage is then missing, and no division by zero takes place.
    if (guard && !(total > kTiny)) {
        row[3] = 0.0;
        row[4] = missing_value();
        return;
    }
    row[3] = censored;
    // A total of 50 with 20 censored gives 40 percent.
    row[4] = 100.0 * censored / total;
}

// Slot 5 of the row holds a character in its first byte instead of a number, so no numeric value
// may be written there.
char& control_character(double* row) { return *reinterpret_cast<char*>(&row[5]); }

std::int64_t decimals(const ProcContext* ctx) { return ctx->requests.freqNoTruncate ? 98 : 0; }

// Strata grouped by (total, events), compared by their differences so that
// a NaN difference counts as equal.
struct PatternOrder {
    bool operator()(const std::pair<double, double>& a, const std::pair<double, double>& b) const {
        const double d = a.first - b.first;
        if (d > 0) return false;
        if (d < 0) return true;
        return a.second - b.second < 0;
    }
};

// Prints one row per distinct pair of total and events, with the number of strata that share it in
// slot 6. Strata (10, 4), (10, 4) and (8, 2) give two rows: 8 and 2 with 75 percent censored,
// count 1, then 10 and 4 with 60 percent, count 2. The map's order puts smaller totals first.
void brief_summary(ProcContext* ctx) {
    std::map<std::pair<double, double>, std::int64_t, PatternOrder> patterns;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) ++patterns[{s->frequencyTotal, s->eventTotal}];
    begin_table(ctx, ctx->report.eventSummaryTable, "Stat.Tavro.CensoredSummary", {{"ndec", nullptr, 0, decimals(ctx)}});
    double* row = ctx->report.rowValues;
    double number = 0;
    for (const auto& [key, count] : patterns) {
        row[0] = ++number;
        row[1] = key.first;
        row[2] = key.second;
        censored_cells(row, key.first, key.first - key.second, true);
        row[6] = static_cast<double>(count);
        add_table_row(ctx->report.eventSummaryTable);
    }
    finish_table(ctx, ctx->report.eventSummaryTable);
}

void full_summary(ProcContext* ctx) {
    // Receives the address of the table slot, so it has to run before begin_table reads that slot.
    if (ctx->program.timeDependent) tvgpr6(ctx, &ctx->report.eventSummaryTable, ctx->report.strataText, ctx->report.rowValues);
    const bool competing = ctx->model.competingRisks;
    const bool failures = ctx->model.eventCode != 0.0;  // also when it is not a number
    begin_table(ctx, ctx->report.eventSummaryTable, failures ? "Stat.Tavro.FailureSummary" : "Stat.Tavro.CensoredSummary",
                {{"ndec", nullptr, 0, decimals(ctx)}});
    double* row = ctx->report.rowValues;
    double competingTotal = 0.0;
    double number = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        // Counted before the skip test, so a stratum keeps its position in the list as its number:
        // if the second of three is skipped, the rows show 1 and 3.
        ++number;
        if (s->skipped != 0) continue;
        row[0] = number;
        if (ctx->report.strataText != nullptr && s->stratumText != nullptr)
            std::memcpy(ctx->report.strataText, s->stratumText, static_cast<std::size_t>(ctx->requests.strataCodeWidth));
        row[1] = s->frequencyTotal;
        row[2] = s->eventTotal;
        row[6] = s->eventMissingTotal;
        // What is neither an event nor a missing event is censored, and competing events come off
        // as well. A total of 100 with 40 events, 5 missing and 15 competing leaves 40 censored.
        double censored = s->frequencyTotal - s->eventTotal - s->eventMissingTotal;
        if (competing) {
            censored -= s->competingEventTotal;
            row[7] = s->competingEventTotal;
            competingTotal += s->competingEventTotal;
        }
        censored_cells(row, s->frequencyTotal, censored, true);
        // A blank marks a stratum row; the total row below carries '-' in the same slot.
        control_character(row) = ' ';
        add_table_row(ctx->report.eventSummaryTable);
    }
    // The total row is added only when there are STRATA variables; otherwise the stratum row
    // stands alone.
    if (ctx->requests.strataVariableCount != 0) {
        row[0] = missing_value();  // not a stratum number
        if (ctx->report.strataText != nullptr) std::fill_n(ctx->report.strataText, ctx->requests.strataCodeWidth, ' ');
        // The totals come from the group's own counters; only the competing events are summed in
        // the loop above.
        row[1] = ctx->data.groupTotal;
        row[2] = ctx->data.groupEventTotal;
        row[6] = ctx->data.eventMissingCount;
        row[7] = competingTotal;
        double censored = ctx->data.groupTotal - ctx->data.groupEventTotal - ctx->data.eventMissingCount;
        if (competing) censored -= competingTotal;
        censored_cells(row, ctx->data.groupTotal, censored, false);
        control_character(row) = '-';
        add_table_row(ctx->report.eventSummaryTable);
    }
    finish_table(ctx, ctx->report.eventSummaryTable);
}

// ---------------------------------------------------------------- risk sets

OutputObject* open_stratum_group(ProcContext* ctx, const char* id, std::int32_t length) {
    OutputObject* group = nullptr;
    void* text = kvttxt(id, length);
    OutputAttr items[] = {text_handle_item(out::kName, text),      text_handle_item(out::kLabel, text),
                          counted_text_item(kGroupPath, "StratumID"), int_item(kGroupHint, 0),
                          int_item(kGroupLevel, 1),                 object_cell_item(out::kResultCell, &group)};
    output_call(ctx->report.outputManager, out::kOpenGroup, items);
    return group;
}

// Prints one table per stratum from the at-risk utility file, which holds three doubles per event
// time, stratum after stratum. Each stratified table sits in a group of its own, named by the
// stratum's text.
void risk_set_information(ProcContext* ctx) {
    const bool stratified = ctx->requests.strataVariableCount != 0;
    std::int32_t width = ctx->requests.strataCodeWidth - 1;
    // Each variable needs its name plus 3 positions, enough for a separator and a two-character
    // operator. A code width of 8 and one name of 3 give 8 - 1 + 3 + 3 = 13.
    for (std::int32_t k = 0; k < ctx->requests.strataVariableCount; ++k) width += ctx->requests.strataVariables[k].nameLength + 3;
    char* id = stratified ? pool_new<char>(ctx->host.auxPool, std::max(width, 1)) : nullptr;
    SeqFile* file = ctx->data.utilityFiles[kAtRiskFileSlot];
    double* row = ctx->report.rowValues;
    row[0] = 0;
    std::int64_t before = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        row[0] += 1;
        OutputObject* group = nullptr;
        std::int32_t length = 0;
        if (stratified) {
            // write_stratum_id can return more than the capacity, so the length is cut to what the
            // buffer holds.
            length = std::min(write_stratum_id(ctx, s->stratumText, id, width, 1), width);
            group = open_stratum_group(ctx, id, length);
        }
        if (stratified) begin_table(ctx, ctx->report.riskSetInfoTable, "Stat.Tavro.RiskSetInfo", {{"stratumID", id, length}});
        else begin_table(ctx, ctx->report.riskSetInfoTable, "Stat.Tavro.RiskSetInfo");
        // Reads a stratum's records from last to first. With 3 and 2 event times, the first
        // stratum reads offsets 48, 24, 0 and the second, with before at 3, reads 96 and 72.
        for (std::int64_t r = s->eventTimeCount - 1; r >= 0; --r) {
            xcpntd(file, static_cast<double>(24 * (before + r)));
            // Fills slots 1 to 3; slot 0 keeps the stratum number for all rows of the table.
            xcread(file, &row[1], 24);
            add_table_row(ctx->report.riskSetInfoTable);
        }
        finish_table(ctx, ctx->report.riskSetInfoTable);
        if (group != nullptr) output_call(group, out::kClose);
        // Must grow for every stratum, even one without event times, to stay in step with the
        // file.
        before += s->eventTimeCount;
    }
    if (id != nullptr) vmfree_handler(ctx->host.auxPool, id, -1, 4);
    xcpoint(file, -2);
}

}  // namespace

// Writes texts such as AGE<50 SEX=F, with the given number of blanks between variables. It returns
// the length the full text needs, which can exceed the capacity.
std::int32_t write_stratum_id(const ProcContext* ctx, const char* stratumText, char* text, std::int32_t capacity,
                              std::int32_t separator) {
    std::fill_n(text, capacity, ' ');
    std::int32_t at = 0;
    for (std::int32_t k = 0; k < ctx->requests.strataVariableCount; ++k) {
        const StrataVariable& v = ctx->requests.strataVariables[k];
        const char* code = stratumText + v.codeOffset;
        auto [value, length] = trimmed(code, v.codeWidth);
        const char* op = "=";
        // Only variables with cut points have an operator in their code. A code such as " <50" has
        // lost its leading blank in trimmed, so one character is dropped here, while ">=50" begins
        // at its operator and loses two.
        if (v.cutCount != 0 && v.codeWidth > 1 && code[1] == '<') {
            op = "<";
            ++value, --length;
        } else if (v.cutCount != 0 && v.codeWidth > 1 && code[1] == '=') {
            op = ">=";
            value += 2, length -= 2;
        }
        // Moves only the position; the gap is blank because the whole text was filled first.
        if (k > 0) at += separator;
        put(text, capacity, at, v.name, v.nameLength);
        put(text, capacity, at, op, static_cast<std::int32_t>(std::strlen(op)));
        // A code that holds only an operator could make the length negative, which put does not
        // accept.
        put(text, capacity, at, value, std::max(length, 0));
    }
    return at;
}

void tvgpri(ProcContext* ctx) {
    PrintModelInfo(ctx);
    // class_level_information reads both of these without testing them, so the test belongs here.
    if (ctx->design.classVariableUsed != nullptr && ctx->design.classLevels != nullptr) class_level_information(ctx);
    if (ctx->levelBlock.modelSpec != nullptr) zlevPrintEftDetails(ctx->report.outputManager, ctx->levelBlock.modelSpec);
    random_levels(ctx);
    // Any other summary level prints neither of the two event summaries.
    if (ctx->options.summaryLevel == SummaryLevel::Brief) brief_summary(ctx);
    else if (ctx->options.summaryLevel == SummaryLevel::Full) full_summary(ctx);
    if (ctx->options.atRisk) risk_set_information(ctx);
}

}  // namespace tavro
