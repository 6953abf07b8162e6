// The design tables of a LAG effect: per subject (a row) and period (a
// column) the lagged variable's level, as a level number or as a value.
#include <algorithm>
#include <string>
#include <vector>

#include "design/detail_output.h"
#include "design/detail_tables.h"
#include "design/lag_design.h"
#include "tables/table_definition.h"
#include "host/missing.h"
#include "host/services.h"
#include "util/balanced_tree.h"
#include "util/strings.h"

namespace tavro {

namespace {

namespace cap = msg::details;

// The row cells shared by both tables: the effect's name, and with a
// control set the control mark and the role.
struct CommonCells {
    char control = ' ';
    std::int32_t role = 1;
};

// The subject sets of the table, in row order: the analysis set (role 1),
// then the control set (role 0) when there is one.
struct TableSets {
    const SubjectSet* analysis;
    const SubjectSet* control;
};

TableSets table_sets(const LagSpec& lag) {
    if (lag.sharedSubjects != nullptr) return {lag.sharedSubjects, nullptr};
    return {&lag.subjects, lag.controlSubjects};
}

void add_common_columns(OutputObject* data, const ConstructedEffect* first, const TableSets& sets, CommonCells* cells) {
    if (first->lagSpec->sharedSubjects != nullptr) add_column(data, text_column("ConstructedEffect", first->nameLength, first->name));
    if (sets.control != nullptr) {
        add_column(data, char_column("Control", &cells->control));
        add_column(data, integer_column("Role", &cells->role, false));
    }
}

// Calls row(key, subject) for every subject of the set in subject order:
// key holds the subject's WITHIN level indices.
template <class F>
void for_each_subject(const SubjectSet* set, F&& row) {
    if (set == nullptr || set->design == nullptr) return;
    if (set->subjectTree == nullptr) {
        for (std::int32_t s = 0; s < set->subjectCount; ++s) row(&s, s);
        return;
    }
    for (TreeRecord* r = ztreord(set->subjectTree); r != nullptr; r = ztreord(set->subjectTree)) {
        auto* node = reinterpret_cast<SubjectNode*>(r);
        row(subject_key(node), node->subjectNumber);
    }
}

// Adds the rows of both sets; fill(key, cells of the subject's periods)
// fills the row cells first.
template <class F>
void add_subject_rows(OutputObject* data, const TableSets& sets, std::int32_t periods, CommonCells* cells, F&& fill) {
    for (const SubjectSet* set : {sets.analysis, sets.control}) {
        cells->role = set == sets.analysis ? 1 : 0;
        bool firstRow = true;
        for_each_subject(set, [&](const std::int32_t* key, std::int32_t subject) {
            cells->control = set == sets.control && firstRow ? '-' : ' ';
            firstRow = false;
            fill(key, set->design + static_cast<std::int64_t>(subject) * periods);
            add_detail_row(data);
        });
    }
}

// The PERIOD variable's label, or its name.
void* period_label(const ClassVarRecord& period) {
    const VariableDescriptor* v = period.variable;
    if (v != nullptr && v->label != nullptr && v->labelLength > 0) return kvttxt(v->label, v->labelLength);
    return variable_name_text(period);
}

// The names of the period columns, "Period1", "Period2", ...
std::vector<void*> period_names(std::int32_t periods) {
    std::vector<void*> names;
    for (std::int32_t p = 1; p <= periods; ++p) names.push_back(kvttxts("Period%d", -1, {MsgArg(p)}));
    return names;
}

// The spanning header over the period columns, on the first of them.
struct SpanItems {
    OutputAttr items[4];
};
SpanItems span_items(const std::vector<void*>& names) {
    return {{property_name_item("spans"), property_text_item(names.front()), property_name_item("spane"),
             property_text_item(names.back())}};
}

// The width and justification properties of a numeric column of variable v
// ("withinWidth"/"withinJust" or "periodWidth"/"periodJust").
struct LayoutItems {
    OutputAttr items[4];
};
LayoutItems layout_items(const VariableDescriptor* v, const char* widthName, const char* justName) {
    const bool formatted = v != nullptr && v->format[0] != '\0';
    const std::int32_t width = v == nullptr ? 8 : formatted ? v->formatWidth : v->length;
    return {{property_name_item(widthName), property_int_item(width), property_name_item(justName),
             property_text_item(literal_text(formatted ? "l" : "r"))}};
}

// A raw value cell of a CLASS variable: a double, or a blank-padded text of
// the variable's length.
struct RawCell {
    double number = 0.0;
    std::string text;
};

bool is_character(const ClassVarRecord& var) { return var.variable != nullptr && var.variable->type == kVariableCharacter; }

std::int32_t stored_length(const ClassVarRecord& var) { return var.variable != nullptr ? std::max(var.variable->length, 1) : 1; }

// Sets the cell to level l's stored value, or to missing or blanks when l
// is negative.
void set_raw(RawCell& cell, const ClassVarRecord& var, std::int32_t l) {
    if (!is_character(var)) {
        cell.number = l >= 0 && var.representatives != nullptr ? var.representatives[l].number : missing_value();
        return;
    }
    std::fill(cell.text.begin(), cell.text.end(), ' ');
    if (l < 0 || var.representatives == nullptr) return;
    const LevelValue& value = var.representatives[l];
    std::copy_n(value.text, std::min<std::size_t>(static_cast<std::size_t>(std::max(value.length, 0)), cell.text.size()),
                cell.text.begin());
}

// A column of raw values of var: numeric ones under the generic numeric
// name with their layout properties, character ones under the generic
// character name with the variable's label width.
void add_raw_column(OutputObject* data, RawCell& cell, const ClassVarRecord& var, void* name, void* label,
                    const char* numericGeneric, const char* characterGeneric, const char* widthName, const char* justName,
                    const OutputAttr* extra, std::int32_t extraCount) {
    ColumnSpec c;
    c.name = name;
    c.label = label;
    c.descriptor = var.variable;
    c.typeGiven = true;
    std::vector<OutputAttr> items(extra, extra + extraCount);
    if (is_character(var)) {
        cell.text.assign(static_cast<std::size_t>(stored_length(var)), ' ');
        c.type = kColumnText;
        c.width = stored_length(var);
        c.storage = cell.text.data();
        c.generic = literal_text(characterGeneric);
        c.attr272 = var.labelWidth;
    } else {
        c.storage = &cell.number;
        c.generic = literal_text(numericGeneric);
        const LayoutItems layout = layout_items(var.variable, widthName, justName);
        items.insert(items.end(), layout.items, layout.items + 4);
    }
    c.extra = items.data();
    c.extraCount = static_cast<std::int32_t>(items.size());
    add_column(data, c);
}

// The formatted text of the PERIOD variable's level p, without trailing
// blanks.
void* period_caption(const ClassVarRecord& period, std::int32_t p) {
    if (period.levels == nullptr) return kvttxts("%d", -1, {MsgArg(p + 1)});
    const char* text = period.levels[p];
    const std::int32_t length = wzstrip(text, period.levelNameWidth);
    return kvttxts("%*s", -1, {MsgArg(length), MsgArg(text, length)});
}

}  // namespace

// "LagDesignLevels": per subject its WITHIN level numbers and, per period,
// the number of the lagged variable's level (missing without one).
void zlevPrintLagDesignLevels(OutputObject* manager, ConstructedEffect* first, ModelSpec* spec) {
    const LagSpec& lag = *first->lagSpec;
    const TableSets sets = table_sets(lag);
    const ClassVarRecord& lagged = spec->classVars[lag.lagVar];
    const std::int32_t periods = lag.periodCount;
    void* header = kvtmsgs(cap::kLagLevelsCaption, {variable_arg(lagged), statement_arg(first)});
    OutputObject* data = detail_data_object(manager, "LagDesignLevels", header, kvtmsg(cap::kLagDesignDescription));
    CommonCells cells;
    add_common_columns(data, first, sets, &cells);
    std::vector<double> within(static_cast<std::size_t>(lag.withinCount));
    for (std::int32_t w = 0; w < lag.withinCount; ++w) {
        ColumnSpec c;
        c.storage = &within[static_cast<std::size_t>(w)];
        c.generic = literal_text("Subject");
        c.descriptor = spec->classVars[lag.withinVars[w]].variable;
        c.typeGiven = true;
        add_column(data, c);
    }
    std::vector<double> values(static_cast<std::size_t>(std::max(periods, 1)));
    const std::vector<void*> names = period_names(periods);
    for (std::int32_t p = 0; p < periods; ++p) {
        ColumnSpec c = number_column("", &values[static_cast<std::size_t>(p)], kvttxts("%d", -1, {MsgArg(p + 1)}));
        c.name = names[static_cast<std::size_t>(p)];
        c.generic = literal_text("Period");
        const SpanItems span = span_items(names);
        if (p == 0) {
            c.extra = span.items;
            c.extraCount = 4;
        }
        add_column(data, c);
    }
    OutputObject* table = start_detail_table(manager, data, "LagDesignLevels", header,
                                             {{"PeriodVarLabel", period_label(spec->classVars[lag.periodVar])}});
    add_subject_rows(data, sets, periods, &cells, [&](const std::int32_t* key, const std::int32_t* cellsOfSubject) {
        for (std::int32_t w = 0; w < lag.withinCount; ++w) within[static_cast<std::size_t>(w)] = key[w] + 1.0;
        for (std::int32_t p = 0; p < periods; ++p) {
            const std::int32_t cell = cellsOfSubject[p];
            values[static_cast<std::size_t>(p)] = cell != 0 ? cell : missing_value();
        }
    });
    emit_detail_table(manager, data, table);
}

// "LagDesign": per subject its WITHIN values and, per period (headed by the
// PERIOD level), the lagged variable's value (missing or blank without one).
void zlevPrintLagDesign(OutputObject* manager, ConstructedEffect* first, ModelSpec* spec) {
    const LagSpec& lag = *first->lagSpec;
    const TableSets sets = table_sets(lag);
    const ClassVarRecord& lagged = spec->classVars[lag.lagVar];
    const ClassVarRecord& period = spec->classVars[lag.periodVar];
    const std::int32_t periods = lag.periodCount;
    void* header = kvtmsgs(cap::kLagDesignCaption, {variable_arg(lagged), statement_arg(first)});
    void* description = lag.sharedSubjects != nullptr
                            ? kvttxts("%*s", -1, {MsgArg(first->groupNameLength), statement_arg(first)})
                            : kvtmsg(cap::kLagDesignDescription);
    OutputObject* data = detail_data_object(manager, "LagDesign", header, description);
    CommonCells cells;
    add_common_columns(data, first, sets, &cells);
    std::vector<RawCell> within(static_cast<std::size_t>(lag.withinCount));
    for (std::int32_t w = 0; w < lag.withinCount; ++w) {
        add_raw_column(data, within[static_cast<std::size_t>(w)], spec->classVars[lag.withinVars[w]], nullptr, nullptr,
                       "WithinNumVar", "WithinCharVar", "withinWidth", "withinJust", nullptr, 0);
    }
    std::vector<RawCell> values(static_cast<std::size_t>(std::max(periods, 1)));
    const std::vector<void*> names = period_names(periods);
    for (std::int32_t p = 0; p < periods; ++p) {
        const SpanItems span = span_items(names);
        add_raw_column(data, values[static_cast<std::size_t>(p)], lagged, names[static_cast<std::size_t>(p)],
                       period_caption(period, p), "PeriodNumVar", "PeriodCharVar", "periodWidth", "periodJust",
                       p == 0 ? span.items : nullptr, p == 0 ? 4 : 0);
    }
    OutputObject* table =
        start_detail_table(manager, data, "LagDesign", header, {{"PeriodVarLabel", period_label(period)}});
    add_subject_rows(data, sets, periods, &cells, [&](const std::int32_t* key, const std::int32_t* cellsOfSubject) {
        for (std::int32_t w = 0; w < lag.withinCount; ++w)
            set_raw(within[static_cast<std::size_t>(w)], spec->classVars[lag.withinVars[w]], key[w]);
        for (std::int32_t p = 0; p < periods; ++p) set_raw(values[static_cast<std::size_t>(p)], lagged, cellsOfSubject[p] - 1);
    });
    emit_detail_table(manager, data, table);
}

}  // namespace tavro
