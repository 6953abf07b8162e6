#include "design/level_tables.h"

#include <algorithm>
#include <cstring>

#include "design/data_access.h"
#include "design/design_callbacks.h"
#include "design/design_setup.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kZeroFilled = 0x3006;
constexpr std::int32_t kPassPoolFlags = 0x1006;
// Bits an observation may carry and still count for the level tables: an
// unseen level of a variable no effect needs, an empty NOEFFECT effect.
constexpr std::uint32_t kCountable = obs_status::kUnseenLevel | obs_status::kNoEffectEmpty;

template <class T>
T* pass_array(HostPool* pool, std::int64_t n) {
    T* a = pool_new<T>(pool, std::max<std::int64_t>(n, 1), kZeroFilled);
    if (a == nullptr) xexit(kExitMemory, 0);
    return a;
}

ComboNode* take_node(EffectPass* pass, const ModelEffect& effect, std::int32_t e) {
    ComboNode* node = pass->spares[e];
    if (node != nullptr) return node;
    node = static_cast<ComboNode*>(vmalcp_handler(pass->pool, static_cast<std::uint64_t>(combo_node_size(effect.classCompCount)), kZeroFilled));
    if (node == nullptr) xexit(kExitMemory, 0);
    return node;
}

// Reads every observation through zlevrgd and enters the combinations of
// the observations that count.
void serial_pass(LevelBlock* lb, EffectPass* pass) {
    ModelSpec* model = lb->modelSpec;
    const bool keepIncomplete = (model->flags2 & kSpecKeepIncomplete) != 0;
    const bool levelsOnly = (model->flags & kSpecLevelsOnly) != 0;
    if (design_init(lb) != 0) return;
    while (design_next(lb) != 0) {
        const std::uint32_t status = levelsOnly ? zlevrgd(lb, nullptr, nullptr, nullptr)
                                                : zlevrgd(lb, pass->responses, &pass->weight, &pass->frequency);
        if (!keepIncomplete && (status & ~kCountable) != 0) continue;
        for (std::int32_t e = 0; e < model->effectCount; ++e) {
            ModelEffect* effect = &model->effects[e];
            if (effect->classCompCount == 0) continue;
            ComboNode* node = take_node(pass, *effect, e);
            pass->spares[e] = node;
            if (fill_combo_key(*effect, lb->levelIndices, node->key) && keepIncomplete) continue;
            insert_combo(pass, effect, e, node->key);
        }
    }
}

// Turns each effect's tree into its level table: row i from the i-th
// combination in key order, the crossed levels first, the nesting after.
void tables_from_trees(LevelBlock* lb, EffectPass* pass) {
    ModelSpec* model = lb->modelSpec;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        ModelEffect* effect = &model->effects[e];
        const std::int32_t n = effect->classCompCount;
        if (n == 0) continue;
        ztrelst(&pass->trees[e]);
        effect->levelTable = effect->levelCount > 0 ? pass_array<std::int32_t>(lb->dataSet->pool, static_cast<std::int64_t>(n) * effect->levelCount) : nullptr;
        std::int32_t* row = effect->levelTable;
        for (TreeRecord* t = pass->trees[e]; t != nullptr && row != nullptr; t = t->left, row += n) {
            const std::int32_t* key = reinterpret_cast<ComboNode*>(t)->key;
            std::copy(key + effect->nestedCount, key + n, row);
            std::copy(key, key + effect->nestedCount, row + effect->crossedCount);
        }
    }
}

}  // namespace

std::int32_t Compare(const void* a, const void* b, std::int32_t keyBytes, std::int32_t keyOffset) {
    const auto* x = reinterpret_cast<const std::int32_t*>(static_cast<const char*>(a) + keyOffset);
    const auto* y = reinterpret_cast<const std::int32_t*>(static_cast<const char*>(b) + keyOffset);
    for (std::int32_t k = 0; k < keyBytes / 4; ++k) {
        if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
    }
    return 0;
}

