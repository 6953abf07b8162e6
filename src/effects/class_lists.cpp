// The CLASS and analysis-variable lists of a model record as the
// EFFECT statements extend them.
#include "effects/class_lists.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "effects/constructed_build.h"
#include "host/services.h"

namespace tavro {

namespace {

bool holds(const ClassVarRecord& record, std::int32_t variable) {
    return record.variable != nullptr && record.variable->number == variable;
}

// The position of the variable among count records, or -1.
std::int32_t find_record(const ClassVarRecord* records, std::int32_t count, std::int32_t variable) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (holds(records[i], variable)) return i;
    }
    return -1;
}

// A copy of the records with room for more cleared ones behind them.
ClassVarRecord* grown(const ClassVarRecord* records, std::int32_t count, std::int32_t more) {
    auto* copy = constructed_new<ClassVarRecord>(static_cast<std::int64_t>(count) + more);
    if (count > 0) std::memcpy(static_cast<void*>(copy), records, sizeof(ClassVarRecord) * static_cast<std::size_t>(count));
    return copy;
}

const VariableDescriptor* describe(DataSet* dataSet, std::int32_t variable) {
    const VariableDescriptor* d = nullptr;
    if (xvname(dataSet, variable, &d) != 0) return nullptr;
    return d;
}

}  // namespace

std::int32_t zlevEliminateListDups(std::int32_t* variables, std::int32_t count) {
    std::unordered_set<std::int32_t> seen;
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        if (seen.insert(variables[i]).second) variables[kept++] = variables[i];
    }
    return kept;
}

std::int32_t zlevPosOnClassList(const ModelSpec* spec, std::int32_t variable) {
    return find_record(spec->classVars, spec->classVarCount, variable);
}

std::int32_t zlevIsOnClassList(const ModelSpec* spec, std::int32_t count, const std::int32_t* variables) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (zlevPosOnClassList(spec, variables[i]) >= 0) return 1;
    }
    return 0;
}

std::int32_t class_level_width(const ModelSpec* spec, const VariableDescriptor* variable) {
    if (spec->truncateLength == 0) return 16;
    if (spec->truncateLength > 0) return spec->truncateLength;
    if (variable == nullptr) return 12;
    if (variable->format[0] != '\0') return variable->formatWidth;
    return variable->type == kVariableCharacter ? variable->length : 12;
}

void zlevAddToClassList(DataSet* dataSet, ModelSpec* spec, std::int32_t, const std::int32_t* variables) {
    if (zlevPosOnClassList(spec, variables[0]) >= 0) return;
    ClassVarRecord* records = grown(spec->classVars, spec->classVarCount, 1);
    ClassVarRecord& added = records[spec->classVarCount];
    added.variable = describe(dataSet, variables[0]);
    added.levelNameWidth = class_level_width(spec, added.variable);
    added.levelNameOffset = spec->totalLevelNameWidth;
    spec->totalLevelNameWidth += added.levelNameWidth;
    spec->maxLevelNameWidth = std::max(spec->maxLevelNameWidth, added.levelNameWidth);
    spec->classVars = records;
    ++spec->classVarCount;
}

std::int32_t zlevAddContVars(DataSet* dataSet, ModelSpec* spec, std::int32_t count, std::int32_t* variables,
                             std::int32_t* positions) {
    const std::int32_t existing = spec->variableCount;
    std::vector<std::int32_t> absent;  // the numbers to append, each once
    std::int32_t next = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        if (variables[i] < 1) continue;
        const std::int32_t at = find_record(spec->variables, existing, variables[i]);
        if (at >= 0) {
            positions[next++] = at;
            variables[i] = 0;
            continue;
        }
        auto k = std::find(absent.begin(), absent.end(), variables[i]) - absent.begin();
        if (k == static_cast<std::ptrdiff_t>(absent.size())) absent.push_back(variables[i]);
        positions[next++] = existing + static_cast<std::int32_t>(k);
    }
    if (absent.empty()) return 0;
    const auto added = static_cast<std::int32_t>(absent.size());
    ClassVarRecord* records = grown(spec->variables, existing, added);
    for (std::int32_t k = 0; k < added; ++k) records[existing + k].variable = describe(dataSet, absent[static_cast<std::size_t>(k)]);
    spec->variables = records;
    spec->variableCount = existing + added;
    // The appended numeric variables are cleared; the others stay.
    std::int32_t result = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        if (variables[i] < 1) continue;
        const std::int32_t k = find_record(records + existing, added, variables[i]);
        const VariableDescriptor* d = k >= 0 ? records[existing + k].variable : nullptr;
        if (d != nullptr && d->type == kVariableNumeric) variables[i] = 0;
        else result = 1;
    }
    return result;
}

}  // namespace tavro
