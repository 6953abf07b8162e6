// The design set-up of one pass over the data (the whole input, or one BY
// group): callbacks, CLASS levels and ranges, value buffers, effect level
// tables, label widths, constructed effects, columns, names and the fit
// services.
#include "design/design_setup.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "design/constructed_setup.h"
#include "design/data_access.h"
#include "design/design_callbacks.h"
#include "design/fit_services.h"
#include "design/level_tables.h"
#include "design/level_slices.h"
#include "design/range_slices.h"
#include "effects/level_lists.h"
#include "effects/level_names.h"
#include "effects/level_threads.h"
#include "effects/level_work.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/proc_instance.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kZeroFilled = 0x3006;
constexpr std::int32_t kAttachFormats = 70;

// n zeros from pool; the step ends when the pool is exhausted.
template <class T>
T* pool_array(HostPool* pool, std::int64_t n) {
    if (n < 1) return nullptr;
    T* a = pool_new<T>(pool, n, kZeroFilled);
    if (a == nullptr) {
        xmemmsg(n * static_cast<std::int64_t>(sizeof(T)));
        xexit(kExitMemory, 0);
    }
    return a;
}

template <class T>
T* holder_array(LevelBlock* lb, std::int64_t n) {
    return pool_array<T>(lb->dataSet->pool, n);
}

// The CLASS variables of a MULTIMEMBER effect must agree on whether
// a missing value is a level.
void check_multimember_missing(const ModelSpec* model) {
    for (std::int32_t c = 0; c < model->constructedCount; ++c) {
        const ConstructedEffect& ce = model->constructedEffects[c];
        if (ce.effectType != ConstructedType::Multimember || ce.classCount == 0) continue;
        std::int32_t missingLevels = 0;
        for (std::int32_t k = 0; k < ce.classCount; ++k)
            missingLevels += model->classVars[ce.classPositions[k]].missingLevels != 0 ? 1 : 0;
        if (missingLevels == 0 || missingLevels == ce.classCount) continue;
        xpmlog(msg::effect::kMultimemberMissingConflict, {MsgArg(ce.nameLength), MsgArg(ce.name, ce.nameLength)});
        xexit(kExitRefused, 0);
    }
}

// Flags, moments and the frequency and weight entries.
void prepare_model(LevelBlock* lb, ModelSpec* model) {
    model->lagPresent = 0;
    check_multimember_missing(model);
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        ClassVarRecord& v = model->classVars[i];
        if (v.constructedMember != 0 && v.missingLevels != 0) v.constructedMember = 0;
    }
    for (MomentBlock* m : {model->momentsBlock, model->weightedMomentsBlock}) {
        if (m == nullptr) continue;
        std::fill(m->sums, m->sums + model->variableCount, 0.0);
        std::fill(m->sumSquares, m->sumSquares + model->variableCount, 0.0);
    }
    if (lb->freqRecord != nullptr && model->freqVarCopy == nullptr) model->freqVarCopy = lb->freqRecord;
    if (lb->weightRecord == nullptr) lb->weightCount = 0;
    else if (lb->weightCount < 1) lb->weightCount = 1;
}

// The variable numbers of the case variables, found again by name.
void refresh_variable_numbers(LevelBlock* lb) {
    DataSet* ds = lb->dataSet != nullptr ? lb->dataSet->dataSet : nullptr;
    if (ds == nullptr) return;
    auto refresh = [&](ClassVarRecord* entry) {
        if (entry == nullptr || entry->variable == nullptr || entry->variable->number < 0) return;
        std::int32_t number = 0;
        if (xvfind(ds, entry->variable->name, entry->variable->nameLength, &number) == 0 && number != entry->variable->number)
            const_cast<VariableDescriptor*>(entry->variable)->number = number;
    };
    for (std::int32_t i = 0; i < lb->timeVariableCount; ++i) refresh(&lb->responseVariables[i]);
    for (std::int32_t i = 0; i < lb->weightCount; ++i) refresh(&lb->weightRecord[i]);
    for (ClassVarRecord* entry : {lb->freqRecord, lb->responseAuxVar, lb->designAuxVar}) refresh(entry);
}

