// The model effects of a MODEL or RANDOM statement.
//
// Variable codes in a parsed effect's lists: 0 and above a position among
// the listed analysis variables (continuous list) or the CLASS variables
// (CLASS lists); kProgramVariableCode - i the i-th variable that the
// programming statements make, which stands behind the n listed analysis
// variables at n + i; kEffectNameCode - k the constructed effect of EFFECT
// statement k (statement order from 0), in a crossed list only.
#include "effects/model_effects.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/constructed_effect.h"
#include "common/current_step.h"
#include "common/proc_context.h"
#include "effects/class_lists.h"
#include "effects/effect_parser.h"
#include "effects/effect_statements.h"
#include "host/proc_instance.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// The CLASS defaults that every new CLASS record takes.
constexpr ClassCoding kDefaultCoding = ClassCoding::Effect;
constexpr ReferenceLevel kDefaultReference = ReferenceLevel::Last;
constexpr std::int32_t kDefaultNameLimit = 20;

// The step's pool, which the model record lives in.
HostPool* spec_pool() {
    const ProcContext* ctx = current_context();
    return ctx != nullptr && ctx->host.procPool != nullptr ? ctx->host.procPool : host().taskPool;
}

bool is_program_variable_code(std::int32_t code) { return code <= kProgramVariableCode && code > kEffectNameCode; }
bool is_effect_name_code(std::int32_t code) { return code <= kEffectNameCode; }

// The parse result's list n (null for a negative n or without lists).
const ParseVariableList* parse_result_list(std::int32_t n) {
    const ProcInstance* instance = current_instance();
    if (n < 0 || instance == nullptr || instance->variableLists == nullptr || n >= kParseListCount) return nullptr;
    return &instance->variableLists[n];
}

std::int32_t extra_variable_count(const ModelSpec* spec) {
    return spec->nameLookup != nullptr ? spec->nameLookup->nameCount : 0;
}

// Whether text equals "Intercept" ignoring letter case and trailing blanks.
bool names_intercept(const char* text, std::int32_t length) { return wzstcmn(text, length, kInterceptName, 9) == 0; }

// A NUL-terminated copy of text in pool; "Intercept" in any case is stored
// as exactly "Intercept".
char* effect_name_copy(const char* text, std::int32_t length, HostPool* pool) {
    if (text == nullptr) length = 0;
    if (length > 0 && names_intercept(text, length)) {
        text = kInterceptName;
        length = 9;
    }
    char* copy = pool_new<char>(pool, static_cast<std::int64_t>(length) + 1);
    if (length > 0) std::memcpy(copy, text, static_cast<std::size_t>(length));
    return copy;
}

std::int32_t* int_copy(const std::int32_t* values, std::int32_t count, HostPool* pool) {
    if (count <= 0) return nullptr;
    auto* copy = pool_new<std::int32_t>(pool, count);
    std::memcpy(copy, values, static_cast<std::size_t>(count) * sizeof(std::int32_t));
    return copy;
}

// The analysis-variable records: the listed variables, then those that the
// programming statements make (their descriptors from the name lookup).
void build_analysis_variables(ModelSpec* spec, DataSet* dataSet, const ParseVariableList* listed) {
    const std::int32_t listedCount = listed != nullptr ? listed->count : 0;
    const std::int32_t extra = extra_variable_count(spec);
    spec->variableCount = listedCount + extra;
    spec->variables = spec->variableCount > 0 ? pool_new<ClassVarRecord>(spec_pool(), spec->variableCount) : nullptr;
    for (std::int32_t i = 0; i < listedCount; ++i) {
        const VariableDescriptor* d = nullptr;
        xvname(dataSet, listed->items[i], &d);
        spec->variables[i].variable = d;
    }
    std::int32_t counter = 0;
    for (std::int32_t i = 0; i < extra; ++i) {
        VariableDescriptor* d = nullptr;
        TVRGetNAMESTR(spec->nameLookup->names, nullptr, &d, &counter);
        spec->variables[listedCount + i].variable = d;
    }
}

