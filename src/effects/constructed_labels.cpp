// The labels of the constructed effects' own columns: the variable names and
// level labels of a collection, the basis numbers of a spline, the levels of
// a lagged variable, the empty label of a separate polynomial term.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/constructed_effect.h"
#include "effects/level_names.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kZeroFilled = 0x3006;
constexpr char kLevelJoin[] = ":";

std::string variable_name(const ClassVarRecord& v) {
    return v.variable != nullptr ? std::string(v.variable->name, static_cast<std::size_t>(v.variable->nameLength)) : "";
}

// The level labels of a CLASS variable's columns, one fewer under full rank,
// each after the given prefix.
void add_level_labels(const ClassVarRecord& v, bool fullRank, const std::string& prefix, std::vector<std::string>* out) {
    const std::int32_t columns = fullRank ? v.levelCount - 1 : v.levelCount;
    char text[512];
    for (std::int32_t k = 0; k < columns; ++k) {
        const std::int32_t n = level_label(v, k, text, sizeof text);
        out->push_back(prefix + std::string(text, static_cast<std::size_t>(n)));
    }
}

// Continuous names first, then "name:level" per CLASS column.
void collection_labels(const ModelSpec* model, const ConstructedEffect& c, bool fullRank, std::vector<std::string>* out) {
    for (std::int32_t i = 0; i < c.contCount; ++i) out->push_back(variable_name(model->variables[c.contPositions[i]]));
    for (std::int32_t i = 0; i < c.classCount; ++i) {
        const ClassVarRecord& v = model->classVars[c.classPositions[i]];
        add_level_labels(v, fullRank, variable_name(v) + kLevelJoin, out);
    }
}

// The basis numbers 1, 2, ... per variable, after "name:" when the spline
// has more than one variable; none for a spline given in parts.
void spline_labels(const ModelSpec* model, const ConstructedEffect& c, std::vector<std::string>* out) {
    const SplineSpec* s = c.splineSpec;
    if (s == nullptr || s->split != 0) return;
    for (std::int32_t i = 0; i < c.contCount; ++i) {
        const std::string prefix = c.contCount > 1 ? variable_name(model->variables[c.contPositions[i]]) + kLevelJoin : "";
        for (std::int32_t k = 1; k <= s->columnsPerVariable; ++k) out->push_back(prefix + std::to_string(k));
    }
}

bool listed(std::int32_t e, std::int32_t count, const std::int32_t* list) {
    if (count == 0) return true;
    return std::find(list, list + count, e) != list + count;
}

}  // namespace

// Inputs: the record and its model's CLASS levels (and, for a spline, the
// set-up's columnsPerVariable). Outputs: labels (one text per label, NUL
// after the counted characters), labelLengths and labelWidth, from the
// data-set holder's pool. A record that has labels is left alone.
void zlevEftVarParmLevName(LevelBlock* lb, ConstructedEffect* record) {
    if (record->labels != nullptr) return;
    const ModelSpec* model = lb->modelSpec;
    const bool fullRank = (model->flags & kSpecFullRank) != 0;
    std::vector<std::string> labels;
    switch (record->effectType) {
    case ConstructedType::Collection: collection_labels(model, *record, fullRank, &labels); break;
    case ConstructedType::Spline: spline_labels(model, *record, &labels); break;
    case ConstructedType::Polynomial:
        if (record->splitPart != 0) labels.emplace_back();
        break;
    case ConstructedType::Lag:
        if (record->lagSpec != nullptr) add_level_labels(model->classVars[record->lagSpec->lagVar], fullRank, "", &labels);
        break;
    default: break;
    }
    if (labels.empty()) return;
    HostPool* pool = lb->dataSet->pool;
    const auto count = static_cast<std::int64_t>(labels.size());
    record->labels = pool_new<char*>(pool, count, kZeroFilled);
    record->labelLengths = pool_new<std::int32_t>(pool, count, kZeroFilled);
    if (record->labels == nullptr || record->labelLengths == nullptr) xexit(kExitMemory, 0);
    record->labelWidth = 0;
    for (std::size_t k = 0; k < labels.size(); ++k) {
        const auto n = static_cast<std::int32_t>(labels[k].size());
        char* text = pool_new<char>(pool, n + 1, kZeroFilled);
        if (text == nullptr) xexit(kExitMemory, 0);
        std::memcpy(text, labels[k].data(), labels[k].size());
        record->labels[k] = text;
        record->labelLengths[k] = n;
        record->labelWidth = std::max(record->labelWidth, n);
    }
}

void zlevEftVarLevNames(LevelBlock* lb, std::int32_t count, const std::int32_t* list) {
    ModelSpec* model = lb->modelSpec;
    for (std::int32_t c = 0; c < model->constructedCount; ++c) {
        if (listed(c, count, list)) zlevEftVarParmLevName(lb, &model->constructedEffects[c]);
    }
}

}  // namespace tavro