// The reference request of CLASS variable i saved on the first set-up and
// restored on later ones; a reference given by value is matched against
// the collected values, both left-justified unless the variable keeps
// blanks. False when it matches none; levels then holds the variable's
// levels in order, for the log.
bool reference_value_found(LevelWork* work, ClassVarRecord* v, std::int32_t i, std::vector<std::string>* levels) {
    if (v->referenceRequest == ReferenceLevel::Unset) v->referenceRequest = v->reference;
    else v->reference = v->referenceRequest;
    if (v->reference != ReferenceLevel::Quoted || work->levelCounts[i] == 0) return true;
    const std::int32_t width = v->levelNameWidth;
    const char* given = v->referenceText != nullptr ? v->referenceText : "";
    std::vector<char> want(given, given + std::strlen(given));
    if (v->keepBlanks == 0) wzstjls(want.data(), static_cast<std::int32_t>(want.size()), 'l', nullptr, nullptr);
    const std::int32_t wantLength = wzstrip(want.data(), static_cast<std::int32_t>(want.size()));
    std::vector<char> text(static_cast<std::size_t>(width));
    TreeRecord* root = work->levelSets[i];
    for (TreeRecord* t = ztreord(root); t != nullptr; t = ztreord(root)) {
        std::fill(text.begin(), text.end(), ' ');
        std::memcpy(text.data(), reinterpret_cast<const char*>(t) + work->keyOffset, static_cast<std::size_t>(width));
        if (v->keepBlanks == 0) wzstjls(text.data(), width, 'l', nullptr, nullptr);
        if (wzstrip(text.data(), width) == wantLength && std::memcmp(text.data(), want.data(), static_cast<std::size_t>(wantLength)) == 0) {
            ztreofx(root);
            return true;
        }
        levels->emplace_back(text.data(), static_cast<std::size_t>(wzstrip(text.data(), width)));
    }
    return false;
}

// The levels of a CLASS variable as one text, each quoted; a long list ends
// with the count of those not shown.
std::string quoted_levels(const std::vector<std::string>& levels) {
    constexpr std::size_t kShown = 20;
    std::string out;
    for (std::size_t k = 0; k < levels.size() && k < kShown; ++k) {
        if (k > 0) out += k + 1 == levels.size() ? " and " : ", ";
        out += "'" + levels[k] + "'";
    }
    if (levels.size() > kShown) out += " and " + std::to_string(levels.size() - kShown) + " more";
    return out;
}

// Collects the CLASS values and continuous ranges: the work record over
// the block's callbacks, the threading decision, the reading.
LevelWork* collect_values(LevelBlock* lb, ModelSpec* model, DataSet* ds) {
    LevelWork* work = zlevini(ds, model);
    if (work == nullptr) xexit(kExitMemory, 0);
    work->init = &LevGetInit;
    work->next = &LevGetNext;
    work->values = &LevGetVals;
    if (lb->levelIndexFn != nullptr) work->filter = &LevFilter;
    work->source = lb;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        ClassVarRecord& v = model->classVars[i];
        if (v.variable != nullptr && v.variable->number > 0) continue;
        // Nothing of the data gives this variable a value: it gets no
        // levels, and its missing value leaves the observation complete.
        work->collect[i] = 0;
        v.skipMissing = 1;
    }
    const std::int32_t forced = ztestthread("zlev", 4);
    if (forced == 0) lb->useThreads = 0;
    else if (forced > 0) lb->useThreads = 1;
    const bool started = lb->useThreads != 0 && zlevrinit(lb, work) == 1;
    if (!started) {
        for (std::int32_t i = 0; i < model->classVarCount; ++i) {
            const VariableDescriptor* d = model->classVars[i].variable;
            if (d != nullptr && d->number > 0) xffile(ds, kAttachFormats, &d->number, 1);
        }
    }
    const bool sliced =
        !started && (collect_ranges_in_slices(lb, work, model) || collect_levels_in_slices(lb, work, model));
    if (!sliced) zlevadd(ds, work, model);
    if (work->threads != nullptr && work->threads->workerCount == 0) lb->useThreads = 0;
    return work;
}