// The CLASS-variable records with the model's defaults and their level
// widths and offsets; the host attaches the variables' formats first.
void build_class_variables(ModelSpec* spec, DataSet* dataSet, const ParseVariableList* listed) {
    const std::int32_t count = listed != nullptr ? listed->count : 0;
    if (count > 0) xffile(dataSet, 70, listed->items, count);
    spec->classVarCount = count;
    spec->classVars = count > 0 ? pool_new<ClassVarRecord>(spec_pool(), count) : nullptr;
    spec->totalLevelNameWidth = 0;
    spec->maxLevelNameWidth = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        ClassVarRecord& r = spec->classVars[i];
        r.orderCode = LevelOrder::Unset;
        r.coding = spec->coding;
        r.missingLevels = spec->missingLevels;
        r.reference = spec->reference;
        r.descending = spec->descending;
        r.cprefix = -1;
        r.lprefix = -1;
        const VariableDescriptor* d = nullptr;
        xvname(dataSet, listed->items[i], &d);
        r.variable = d;
        r.levelNameWidth = class_level_width(spec, d);
        r.levelNameOffset = spec->totalLevelNameWidth;
        spec->totalLevelNameWidth += r.levelNameWidth;
        spec->maxLevelNameWidth = std::max(spec->maxLevelNameWidth, r.levelNameWidth);
    }
}

// The parsed effects of a statement's effect slot.
const EffectRecord* const* parsed_effects(const StatementNode* statement, std::int32_t slot, std::int32_t* count) {
    *count = 0;
    const OptionSlot* s = statement != nullptr ? statement_slot(statement, slot) : nullptr;
    if (s == nullptr || s->listKind != kListEffects || s->list == nullptr) return nullptr;
    *count = static_cast<std::int32_t>(s->value.count);
    return static_cast<const EffectRecord* const*>(s->list);
}

// The number of records of EFFECT statement k (at least 1).
std::int32_t statement_records(const ModelSpec* spec, std::int32_t k) {
    if (spec->statementRanges == nullptr) return 1;
    return std::max(1, spec->statementRanges[k].count);
}

// How many model effects a parsed effect becomes: the product of the record
// counts of the constructed effects it crosses.
std::int32_t effect_spread(const ModelSpec* spec, const EffectRecord* parsed) {
    std::int32_t spread = 1;
    for (std::int32_t i = 0; i < parsed->crossed.count; ++i) {
        const std::int32_t code = parsed->crossed.elements[i];
        if (is_effect_name_code(code)) spread *= statement_records(spec, kEffectNameCode - code);
    }
    return spread;
}

// Program-variable codes become positions behind the listed analysis
// variables.
void resolve_program_variables(ModelEffect* e, std::int32_t listedVarCount) {
    auto resolve = [&](std::int32_t* codes, std::int32_t n) {
        for (std::int32_t i = 0; i < n; ++i) {
            if (is_program_variable_code(codes[i])) codes[i] = listedVarCount - codes[i] + kProgramVariableCode;
        }
    };
    resolve(e->contComps, e->contCompCount);
    resolve(e->classComps, e->classCompCount);
}

// Moves the constructed-effect codes of the crossed list to
// constructedComps (as the index of the statement's first record) and
// compacts the CLASS components.
void separate_constructed(ModelSpec* spec, ModelEffect* e) {
    std::int32_t moved = 0;
    for (std::int32_t i = 0; i < e->crossedCount; ++i) moved += is_effect_name_code(e->classComps[i]) ? 1 : 0;
    if (moved == 0) return;
    e->constructedComps = pool_new<std::int32_t>(spec_pool(), moved);
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < e->classCompCount; ++i) {
        const std::int32_t code = e->classComps[i];
        if (i < e->crossedCount && is_effect_name_code(code)) {
            const std::int32_t k = kEffectNameCode - code;
            e->constructedComps[e->constructedCompCount++] =
                spec->statementRanges != nullptr ? spec->statementRanges[k].first : k;
        } else {
            e->classComps[kept++] = code;
        }
    }
    e->crossedCount -= moved;
    e->classCompCount -= moved;
    if (e->classCompCount == 0) {
        e->classComps = nullptr;
        e->crossedComps = nullptr;
        e->nestedComps = nullptr;
        e->radix = nullptr;
    } else {
        e->crossedComps = e->classComps;
        e->nestedComps = e->classComps + e->crossedCount;
    }
    e->constructedHeader = &spec->constructedCount;
}

// The number of records of the statement whose first record is first.
std::int32_t parts_of(const ModelSpec* spec, std::int32_t first) {
    if (spec->constructedEffects == nullptr || first < 0 || first >= spec->constructedCount) return 1;
    return std::max(1, spec->constructedEffects[first].statementRecordCount);
}

