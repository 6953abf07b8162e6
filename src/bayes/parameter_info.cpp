#include "bayes/parameter_info.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "host/data_set.h"
#include "host/services.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/strings.h"

namespace tavro {

namespace {

// A column of level texts that the table shows: a constructed effect (its
// number in the model's constructedEffects) or a CLASS variable (its number
// among the model's CLASS variables), with its slice of one buffer.
struct LevelColumn {
    bool constructed;
    std::int32_t index;
    std::int32_t offset;
    std::int32_t width;
};

// The constructed effects and the CLASS variables that the effects use,
// constructed effects first, each in the model's order, with their slices
// of one buffer. A constructed effect's width is that of its column labels;
// a CLASS variable's that of its level texts.
std::vector<LevelColumn> level_columns(const ModelSpec& m) {
    std::vector<bool> usedConstructed(static_cast<std::size_t>(std::max(m.constructedCount, 0)), false);
    std::vector<bool> usedClass(static_cast<std::size_t>(m.classVarCount), false);
    for (std::int32_t e = 0; e < m.effectCount; ++e) {
        const ModelEffect& effect = m.effects[e];
        for (std::int32_t c = 0; c < effect.constructedCompCount; ++c) {
            const std::int32_t k = effect.constructedComps[c];
            if (k >= 0 && k < m.constructedCount) usedConstructed[static_cast<std::size_t>(k)] = true;
        }
        for (std::int32_t c = 0; c < effect.classCompCount; ++c) usedClass[static_cast<std::size_t>(effect.classComps[c])] = true;
    }
    std::vector<LevelColumn> columns;
    std::int32_t offset = 0;
    for (std::int32_t k = 0; k < m.constructedCount; ++k) {
        if (!usedConstructed[static_cast<std::size_t>(k)]) continue;
        const std::int32_t width = std::max(m.constructedEffects[k].labelWidth, 1);
        columns.push_back({true, k, offset, width});
        offset += width;
    }
    for (std::int32_t v = 0; v < m.classVarCount; ++v) {
        if (!usedClass[static_cast<std::size_t>(v)]) continue;
        const std::int32_t width = std::max(m.classVars[v].levelNameWidth, 1);
        columns.push_back({false, v, offset, width});
        offset += width;
    }
    return columns;
}

std::string column_name(const ModelSpec& m, const LevelColumn& c) {
    if (c.constructed) {
        const ConstructedEffect& k = m.constructedEffects[c.index];
        return k.name != nullptr ? std::string(k.name, static_cast<std::size_t>(std::max(k.nameLength, 0))) : "Effect";
    }
    const VariableDescriptor* d = m.classVars[c.index].variable;
    return d != nullptr ? std::string(d->name, static_cast<std::size_t>(d->nameLength)) : "Level";
}

const LevelColumn* find_column(const std::vector<LevelColumn>& columns, bool constructed, std::int32_t index) {
    const auto at = std::find_if(columns.begin(), columns.end(), [&](const LevelColumn& l) { return l.constructed == constructed && l.index == index; });
    return at == columns.end() ? nullptr : &*at;
}

// Writes text (at most its column's width) into the column's slice.
void put_text(std::vector<char>& values, const LevelColumn& column, const char* text, std::int32_t length) {
    if (text == nullptr || length <= 0) return;
    std::memcpy(values.data() + column.offset, text, static_cast<std::size_t>(std::min(column.width, length)));
}

// The level texts of design column j of the effect: its row of the
// effect's level table holds, when the effect has constructed components,
// the column of each constructed component first (its label is the text),
// then the level of each CLASS component.
void fill_levels(const ModelSpec& m, const ModelEffect& effect, std::int32_t j, const std::vector<LevelColumn>& columns,
                 std::vector<char>& values) {
    std::fill(values.begin(), values.end(), ' ');
    const std::int32_t lead = effect.constructedCompCount;
    if (effect.columnLevels == nullptr || effect.columnLevelWidth < lead + effect.classCompCount) return;
    const std::int32_t* row = effect.columnLevels + static_cast<std::int64_t>(j) * effect.columnLevelWidth;
    for (std::int32_t c = 0; c < lead; ++c) {
        const std::int32_t k = effect.constructedComps[c];
        const LevelColumn* at = find_column(columns, true, k);
        if (at == nullptr) continue;
        const ConstructedEffect& record = m.constructedEffects[k];
        const std::int32_t t = row[c];
        if (record.labels == nullptr || record.labelLengths == nullptr || t < 0 || t >= record.columnCount) continue;
        put_text(values, *at, record.labels[t], record.labelLengths[t]);
    }
    for (std::int32_t c = 0; c < effect.classCompCount; ++c) {
        const std::int32_t v = effect.classComps[c];
        const LevelColumn* at = find_column(columns, false, v);
        const std::int32_t level = row[lead + c];
        const ClassVarRecord& cv = m.classVars[v];
        if (at == nullptr || level < 0 || level >= cv.levelCount || cv.levels == nullptr) continue;
        put_text(values, *at, cv.levels[level], cv.levelNameWidth);
    }
}

}  // namespace

void tvgbppi(ProcContext* ctx) {
    const ModelSpec* m = ctx->levelBlock.modelSpec;
    if (m == nullptr || (m->classVarCount == 0 && m->constructedCount <= 0)) return;
    const std::vector<LevelColumn> columns = level_columns(*m);
    if (columns.empty()) return;
    const std::int32_t valueWidth = columns.back().offset + columns.back().width;
    std::vector<char> values(static_cast<std::size_t>(valueWidth), ' ');
    std::int32_t effectWidth = 1;
    for (std::int32_t e = 0; e < m->effectCount; ++e)
        effectWidth = std::max(effectWidth, static_cast<std::int32_t>(std::strlen(m->effects[e].name != nullptr ? m->effects[e].name : "")));
    effectWidth = std::min<std::int32_t>(effectWidth, sizeof ctx->report.textBuffer);
    const std::int32_t nameWidth = std::clamp<std::int32_t>(ctx->design.parameterNameWidth, 1, sizeof ctx->report.labelBuffer);

    OutputObject* o = create_data_object(ctx->report.outputManager, nullptr, literal_text("ParmInfo"), literal_text("Parameter Information"));
    add_column(o, text_column("Parameter", nameWidth, ctx->report.labelBuffer));
    add_column(o, text_column("Effect", effectWidth, ctx->report.textBuffer));
    for (const LevelColumn& c : columns) {
        const std::string name = column_name(*m, c);
        ColumnSpec column = text_column("", c.width, values.data() + c.offset);
        column.name = kvttxt(name.c_str(), static_cast<std::int64_t>(name.size()));
        add_column(o, column);
    }
    end_columns(o);

    begin_table(ctx, o, "Stat.Tavro.ParmInfo");
    for (std::int32_t e = 0; e < m->effectCount; ++e) {
        const ModelEffect& effect = m->effects[e];
        const char* effectName = effect.name != nullptr ? effect.name : "";
        wzstmov(effectName, static_cast<std::int32_t>(std::strlen(effectName)), ctx->report.textBuffer, effectWidth);
        for (std::int32_t j = 0; j < effect.columnCount; ++j) {
            const std::int32_t column = effect.firstColumn + j;
            if (column < 0 || column >= ctx->design.parameterCount) continue;
            const ParameterName& name = ctx->design.groupParameterNames[column];
            wzstmov(name.text, static_cast<std::int32_t>(name.length), ctx->report.labelBuffer, nameWidth);
            fill_levels(*m, effect, j, columns, values);
            add_table_row(o);
        }
    }
    finish_table(ctx, o);
}

}  // namespace tavro