// CLASS levels, reference levels, level lists and the continuous
// ranges; 2 when a reference value matches no level.
std::int32_t collect_levels(LevelBlock* lb, ModelSpec* model) {
    LevelWork* work = collect_values(lb, model, lb->dataSet->dataSet);
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        ClassVarRecord* v = &model->classVars[i];
        std::vector<std::string> levels;
        if (reference_value_found(work, v, i, &levels)) continue;
        const VariableDescriptor* d = v->variable;
        xpmlog(msg::level::kReferenceNotLevel, {MsgArg(d->nameLength), MsgArg(d->name, d->nameLength)});
        xpmlog(msg::level::kReferenceLevelsListed,
               {MsgArg(v->referenceText != nullptr ? v->referenceText : ""), MsgArg(d->nameLength),
                MsgArg(d->name, d->nameLength), MsgArg(quoted_levels(levels).c_str())});
        model->specReturnCode = std::max(model->specReturnCode, kExitImproperPosterior);  // the reference level misfits
        xmpoold(work->pool);
        return kDesignReferenceUnknown;
    }
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        if (work->levelCounts[i] > 0) model->classVars[i].levelCount = zlevlls(lb->dataSet->pool, work, model, i, nullptr);
    }
    for (std::int32_t i = 0; i < model->variableCount; ++i) {
        ClassVarRecord& v = model->variables[i];
        double range[2] = {v.centre, v.halfRange};
        v.status = zlevllm(nullptr, work, nullptr, i, range);
        v.centre = range[0];
        v.halfRange = range[1];
    }
    xmpoold(work->pool);
    return kDesignReady;
}

bool needs_levels(const ModelSpec* model) {
    return (model->classVarCount > 0 && model->classVars[0].levelCount == 0) ||
           (model->variableCount > 0 && model->variables[0].status == 0);
}

bool used_by_an_effect(const ModelSpec* model, std::int32_t i) {
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        const ModelEffect& effect = model->effects[e];
        const std::int32_t* vars = effect.allClassVars != nullptr ? effect.allClassVars : effect.classComps;
        const std::int32_t n = effect.allClassVars != nullptr ? effect.allClassCount : effect.classCompCount;
        if (std::find(vars, vars + n, i) != vars + n) return true;
    }
    return false;
}

// Whether a coding compares the levels with a reference level.
bool coded_against_reference(ClassCoding coding) {
    switch (coding) {
    case ClassCoding::Effect:
    case ClassCoding::OrthEffect:
    case ClassCoding::Reference:
    case ClassCoding::OrthReference:
    case ClassCoding::Glm: return true;
    default: return false;
    }
}

// Every CLASS variable has levels and every continuous variable
// a centre. A CLASS variable hidden from the set-up (no data-set variable)
// that no effect uses has none and is left alone.
bool usable(const ModelSpec* model) {
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        const bool hidden = v.variable == nullptr || v.variable->number < 1;
        if (v.levelCount == 0 && (!hidden || used_by_an_effect(model, i))) return false;
    }
    for (std::int32_t i = 0; i < model->variableCount; ++i) {
        if (is_missing(model->variables[i].centre)) return false;
    }
    return true;
}

// The value buffers of the block.
void allocate_buffers(LevelBlock* lb, const ModelSpec* model) {
    allocate_value_buffers(lb, lb->dataSet->pool);
    lb->maxLevels = 0;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) lb->maxLevels = std::max(lb->maxLevels, model->classVars[i].levelCount);
    lb->levelScratch = holder_array<double>(lb, lb->maxLevels);
}