// One model effect per combination of parts of the split constructed
// components: with n_i parts of component i and multipliers r_last = 1,
// r_i = r_(i+1) n_(i+1), copy c takes part (c / r_i) mod n_i of component i,
// so the last component varies fastest.
void expand_parts(ModelSpec* spec, ModelEffect* first, std::int32_t spread) {
    const std::int32_t n = first->constructedCompCount;
    HostPool* pool = spec_pool();
    const std::int32_t* base = int_copy(first->constructedComps, n, pool);
    auto* counts = pool_new<std::int32_t>(pool, n);
    auto* radix = pool_new<std::int32_t>(pool, n);
    for (std::int32_t i = 0; i < n; ++i) counts[i] = parts_of(spec, base[i]);
    radix[n - 1] = 1;
    for (std::int32_t i = n - 2; i >= 0; --i) radix[i] = radix[i + 1] * counts[i + 1];
    first->name = nullptr;
    for (std::int32_t c = 0; c < spread; ++c) {
        ModelEffect* e = first + c;
        if (c > 0) {
            *e = *first;
            e->expandedCopy = 1;
        }
        e->constructedComps = pool_new<std::int32_t>(pool, n);
        for (std::int32_t i = 0; i < n; ++i) e->constructedComps[i] = base[i] + (c / radix[i]) % counts[i];
        zlevMakeEffectName(spec, e);
    }
    vmfree_handler(pool, counts, -1, 4);
    vmfree_handler(pool, radix, -1, 4);
}

void append_name(std::string& name, const char* text, std::int32_t length) {
    if (text != nullptr && length > 0) name.append(text, static_cast<std::size_t>(length));
}

void append_variable(std::string& name, const ClassVarRecord* records, std::int32_t count, std::int32_t position) {
    if (records == nullptr || position < 0 || position >= count || records[position].variable == nullptr) return;
    const VariableDescriptor* d = records[position].variable;
    append_name(name, d->name, d->nameLength);
}

// The CLASS positions of an effect and of its constructed components: the
// components' first (each once and only when not among the effect's own),
// then the effect's own.
void collect_all_class_vars(ModelSpec* spec, ModelEffect* e) {
    std::int32_t componentTotal = 0;
    const ConstructedEffect* constructed = spec->constructedEffects;
    for (std::int32_t i = 0; i < e->constructedCompCount && constructed != nullptr; ++i) {
        componentTotal += constructed[e->constructedComps[i]].classCount;
    }
    if (componentTotal == 0) {
        e->allClassVars = e->classComps;
        e->allClassCount = e->classCompCount;
        return;
    }
    auto* all = pool_new<std::int32_t>(spec_pool(), componentTotal + e->classCompCount);
    std::int32_t n = 0;
    auto own = [&](std::int32_t v) { return std::find(e->classComps, e->classComps + e->classCompCount, v) != e->classComps + e->classCompCount; };
    for (std::int32_t i = 0; i < e->constructedCompCount; ++i) {
        const ConstructedEffect& c = constructed[e->constructedComps[i]];
        for (std::int32_t j = 0; j < c.classCount; ++j) {
            const std::int32_t v = c.classPositions[j];
            if (own(v) || std::find(all, all + n, v) != all + n) continue;
            all[n++] = v;
        }
    }
    for (std::int32_t j = 0; j < e->classCompCount; ++j) all[n++] = e->classComps[j];
    e->allClassVars = all;
    e->allClassCount = n;
}

}  // namespace

namespace {

// One model effect's components from a parsed effect, with blocks from pool:
// the continuous list copied; the crossed then the nesting CLASS codes in
// one block whose second half holds the radix multipliers; the name, with
// "Intercept" in any case stored as "Intercept".
void copy_components(ModelEffect* e, const EffectRecord* parsed, HostPool* pool) {
    e->source = parsed;
    e->contCompCount = parsed->continuous.count;
    e->contComps = int_copy(parsed->continuous.elements, parsed->continuous.count, pool);
    e->crossedCount = parsed->crossed.count;
    e->nestedCount = parsed->nesting.count;
    e->classCompCount = e->crossedCount + e->nestedCount;
    if (e->classCompCount > 0) {
        // One block: the crossed then the nesting codes, and the radix
        // multipliers in its second half.
        e->classComps = pool_new<std::int32_t>(pool, 2 * static_cast<std::int64_t>(e->classCompCount));
        for (std::int32_t i = 0; i < e->crossedCount; ++i) e->classComps[i] = parsed->crossed.elements[i];
        for (std::int32_t i = 0; i < e->nestedCount; ++i) e->classComps[e->crossedCount + i] = parsed->nesting.elements[i];
        e->crossedComps = e->classComps;
        e->nestedComps = e->classComps + e->crossedCount;
        e->radix = e->classComps + e->classCompCount;
    }
    e->name = effect_name_copy(parsed->name, parsed->nameLength, pool);
}

}  // namespace

