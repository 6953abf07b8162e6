// Classic parameter names and labels: the design columns described to the
// parameter-name formatter (one ClassNameRecord per constructed effect and
// per CLASS variable, one ParameterNameEntry per column) and its names and
// labels copied into the model's columnNames and columnLabels.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/constructed_effect.h"
#include "effects/model_effects.h"
#include "effects/level_names.h"
#include "effects/parameter_names.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kZeroFilled = 0x3006;
constexpr std::int32_t kPrivateBlock = 1024;

template <typename T>
T* must(T* p) {
    if (p == nullptr) xexit(kExitMemory, 0);
    return p;
}

// Blank-pads a field of width characters with the first length of text.
void put_field(char* field, std::int32_t width, const char* text, std::int32_t length) {
    std::memset(field, ' ', static_cast<std::size_t>(width));
    if (text != nullptr && length > 0) std::memcpy(field, text, static_cast<std::size_t>(std::min(length, width)));
}

void put_field(char* field, std::int32_t width, const std::string& text) {
    put_field(field, width, text.data(), static_cast<std::int32_t>(text.size()));
}

// count level nodes owned by record, chained in order.
LevelNameNode* level_nodes(HostPool* pool, ClassNameRecord* record, std::int32_t count) {
    if (count <= 0) return nullptr;
    LevelNameNode* nodes = must(pool_new<LevelNameNode>(pool, count, kZeroFilled));
    for (std::int32_t k = 0; k < count; ++k) {
        nodes[k].owner = record;
        nodes[k].next = k + 1 < count ? &nodes[k + 1] : nullptr;
    }
    record->levelChain = nodes;
    return nodes;
}

// A constructed effect: named and labelled by the effect, one level per
// constructed column carrying the column's label in all four texts.
void describe_constructed(HostPool* pool, const ConstructedEffect& c, ClassNameRecord* r) {
    put_field(r->name, kNameField, c.name, c.nameLength);
    put_field(r->label, kLabelField, c.name, c.nameLength);
    r->nfl = 0;
    r->cprefix = r->lprefix = -1;
    LevelNameNode* nodes = level_nodes(pool, r, c.columnCount);
    for (std::int32_t k = 0; k < c.columnCount; ++k) {
        const char* text = c.labels != nullptr ? c.labels[k] : nullptr;
        const std::int32_t length = text != nullptr && c.labelLengths != nullptr ? c.labelLengths[k] : 0;
        put_field(nodes[k].classText, kNameField, text, length);
        put_field(nodes[k].label, kLabelField, text, length);
        put_field(nodes[k].effectName, kNameField, text, length);
        put_field(nodes[k].effectLabel, kLabelField, text, length);
    }
}

// A CLASS variable with levels: its name, label (the name when it has none),
// the width of its given format, its prefixes, and one node per level with
// the level text; crossed components of a numbered coding name the columns
// "OPOLY3" and label them "OPOLY 3".
void describe_class(HostPool* pool, const ClassVarRecord& v, ClassNameRecord* r) {
    const VariableDescriptor* d = v.variable;
    put_field(r->name, kNameField, d->name, d->nameLength);
    if (d->label != nullptr && d->labelLength > 0) put_field(r->label, kLabelField, d->label, d->labelLength);
    else put_field(r->label, kLabelField, d->name, d->nameLength);
    r->nfl = d->format[0] != '\0' && d->formatWidth > 0 ? d->formatWidth : 0;
    r->cprefix = v.cprefix;
    r->lprefix = v.lprefix;
    LevelNameNode* nodes = level_nodes(pool, r, v.levelCount);
    const char* prefix = numbered_label(v.coding);
    for (std::int32_t k = 0; k < v.levelCount; ++k) {
        LevelNameNode& n = nodes[k];
        put_field(n.classText, kNameField, v.levels[k], v.levelNameWidth);
        put_field(n.label, kLabelField, v.levels[k], v.levelNameWidth);
        if (prefix == nullptr) {
            std::memcpy(n.effectName, n.classText, kNameField);
            std::memcpy(n.effectLabel, n.label, kLabelField);
        } else {
            put_field(n.effectName, kNameField, prefix + std::to_string(k + 1));
            put_field(n.effectLabel, kLabelField, std::string(prefix) + " " + std::to_string(k + 1));
        }
    }
}

QuantNameComponent* describe_continuous(HostPool* pool, const ModelSpec* model) {
    if (model->variableCount <= 0) return nullptr;
    QuantNameComponent* quants = must(pool_new<QuantNameComponent>(pool, model->variableCount, kZeroFilled));
    for (std::int32_t i = 0; i < model->variableCount; ++i) {
        const VariableDescriptor* d = model->variables[i].variable;
        put_field(quants[i].name, kNameField, d->name, d->nameLength);
        put_field(quants[i].label, kLabelField, d->label, d->label != nullptr ? d->labelLength : 0);
    }
    return quants;
}