// The width of the level labels (and of the raw levels of a
// character variable): the numbered labels of the orthogonal and
// polynomial codings, the level texts of a character variable.
void set_label_widths(ModelSpec* model) {
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        ClassVarRecord& v = model->classVars[i];
        v.labelWidth = v.rawWidth = 0;
        if (numbered_label(v.coding) != nullptr) {
            v.labelWidth = level_label_width(v);
        } else if (is_character(v)) {
            v.labelWidth = level_label_width(v);
            for (std::int32_t k = 0; k < v.levelCount; ++k) v.rawWidth = std::max(v.rawWidth, v.representatives[k].length);
        }
    }
}

// Names and labels of every column, made unique.
void name_columns(LevelBlock* lb, ModelSpec* model) {
    zlevEftVarLevNames(lb, 0, nullptr);
    zlevLevelsAll(lb, 0, nullptr);
    zlevParmName(lb, 0, nullptr);
    if ((model->classVarCount > 0 || model->constructedCount > 0) && model->noUniqueNames == 0)
        unique_column_names(model, lb->dataSet->pool);
}

// The fit services over the block.
void set_up_fit_services(LevelBlock* lb) {
    FitServices& f = lb->fitServices;
    if (f.fitGetY == nullptr) f.fitGetY = &FitGetY;
    if (f.fitGetW == nullptr) f.fitGetW = &FitGetW;
    f.fitResponseCount = lb->timeVariableCount;
    f.fitResponses = holder_array<double>(lb, lb->timeVariableCount);
    f.fitCache = nullptr;
    zlevfx(&f);
}

}  // namespace

void allocate_value_buffers(LevelBlock* lb, HostPool* pool) {
    const ModelSpec* model = lb->modelSpec;
    lb->contValues = pool_array<double>(pool, model->variableCount);
    lb->levelIndices = pool_array<std::int32_t>(pool, model->classVarCount);
    lb->classText = pool_array<char*>(pool, model->classVarCount);
    for (std::int32_t i = 0; i < model->classVarCount; ++i)
        lb->classText[i] = pool_array<char>(pool, model->classVars[i].levelNameWidth + 1);
    lb->responseOnClass = pool_array<std::int32_t*>(pool, lb->timeVariableCount);
    if (lb->responseOnClass != nullptr) FindYonClass(lb);
}

// A callback that cannot be registered would leave its cell empty; the step
// ends instead.
void design_routine_not_registered() {
    xpmlog(msg::kCallbackNotRegistered);
    xexit(kExitSetup, 0);
}

void install_design_callbacks(LevelBlock* lb) {
    const bool across = (lb->modelSpec->flags & kSpecAcrossBy) != 0;
    register_design_routine(across ? &GetInitAcrossBy : static_cast<DesignInitFn>(&GetInit), &lb->byInitCallback);
    register_design_routine(across ? &GetNextAcrossBy : static_cast<DesignNextFn>(&GetNext), &lb->byNextCallback);
    if (lb->valuesFn == nullptr) install_values_callback(lb);
}

// Inputs: the block (its holder, case variables, callbacks and threads) and
// its modelSpec with the effects, CLASS and continuous variables. Outputs:
// levels, codings and ranges of the variables, the block's value buffers,
// every effect's levelCount, levelTable, firstColumn and columnCount, the
// model's columnCount, names (unless noNames) and the fit services. Status:
// see design_setup.h.
std::int32_t zlevrgi(LevelBlock* lb) {
    ModelSpec* model = lb->modelSpec;
    prepare_model(lb, model);
    install_design_callbacks(lb);
    refresh_variable_numbers(lb);
    if (needs_levels(model)) {
        const std::int32_t status = collect_levels(lb, model);
        if (status != kDesignReady) return status;
    }
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        if (model->effects[e].classCompCount > 0) model->effects[e].radix = nullptr;
    }
    if ((model->flags2 & kSpecKeepIncomplete) == 0 && !usable(model)) return kDesignNoData;
    allocate_buffers(lb, model);
    if ((model->flags & kSpecFullRank) == 0) build_level_tables(lb);
    set_label_widths(model);
    if (zlevefti(lb) != 0) return kDesignConstructedFailed;
    model->columnCount = 0;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        model->effects[e].firstColumn = model->columnCount;
        model->effects[e].columnCount = zlevedf(model, e);
        model->columnCount += model->effects[e].columnCount;
    }
    if ((model->flags & kSpecNoNames) == 0) name_columns(lb, model);
    set_up_fit_services(lb);
    return kDesignReady;
}