bool fill_combo_key(const ModelEffect& effect, const std::int32_t* levelIndices, std::int32_t* key) {
    bool negative = false;
    std::int32_t k = 0;
    for (std::int32_t i = 0; i < effect.nestedCount; ++i) key[k++] = levelIndices[effect.nestedComps[i]];
    for (std::int32_t i = 0; i < effect.crossedCount; ++i) key[k++] = levelIndices[effect.crossedComps[i]];
    for (std::int32_t i = 0; i < k; ++i) negative = negative || key[i] < 0;
    return negative;
}

// The node taken last (the pass's spare) holds the key when the caller
// filled it in place; otherwise the key is copied into the spare.
void insert_combo(EffectPass* pass, ModelEffect* effect, std::int32_t e, const std::int32_t* key) {
    ComboNode* node = take_node(pass, *effect, e);
    if (node->key != key) std::memcpy(node->key, key, static_cast<std::size_t>(effect->classCompCount) * 4);
    TreeRecord* held = ztrebdf(&pass->trees[e], &node->header, effect->classCompCount * 4, kComboKeyOffset, &Compare);
    if (held == &node->header) {
        ++effect->levelCount;
        pass->spares[e] = nullptr;
    } else {
        pass->spares[e] = node;
    }
}

// Inputs: the model's effects and CLASS variables, the block's callbacks.
// Outputs: every effect's levelCount (1 without CLASS components) and
// levelTable (levelCount rows of classCompCount ints, in ascending order of
// the nesting levels, then the crossed ones). Work: a temporary pool with
// the trees, their nodes and the response, weight and frequency cells.
void build_level_tables(LevelBlock* lb) {
    ModelSpec* model = lb->modelSpec;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        ModelEffect* effect = &model->effects[e];
        effect->levelCount = effect->classCompCount == 0 ? 1 : 0;
        if (effect->classCompCount > 0) effect->levelTable = nullptr;
    }
    if (model->classVarCount == 0) return;
    EffectPass pass{};
    pass.pool = xmpoolc(0, 1024, kPassPoolFlags);
    if (pass.pool == nullptr) xexit(kExitMemory, 0);
    pass.trees = pass_array<TreeRecord*>(pass.pool, model->effectCount);
    pass.spares = pass_array<ComboNode*>(pass.pool, model->effectCount);
    if ((model->flags & kSpecLevelsOnly) == 0) pass.responses = pass_array<double>(pass.pool, lb->timeVariableCount);
    if (lb->useThreads != 0 && ThreadInit(lb) == 1) {
        run_threaded_pass(lb, &pass);
    } else {
        serial_pass(lb, &pass);
        if (lb->useThreads != 0) CleanupEThreads(lb);
    }
    tables_from_trees(lb, &pass);
    xmpoold(pass.pool);
}

// The effect's design columns: under full rank the product of the crossed
// components' levels less one (all levels for the first crossed component
// of effect 0 of a model without intercept) and the nesting components'
// levels, else the effect's levelCount; times the columns of each
// constructed component.
std::int32_t zlevedf(ModelSpec* model, std::int32_t e) {
    ModelEffect* effect = &model->effects[e];
    std::int64_t c = 1;
    if ((model->flags & kSpecFullRank) != 0) {
        for (std::int32_t k = 0; k < effect->crossedCount; ++k) {
            const std::int32_t n = model->classVars[effect->crossedComps[k]].levelCount;
            c *= e == 0 && k == 0 && (model->flags & kSpecNoIntercept) != 0 ? n : n - 1;
        }
        for (std::int32_t k = 0; k < effect->nestedCount; ++k) c *= model->classVars[effect->nestedComps[k]].levelCount;
    } else {
        c = effect->levelCount;
    }
    effect->comboCount = static_cast<std::int32_t>(c);
    for (std::int32_t k = 0; k < effect->constructedCompCount; ++k)
        c *= model->constructedEffects[effect->constructedComps[k]].columnCount;
    return static_cast<std::int32_t>(c);
}

}  // namespace tavro
