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

// A CLASS variable that the table shows: its number among the model's
// CLASS variables, and where its level texts lie in the value buffer.
struct LevelColumn {
    std::int32_t classVar;
    std::int32_t offset;
    std::int32_t width;
};

// The CLASS variables that the effects use, in the model's order, with
// their slices of one buffer.
std::vector<LevelColumn> level_columns(const ModelSpec& m) {
    std::vector<bool> used(static_cast<std::size_t>(m.classVarCount), false);
    for (std::int32_t e = 0; e < m.effectCount; ++e)
        for (std::int32_t c = 0; c < m.effects[e].classCompCount; ++c) used[static_cast<std::size_t>(m.effects[e].classComps[c])] = true;
    std::vector<LevelColumn> columns;
    std::int32_t offset = 0;
    for (std::int32_t v = 0; v < m.classVarCount; ++v) {
        if (!used[static_cast<std::size_t>(v)]) continue;
        const std::int32_t width = std::max(m.classVars[v].levelNameWidth, 1);
        columns.push_back({v, offset, width});
        offset += width;
    }
    return columns;
}

}  // namespace

void tvgbppi(ProcContext* ctx) {
    const ModelSpec* m = ctx->levelBlock.modelSpec;
    if (m == nullptr || m->classVarCount == 0 || m->constructedCount > 0) return;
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
        const VariableDescriptor* d = m->classVars[c.classVar].variable;
        const std::string name = d != nullptr ? std::string(d->name, static_cast<std::size_t>(d->nameLength)) : "Level";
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
            std::fill(values.begin(), values.end(), ' ');
            const bool hasRows = effect.columnLevels != nullptr && effect.columnLevelWidth >= effect.classCompCount;
            for (std::int32_t c = 0; hasRows && c < effect.classCompCount; ++c) {
                const std::int32_t v = effect.classComps[c];
                const auto at = std::find_if(columns.begin(), columns.end(), [v](const LevelColumn& l) { return l.classVar == v; });
                const std::int32_t level = effect.columnLevels[static_cast<std::int64_t>(j) * effect.columnLevelWidth + c];
                const ClassVarRecord& cv = m->classVars[v];
                if (at == columns.end() || level < 0 || level >= cv.levelCount || cv.levels == nullptr) continue;
                std::memcpy(values.data() + at->offset, cv.levels[level], static_cast<std::size_t>(std::min(at->width, cv.levelNameWidth)));
            }
            add_table_row(o);
        }
    }
    finish_table(ctx, o);
}

}  // namespace tavro