std::int32_t levelize_data_variables(ProcContext* ctx, ModelSpec* spec) {
    const EffectParseState* state = ctx->design.effectParseState;
    const std::int32_t n = spec->variableCount + spec->classVarCount;
    if (state == nullptr || state->newNames.count <= 0 || n <= 0) return zlevrgi(&ctx->levelBlock);
    auto* hidden = pool_new<const VariableDescriptor*>(ctx->host.auxPool, n);
    auto record = [&](std::int32_t i) -> ClassVarRecord& {
        return i < spec->variableCount ? spec->variables[i] : spec->classVars[i - spec->variableCount];
    };
    for (std::int32_t i = 0; i < n; ++i) {
        hidden[i] = record(i).variable;
        if (hidden[i] != nullptr && hidden[i]->number < 1) record(i).variable = nullptr;
    }
    const std::int32_t status = zlevrgi(&ctx->levelBlock);
    for (std::int32_t i = 0; i < n; ++i) record(i).variable = hidden[i];
    vmfree_handler(ctx->host.auxPool, hidden, -1, 4);
    return status;
}

void note_default_references(const ModelSpec* model) {
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        if (v.referenceGiven != 0 || v.levelCount < 2 || v.levels == nullptr || v.variable == nullptr ||
            !coded_against_reference(v.coding) || !used_by_an_effect(model, i))
            continue;
        // A reference not given is the last level, where every coding keeps it.
        const char* level = v.levels[v.levelCount - 1];
        const std::int32_t length = wzstrip(level, v.levelNameWidth);
        const VariableDescriptor* d = v.variable;
        xpmlog(msg::level::kDefaultReference,
               {MsgArg(d->nameLength), MsgArg(d->name, d->nameLength), MsgArg(length), MsgArg(level, length)});
    }
}

bool warn_pooled_levels(const ModelSpec* model) {
    bool warned = false;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        if (v.pooledValues <= 0 || v.levelCount < 1 || v.variable == nullptr) continue;
        const VariableDescriptor* d = v.variable;
        const auto values = static_cast<long long>(v.levelCount) + v.pooledValues;
        const auto levels = static_cast<long long>(v.levelCount);
        const char* noun = levels == 1 ? "level" : "levels";
        if (is_character(v) && v.levelNameWidth < d->length) {
            xpmlog(msg::level::kPooledCutTexts, {MsgArg(d->nameLength), MsgArg(d->name, d->nameLength), MsgArg(values),
                                                 MsgArg(levels), MsgArg(noun), MsgArg(v.levelNameWidth)});
        } else if (is_character(v)) {
            xpmlog(msg::level::kPooledTexts,
                   {MsgArg(d->nameLength), MsgArg(d->name, d->nameLength), MsgArg(values), MsgArg(levels), MsgArg(noun)});
        } else {
            xpmlog(msg::level::kPooledNumbers,
                   {MsgArg(d->nameLength), MsgArg(d->name, d->nameLength), MsgArg(values), MsgArg(levels), MsgArg(noun),
                    MsgArg(v.levelNameWidth), MsgArg(d->nameLength), MsgArg(d->name, d->nameLength)});
        }
        warned = true;
    }
    return warned;
}

}  // namespace tavro
