// ClassLevelInfo (with design values, or the levels listed under
// NODESIGNPRINT or for variables of too many levels) and ClassLevelFreq,
// over one ClassLevelRecord.
#include <algorithm>

#include "tables/table_definition.h"
#include "report/tables.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {
// The design values are shown for CLASS variables of at most this many
// levels (a table of as many rows and one column fewer); PROC PRINTALL
// shows them at any size.
constexpr std::int32_t kDesignTableLevels = 100;
// Size of the local buffer for the text that replaces a level list that is too long.
constexpr std::int32_t kNotListedCapacity = 256;
}  // namespace

// The answer depends on listAllLevels, so tvgpr10 sets that field before its second pass asks.
bool levels_listed(std::int64_t levels, const ClassLevelRecord* rec) {
    return rec->listAllLevels != 0 || levels <= kListedLevels;
}


// Works in two passes over the used CLASS variables. The first finds the largest level count, the
// name and value widths and whether a coding needs decimals, which settles the layout; the second
// measures the Values column and needs that layout for its messages. The record is left in
// ctx->design.classLevels, where tvgpr11 picks it up, so this must run first.
void tvgpr10(ProcContext* ctx, const ModelShape& model) {
    if (ctx->design.classVariableUsed == nullptr) return;
    const std::uint8_t* used = ctx->design.classVariableUsed;
    auto* rec = pool_new<ClassLevelRecord>(ctx->host.procPool);
    ctx->design.classLevels = rec;

    rec->listAllLevels = ctx->options.printAll;
    std::int32_t k = 0;
    const ClassVariableShape* largest = nullptr;
    bool nonInteger = false;
    for (std::size_t i = 0; i < model.classVariables.size(); ++i) {
        // The used flags are indexed in step with model.classVariables.
        if (used[i] == 0) continue;
        const ClassVariableShape& c = model.classVariables[i];
        const auto n = static_cast<std::int32_t>(c.levels.size());
        // Must come before k is raised, or n > k could not be true. Ties keep the first variable,
        // and the null test accepts a first one without levels.
        if (largest == nullptr || n > k) largest = &c;
        k = std::max(k, n);
        rec->nameWidth = std::max(rec->nameWidth, static_cast<std::int32_t>(c.name.size()));
        std::int32_t longest = 0;
        for (const std::string& level : c.levels) longest = std::max(longest, static_cast<std::int32_t>(level.size()));
        rec->valueWidth = std::max(rec->valueWidth, longest);
        // The orthogonal and polynomial codings have design values that are
        // not integers.
        const bool integerCoding = c.coding == ClassCoding::Effect || c.coding == ClassCoding::Reference ||
                                   c.coding == ClassCoding::Ordinal;
        if (!integerCoding) nonInteger = true;
    }
    // 1 lists the levels, 0 shows design values. With 150 levels the result is 1, or 0 under
    // printAll; with exactly 100 it is 0. noDesignPrint gives 1 at any size.
    rec->levelsLayout = ctx->model.noDesignPrint || (k > kDesignTableLevels && !ctx->options.printAll) ? 1 : 0;
    // largest is set here: without noDesignPrint, the list layout requires k above 100, so a
    // variable was counted.
    if (!ctx->model.noDesignPrint && rec->levelsLayout != 0)
        xpmlog(msg::kDesignNotShown,
               {MsgArg(static_cast<std::int64_t>(largest->name.size())), MsgArg(largest->name.c_str()), MsgArg(k)});
    for (std::size_t i = 0; i < model.classVariables.size(); ++i) {
        if (used[i] == 0) continue;
        const ClassVariableShape& c = model.classVariables[i];
        const auto n = static_cast<std::int32_t>(c.levels.size());
        std::int32_t width = 0;
        if (levels_listed(n, rec)) {
            std::int32_t longest = 0;
            for (const std::string& level : c.levels) longest = std::max(longest, static_cast<std::int32_t>(level.size()));
            // An upper bound that gives every level the longest width and one separator: 3 levels
            // of at most 6 characters reserve (6 + 1) * 3 = 21.
            width = (longest + 1) * n;
        } else {
            char text[kNotListedCapacity];
            width = xpmstr(text, kNotListedCapacity, msg::kNotListedText);
            // The message is logged only in the list layout, since the design layout has no Values
            // column.
            if (rec->levelsLayout != 0)
                xpmlog(msg::kLevelsNotListed,
                       {MsgArg(n), MsgArg(static_cast<std::int64_t>(c.name.size())), MsgArg(c.name.c_str())});
        }
        rec->valuesWidth = std::max(rec->valuesWidth, width);
    }

    rec->used = ctx->design.classVariableUsed;
    rec->nameText = ctx->report.shortText;
    // Wider values get a buffer of their own; the others share the report's textBuffer, which
    // therefore has to be refilled before each row.
    rec->valueText = rec->valueWidth <= 256 ? ctx->report.textBuffer : pool_new<char>(ctx->host.procPool, rec->valueWidth);

    OutputObject* o = create_data_object(ctx->report.outputManager, &rec->infoTable, literal_text("ClassLevelInfo"),
                                         label_text(msg::label::kClassLevelTitle));
    add_column(o, text_column("Class", rec->nameWidth, rec->nameText));
    if (rec->levelsLayout == 0) {
        if (model.fullRank) {
            // Full rank needs one column fewer than the largest variable has levels: k = 4 gives
            // X1 to X3. Otherwise there are k columns, and clearing nonInteger selects the 2.0
            // format whatever the coding.
            rec->designColumns = k - 1;
        } else {
            rec->designColumns = k;
            nonInteger = false;
        }
        // Full rank with k = 1 leaves no design columns; the pointer is then null and the loop
        // below does not run.
        rec->designValues = rec->designColumns > 0 ? pool_new<double>(ctx->host.procPool, rec->designColumns) : nullptr;
        rec->designFormat = literal_text(nonInteger ? "D6." : "2.0");
        add_column(o, char_column("control_var", &rec->firstRow));
        add_column(o, text_column("Value", rec->valueWidth, rec->valueText, label_text(msg::label::kValue)));
        for (std::int32_t j = 1; j <= rec->designColumns; ++j) {
            // Labels and names count from 1, storage from 0: X1 reads designValues[0].
            ColumnSpec x = number_column("", &rec->designValues[j - 1], kvtmsgs(msg::kDesignVariableLabel, {MsgArg(j)}));
            x.name = kvttxts("X%i", -1, {MsgArg(j)});
            x.generic = literal_text("designvar");
            add_column(o, x);
        }
    } else {
        // This may be the same textBuffer that valueText uses. The list layout defines no Value
        // column, so the two do not meet in one row of this table.
        rec->valuesText = rec->valuesWidth <= 256 ? ctx->report.textBuffer : pool_new<char>(host().taskPool, rec->valuesWidth);
        add_column(o, number_column("Levels", &rec->levels));
        add_column(o, text_column("Values", rec->valuesWidth, rec->valuesText));
    }
    end_columns(o);
}

// Reuses the widths and text buffers that tvgpr10 put in the record; without a record no table is
// defined.
void tvgpr11(ProcContext* ctx) {
    ClassLevelRecord* rec = ctx->design.classLevels;
    if (rec == nullptr) return;
    OutputObject* o = create_data_object(ctx->report.outputManager, &rec->freqTable, literal_text("ClassLevelFreq"),
                                         label_text(msg::label::kClassLevelFrequenciesTitle));
    // Stratum, frequency and weight have fixed slots 0, 1 and 2, so leaving out an optional column
    // does not shift the others.
    if (ctx->requests.strataVariableCount > 0) add_column(o, number_column("Stratum", &ctx->report.rowValues[0]));
    add_column(o, text_column("Class", rec->nameWidth, rec->nameText));
    add_column(o, char_column("control_var", &rec->firstRow));
    add_column(o, text_column("Value", rec->valueWidth, rec->valueText, label_text(msg::label::kValue)));
    add_column(o, number_column("Freq", &ctx->report.rowValues[1]));
    if (ctx->requests.weightPresent) add_column(o, number_column("Weight", &ctx->report.rowValues[2]));
    end_columns(o);
}

}  // namespace tavro