void zlevglm(ModelEffect* e, const EffectRecord* parsed) { copy_components(e, parsed, spec_pool()); }

std::string effect_full_name(const ModelSpec* spec, const ModelEffect* e) {
    std::string name;
    for (std::int32_t i = 0; i < e->contCompCount; ++i) {
        append_variable(name, spec->variables, spec->variableCount, e->contComps[i]);
        name += '*';
    }
    for (std::int32_t i = 0; i < e->constructedCompCount && spec->constructedEffects != nullptr; ++i) {
        const ConstructedEffect& c = spec->constructedEffects[e->constructedComps[i]];
        append_name(name, c.name, c.nameLength);
        name += '*';
    }
    for (std::int32_t i = 0; i < e->crossedCount; ++i) {
        append_variable(name, spec->classVars, spec->classVarCount, e->crossedComps[i]);
        name += '*';
    }
    if (e->nestedCount > 0) {
        name += '(';
        for (std::int32_t i = 0; i < e->nestedCount; ++i) {
            if (i > 0) name += '*';
            append_variable(name, spec->classVars, spec->classVarCount, e->nestedComps[i]);
        }
        name += ')';
    } else if (!name.empty() && name.back() == '*') {
        name.pop_back();
    }
    return name;
}

void zlevMakeEffectName(const ModelSpec* spec, ModelEffect* e) {
    std::string name = effect_full_name(spec, e);
    const std::int32_t limit = spec->effectNameLength > 0 ? spec->effectNameLength : kDefaultNameLimit;
    if (static_cast<std::int32_t>(name.size()) > limit) name.resize(static_cast<std::size_t>(limit));
    e->name = effect_name_copy(name.data(), static_cast<std::int32_t>(name.size()), spec_pool());
}

std::int32_t zlevmod(ModelSpec* spec, DataSet* dataSet, std::int32_t allVarSlot, std::int32_t classVarSlot,
                     const StatementNode* statement, std::int32_t effectSlot, std::int32_t noIntercept,
                     std::int32_t fullRank) {
    const EffectParseState* state = current_context() != nullptr ? current_context()->design.effectParseState : nullptr;
    spec->effectNameLength = state != nullptr ? state->nameLimit : kDefaultNameLimit;
    spec->specReturnCode = 0;
    spec->orderCode = LevelOrder::Formatted;
    spec->coding = kDefaultCoding;
    spec->missingLevels = 0;
    spec->reference = kDefaultReference;
    spec->levelFill = ' ';
    spec->descending = 0;

    const ParseVariableList* listed = parse_result_list(allVarSlot);
    if (allVarSlot >= 0 || extra_variable_count(spec) > 0) build_analysis_variables(spec, dataSet, listed);
    if (classVarSlot >= 0) build_class_variables(spec, dataSet, parse_result_list(classVarSlot));

    if (spec->effectStatementsDone == 0) {
        const std::int32_t status = zlevProcessEffectStatements(spec, dataSet, &spec->statementRanges);
        if (status != 0) return status;
    }
    const std::int32_t listedCount = listed != nullptr ? listed->count : spec->variableCount - extra_variable_count(spec);
    return zlevmodef(spec, dataSet, statement, effectSlot, listedCount, noIntercept, fullRank);
}