// The entries of one effect's columns: per column, the level nodes that its
// row of columnLevels selects (constructed components, then crossed, then
// nesting CLASS components) and the effect's continuous components. Crossed
// and constructed components lead, so they use the effect-specific texts.
void describe_columns(HostPool* pool, const ModelSpec* model, const ModelEffect& e, ClassNameRecord* records,
                      QuantNameComponent* quants, ParameterNameEntry* entries) {
    const std::int32_t nclass = e.constructedCompCount + e.classCompCount;
    const bool hasRows = e.columnLevels != nullptr && e.columnLevelWidth >= nclass;
    for (std::int32_t j = 0; j < e.columnCount; ++j) {
        ParameterNameEntry& p = entries[e.firstColumn + j];
        put_field(p.name, kNameField, nullptr, 0);
        put_field(p.label, kLabelField, nullptr, 0);
        if (model->interactionSeparatorLength != 0)
            p.sepint = {model->interactionSeparatorLength - 1, model->interactionSeparator};
        if (hasRows && nclass > 0) {
            const std::int32_t* row = e.columnLevels + static_cast<std::int64_t>(j) * e.columnLevelWidth;
            p.classComponents = must(pool_new<LevelNameNode*>(pool, nclass, kZeroFilled));
            for (std::int32_t c = 0; c < e.constructedCompCount; ++c)
                p.classComponents[c] = &records[e.constructedComps[c]].levelChain[row[c]];
            for (std::int32_t c = 0; c < e.classCompCount; ++c) {
                const std::int32_t at = e.constructedCompCount + c;
                p.classComponents[at] = &records[model->constructedCount + e.classComps[c]].levelChain[row[at]];
            }
            p.nclass = nclass;
            p.leadingEffectSpecific = e.constructedCompCount + e.crossedCount;
        }
        if (e.contCompCount > 0) {
            p.quantComponents = must(pool_new<QuantNameComponent*>(pool, e.contCompCount, kZeroFilled));
            for (std::int32_t c = 0; c < e.contCompCount; ++c) p.quantComponents[c] = &quants[e.contComps[c]];
            p.nquant = e.contCompCount;
        }
    }
}

// A text made a valid name by the host, without trailing blanks.
std::string host_name(const char* text, std::int32_t length) {
    const std::int32_t width = std::max(zvnamlen(), 1);
    std::string field(static_cast<std::size_t>(std::max(width, kNameField)), ' ');
    std::memcpy(field.data(), text, static_cast<std::size_t>(std::min(length, width)));
    zname(nullptr, field.data(), width);
    field.resize(static_cast<std::size_t>(wzstrip(field.data(), width)));
    return field;
}

char* pool_copy(HostPool* pool, const std::string& text) {
    char* out = must(pool_new<char>(pool, static_cast<std::int64_t>(text.size()) + 1, kZeroFilled));
    std::memcpy(out, text.data(), text.size());
    return out;
}

// The formatter's names and labels into the model's columns; column 0 of a
// model with an intercept is "Intercept".
void copy_names(ModelSpec* model, HostPool* pool, const ParameterNameEntry* entries) {
    model->columnNames = must(pool_new<char*>(pool, std::max(1, model->columnCount), kZeroFilled));
    model->columnLabels = must(pool_new<char*>(pool, std::max(1, model->columnCount), kZeroFilled));
    const bool intercept = (model->flags & kSpecNoIntercept) == 0;
    for (std::int32_t i = 0; i < model->columnCount; ++i) {
        std::string name, label;
        if (i == 0 && intercept) {
            name = host_name(kInterceptName, static_cast<std::int32_t>(std::strlen(kInterceptName)));
            label = kInterceptName;
        } else {
            name = host_name(entries[i].name, wzstrip(entries[i].name, kNameField));
            label.assign(entries[i].label, static_cast<std::size_t>(wzstrip(entries[i].label, kLabelField)));
        }
        model->columnNames[i] = pool_copy(pool, name);
        model->columnLabels[i] = pool_copy(pool, label);
        model->longestName = std::max(model->longestName, static_cast<std::int32_t>(name.size()));
        model->longestLabel = std::max(model->longestLabel, static_cast<std::int32_t>(label.size()));
    }
}

}  // namespace

// Inputs: the model of the level block with its CLASS variables' levels,
// the constructed effects' labels and every effect's columnLevels.
// Outputs: columnNames and columnLabels of every design column (memory of
// the data-set holder's pool), longestName and longestLabel. Work: a private
// pool for the formatter's records, levels and entries.
void ParmName(LevelBlock* lb) {
    ModelSpec* model = lb->modelSpec;
    HostPool* work = must(xmpoolc(0, kPrivateBlock, 0));
    const std::int32_t recordCount = model->constructedCount + model->classVarCount;
    ClassNameRecord* records = recordCount > 0 ? must(zmnalcl(recordCount, work)) : nullptr;
    for (std::int32_t c = 0; c < model->constructedCount; ++c)
        describe_constructed(work, model->constructedEffects[c], &records[c]);
    for (std::int32_t v = 0; v < model->classVarCount; ++v) {
        if (model->classVars[v].levelCount > 0)
            describe_class(work, model->classVars[v], &records[model->constructedCount + v]);
    }
    QuantNameComponent* quants = describe_continuous(work, model);
    ParameterNameEntry* entries = must(pool_new<ParameterNameEntry>(work, std::max(1, model->columnCount), kZeroFilled));
    for (std::int32_t e = 0; e < model->effectCount; ++e)
        describe_columns(work, model, model->effects[e], records, quants, entries);
    for (std::int32_t r = 0; r < recordCount; ++r) zmnprcl(&records[r], 1);
    zmname(entries, model->columnCount);
    copy_names(model, lb->dataSet->pool, entries);
    xmpoold(work);
}

}  // namespace tavro