std::int32_t zlevmodef(ModelSpec* spec, DataSet*, const StatementNode* statement, std::int32_t effectSlot,
                       std::int32_t listedVarCount, std::int32_t noIntercept, std::int32_t fullRank) {
    if (effectSlot >= 0) {
        HostPool* pool = spec_pool();
        std::int32_t parsedCount = 0;
        const EffectRecord* const* parsed = parsed_effects(statement, effectSlot, &parsedCount);
        spec->parsedEffectCount = parsedCount;
        spec->parsedEffectSpread = parsedCount > 0 ? pool_new<std::int32_t>(pool, parsedCount) : nullptr;
        std::int32_t total = 0;
        for (std::int32_t i = 0; i < parsedCount; ++i) {
            spec->parsedEffectSpread[i] = effect_spread(spec, parsed[i]);
            total += spec->parsedEffectSpread[i];
        }
        // One spare entry in front holds the intercept.
        ModelEffect* block = pool_new<ModelEffect>(pool, static_cast<std::int64_t>(total) + 1);
        spec->effects = block + 1;
        spec->effectCount = total;
        std::int32_t next = 0;
        for (std::int32_t i = 0; i < parsedCount; ++i) {
            ModelEffect* e = spec->effects + next;
            zlevglm(e, parsed[i]);
            e->spec = spec;
            if (extra_variable_count(spec) > 0) resolve_program_variables(e, listedVarCount);
            separate_constructed(spec, e);
            e->parsedName = e->name;
            const std::int32_t spread = spec->parsedEffectSpread[i];
            if (spread >= 2) expand_parts(spec, e, spread);
            else if (e->constructedCompCount > 0) zlevMakeEffectName(spec, e);
            next += spread;
        }
        auto set_flag = [&](std::uint8_t bit, bool on) {
            spec->flags = static_cast<std::uint8_t>(on ? spec->flags | bit : spec->flags & ~bit);
        };
        set_flag(kSpecNoIntercept, noIntercept != 0);
        set_flag(kSpecFullRank, fullRank != 0);
        if (noIntercept == 0) {
            ModelEffect* intercept = block;
            intercept->name = effect_name_copy(kInterceptName, 9, pool);
            intercept->parsedName = intercept->name;
            intercept->spec = spec;
            spec->effects = block;
            ++spec->effectCount;
        }
        spec->effectState = spec->effectCount > 0 ? pool_new<EffectState>(pool, spec->effectCount) : nullptr;
    }
    for (std::int32_t i = 0; i < spec->effectCount; ++i) collect_all_class_vars(spec, &spec->effects[i]);
    return 0;
}

std::int32_t zlevEqualGlmEfs(const EffectRecord* a, const EffectRecord* b) {
    if (a == nullptr || b == nullptr) return 0;
    auto same = [](const ElementList& x, const ElementList& y) {
        return x.count == y.count && std::equal(x.elements, x.elements + x.count, y.elements);
    };
    return same(a->continuous, b->continuous) && same(a->crossed, b->crossed) && same(a->nesting, b->nesting) &&
                   same(a->byValue, b->byValue)
               ? 1
               : 0;
}

std::int32_t zlevMatchGLMEfToEf(const EffectRecord* parsed, const ModelSpec* spec, const double* weights,
                                std::int32_t* index, std::int32_t* count) {
    *index = -1;
    *count = 0;
    for (std::int32_t i = 0; i < spec->effectCount; ++i) {
        const ModelEffect& e = spec->effects[i];
        bool match = false;
        if (e.source != nullptr) {
            match = zlevEqualGlmEfs(parsed, e.source) == 1;
        } else {
            const char* name = e.parsedName != nullptr ? e.parsedName : e.name;
            match = name != nullptr && static_cast<std::int32_t>(std::strlen(name)) == parsed->nameLength &&
                    std::memcmp(name, parsed->name, static_cast<std::size_t>(parsed->nameLength)) == 0;
        }
        if (!match) {
            if (*count > 0) break;  // the expanded copies of one term are consecutive
            continue;
        }
        const bool eligible = e.expandedCopy == 0 || (weights != nullptr && weights[i] > 0);
        if (eligible) {
            if (*index >= 0) return 1;
            *index = i;
        }
        ++*count;
    }
    return *index >= 0 ? 1 : 0;
}

void zlevglmAddLater(ModelSpec* spec, ModelEffect* e, const EffectRecord* parsed, HostPool* pool) {
    e->spec = spec;
    copy_components(e, parsed, pool);
    const std::int32_t extra = extra_variable_count(spec);
    if (extra > 0) resolve_program_variables(e, spec->variableCount - extra);
    separate_constructed(spec, e);
}

std::int32_t TVRGetNAMESTR(char** names, void*, VariableDescriptor** descriptorCell, std::int32_t* counter) {
    auto* d = static_cast<VariableDescriptor*>(vmalcp_handler(host().parsePool, 232, 0x3006));
    const std::int32_t k = *counter;
    d->type = kVariableNumeric;
    d->length = 8;
    d->name = names[k];
    d->nameLength = static_cast<std::int16_t>(std::strlen(names[k]));
    d->number16 = static_cast<std::int16_t>(-(k + 1));
    d->number = -(k + 2);
    *descriptorCell = d;
    *counter = k + 1;
    return 0;
}

}  // namespace tavro
