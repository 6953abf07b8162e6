// The threaded effect-level pass: the calling thread reads the observations,
// finds their CLASS levels in the level-index cache that the threaded level
// collection kept, and buffers the level rows; the level-collection workers
// insert each row's combinations into trees of their own, merged into the
// pass's trees at the end. Kernel events are the only synchronisation: a
// buffer belongs to its worker while the worker's work event is posted.
#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "design/data_access.h"
#include "design/design_callbacks.h"
#include "design/level_tables.h"
#include "effects/level_threads.h"
#include "host/missing.h"
#include "host/services.h"
#include "util/pool_array.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kNodesPerBlock = 50;
constexpr double kMemoryFactor = 102.0;

bool has_class(const ModelEffect& e) { return e.classCompCount > 0; }

// The arrays, node pools, events and restart area of one worker.
bool make_effect_worker(LevelThreads* t, LevelWorker* w, std::int32_t classCount) {
    const std::int32_t n = t->treeEffectCount;
    w->effectTrees = pool_array<KernelTree*>(t->pool, n);
    w->effectPools = pool_array<PoolAllocator*>(t->pool, n);
    w->effectBlocks = pool_array<char*>(t->pool, n);
    w->effectCapacity = pool_array<std::int32_t>(t->pool, n);
    w->effectUsed = pool_array<std::int32_t>(t->pool, n);
    w->levelScratch = pool_array<std::int32_t>(t->pool, classCount);
    if (w->restart == nullptr) w->restart = pool_array<sigjmp_buf>(t->pool, 1);
    if (w->effectTrees == nullptr || w->effectPools == nullptr || w->effectBlocks == nullptr ||
        w->effectCapacity == nullptr || w->effectUsed == nullptr || w->levelScratch == nullptr || w->restart == nullptr)
        return false;
    PoolCreateParms unnamed{};
    unnamed.words[0] = kPoolUnnamed;
    for (std::int32_t k = 0; k < n; ++k) {
        w->effectPools[k] = Exported_JQHandle->jqPoolCreate(&unnamed, 0, nullptr);
        if (w->effectPools[k] == nullptr) return false;
    }
    KernelHandle* kh = Exported_JQHandle;
    w->workEvent = kh->jqEventCreate();
    w->errorEvent = kh->jqEventCreate();
    w->endEvent = kh->jqEventCreate();
    w->stopEvent = kh->jqEventCreate();
    return w->workEvent != nullptr && w->errorEvent != nullptr && w->endEvent != nullptr && w->stopEvent != nullptr;
}

// A fresh block of nodes for tree effect k of a worker.
bool new_effect_block(LevelWorker* w, std::int32_t k, std::int32_t nodeSize) {
    w->effectBlocks[k] = pool_array<char>(w->effectPools[k], static_cast<std::int64_t>(nodeSize) * kNodesPerBlock);
    w->effectCapacity[k] = kNodesPerBlock;
    w->effectUsed[k] = 0;
    return w->effectBlocks[k] != nullptr;
}

// Per tree effect a tree keyed by classCompCount ints after the links, and
// its first node block.
bool make_effect_trees(LevelThreads* t, LevelWorker* w, const ModelSpec* model, const std::int32_t* nodeSizes) {
    std::int32_t k = 0;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        if (!has_class(model->effects[e])) continue;
        KernelTreeParms parms{};
        parms.words[0] = model->effects[e].classCompCount;
        parms.words[1] = kComboKeyOffset;
        parms.words[2] = kTreeKeyInt32;
        parms.words[3] = 1;
        w->effectTrees[k] = t->treeExtension->ops->create(t->treeExtension, &parms);
        if (w->effectTrees[k] == nullptr || !new_effect_block(w, k, nodeSizes[k])) return false;
        ++k;
    }
    return true;
}

// Per worker its row buffer of level-index rows; the rows per buffer of the
// level collection, fewer when the buffers would not fit the memory.
bool make_effect_buffers(LevelThreads* t, ModelSpec* model, std::int32_t* nodeSizes) {
    t->rowSize = round8(static_cast<std::int64_t>(model->classVarCount) * 4);
    const double memory = real_memory() * kMemoryFactor;
    const double perRow = static_cast<double>(t->workerCount) * t->rowSize;
    if (perRow * static_cast<double>(t->rowsPerBuffer) > memory) t->rowsPerBuffer = static_cast<std::int64_t>(memory / perRow);
    t->rowsPerBuffer = std::max<std::int64_t>(1, t->rowsPerBuffer);
    t->buffers = pool_array<RowBuffer>(t->pool, t->workerCount);
    if (t->buffers == nullptr) return false;
    for (std::int32_t k = 0; k < t->workerCount; ++k) {
        RowBuffer* b = &t->buffers[k];
        b->worker = k;
        b->rowSize = t->rowSize;
        b->capacity = t->rowsPerBuffer;
        b->levelNodeSizes = nodeSizes;
        b->model = model;
        b->data = b->next = pool_array<char>(t->pool, b->capacity * t->rowSize);
        if (b->data == nullptr) return false;
        t->workers[k].buffer = b;
    }
    return true;
}

bool make_effect_pass(LevelThreads* t, ModelSpec* model) {
    t->running = 0;
    t->workersMade = 0;
    t->treeEffectCount = static_cast<std::int32_t>(std::count_if(model->effects, model->effects + model->effectCount, has_class));
    auto* nodeSizes = pool_array<std::int32_t>(t->pool, t->treeEffectCount);
    if (nodeSizes == nullptr) return false;
    std::int32_t k = 0;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        if (has_class(model->effects[e])) nodeSizes[k++] = round8(model->effects[e].classCompCount * 4 + 32);
    }
    t->workersMade = 1;
    t->effectTreesMade = 1;
    for (std::int32_t w = 0; w < t->workerCount; ++w) {
        if (!make_effect_worker(t, &t->workers[w], model->classVarCount)) return false;
        if (!make_effect_trees(t, &t->workers[w], model, nodeSizes)) return false;
    }
    std::int32_t numeric = 0, character = 0;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) ++(is_character(model->classVars[i]) ? character : numeric);
    t->numericStored = pool_array<double>(t->pool, std::max(numeric, 1));
    t->characterStored = pool_array<RawText>(t->pool, std::max(character, 1));
    if (t->numericStored == nullptr || t->characterStored == nullptr) return false;
    for (std::int32_t i = 0, c = 0; i < model->classVarCount; ++i) {
        if (!is_character(model->classVars[i])) continue;
        RawText& r = t->characterStored[c++];
        r.length = model->classVars[i].variable->length;
        r.buffer = pool_array<char>(t->pool, r.length + 1);
        if (r.buffer == nullptr) return false;
    }
    if (!make_effect_buffers(t, model, nodeSizes)) return false;
    for (std::int32_t w = 0; w < t->workerCount; ++w) {
        LevelWorker* worker = &t->workers[w];
        worker->task = Exported_JQHandle->jqTaskCreate(&ThProcessEffectsBuffer, worker, worker->endEvent);
        t->tasks[w] = worker->task;
        if (worker->task == nullptr) return false;
    }
    return true;
}

void destroy_effect_trees(LevelWorker* w, std::int32_t k) {
    if (w->effectTrees != nullptr && w->effectTrees[k] != nullptr) w->effectTrees[k]->ops->destroy(w->effectTrees[k]);
    if (w->effectPools != nullptr && w->effectPools[k] != nullptr) w->effectPools[k]->ops->destroy(w->effectPools[k]);
    if (w->effectTrees != nullptr) w->effectTrees[k] = nullptr;
    if (w->effectPools != nullptr) w->effectPools[k] = nullptr;
}

bool weight_unusable(double w, bool zeroValid) { return is_missing(w) || (zeroValid ? w < 0 : w <= 0); }

// The status of the observation from its values alone: a missing response
// (4), an unusable weight or frequency (1), a missing continuous value (2).
std::uint32_t value_status(const LevelBlock* lb, const EffectPass* pass) {
    const ModelSpec* model = lb->modelSpec;
    const bool zeroValid = (model->flags2 & kSpecZeroWeightValid) != 0;
    std::uint32_t status = 0;
    if (pass->responses != nullptr && wzmisn(pass->responses, lb->timeVariableCount) != 0) status |= obs_status::kResponseMissing;
    if (lb->weightRecord != nullptr && weight_unusable(pass->weight, zeroValid)) status |= obs_status::kWeightUnusable;
    if (lb->freqRecord != nullptr && weight_unusable(pass->frequency, zeroValid)) status |= obs_status::kWeightUnusable;
    for (std::int32_t i = 0; i < model->variableCount; ++i) {
        if (model->variables[i].variable != nullptr && is_missing(lb->contValues[i])) status |= obs_status::kDesignMissing;
    }
    return status;
}

// The level of every CLASS variable from the stored value's node in worker
// 0's level-index cache; a value without a level marks a missing design
// value.
void cached_levels(LevelBlock* lb, LevelThreads* t, std::uint32_t* status) {
    const ModelSpec* model = lb->modelSpec;
    LevelWorker* w0 = &t->workers[0];
    std::int32_t numeric = 0, character = 0;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        const void* key = nullptr;
        if (is_character(v)) {
            const RawText& r = t->characterStored[character++];
            key = r.buffer;
            if (r.length != t->longestStored) {
                std::memcpy(w0->characterScratch, r.buffer, static_cast<std::size_t>(r.length));
                std::memset(w0->characterScratch + r.length, ' ', static_cast<std::size_t>(t->longestStored - r.length));
                key = w0->characterScratch;
            }
        } else {
            key = &t->numericStored[numeric++];
        }
        KernelTree* tree = w0->rawTrees != nullptr ? w0->rawTrees[i] : nullptr;
        const auto* node = v.variable != nullptr && tree != nullptr ? static_cast<const RawValueNode*>(tree->ops->find(tree, key)) : nullptr;
        lb->levelIndices[i] = node != nullptr && node->levelIndex >= 0 ? node->levelIndex : -1;
        if (v.variable != nullptr && lb->levelIndices[i] < 0) *status |= obs_status::kDesignMissing;
    }
}

// Whether the observation read last goes to the workers.
bool row_counts(LevelBlock* lb, EffectPass* pass, LevelThreads* t) {
    const ModelSpec* model = lb->modelSpec;
    const bool keepIncomplete = (model->flags2 & kSpecKeepIncomplete) != 0;
    std::uint32_t status = value_status(lb, pass);
    if (!keepIncomplete && status != 0) return false;
    cached_levels(lb, t, &status);
    if (model->constructedCount == 0) return status == 0;
    if ((status & obs_status::kDesignMissing) != 0 && effects_complete(lb, &status))
        status &= ~(obs_status::kDesignMissing | obs_status::kNoEffectEmpty);
    return status == 0;
}

// Reads every observation into the buffers; false when a worker failed.
bool read_rows(LevelBlock* lb, EffectPass* pass, LevelThreads* t) {
    const ModelSpec* model = lb->modelSpec;
    RowBuffer* b = &t->buffers[0];
    if (lb->valuesFn == nullptr) install_values_callback(lb);
    if (design_init(lb) == 0) {
        while (design_next(lb) != 0) {
            lb->valuesFn(lb, "zubywf", lb->contValues, t->numericStored, t->characterStored, pass->responses,
                         &pass->weight, &pass->frequency);
            ++t->observations;
            if (!row_counts(lb, pass, t)) continue;
            std::memcpy(b->next, lb->levelIndices, static_cast<std::size_t>(model->classVarCount) * 4);
            b->next += b->rowSize;
            if (++b->rows < b->capacity) continue;
            b = next_buffer(b, t);
            if (b == nullptr) return false;
        }
    }
    hand_over(b, t);
    return wait_for_workers(t);
}

// Every worker's combinations, in key order, into the pass's trees; each
// worker tree is released once merged.
void merge_effect_trees(LevelBlock* lb, EffectPass* pass, LevelThreads* t) {
    ModelSpec* model = lb->modelSpec;
    std::int32_t k = 0;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        ModelEffect* effect = &model->effects[e];
        if (!has_class(*effect)) continue;
        for (std::int32_t w = 0; w < t->workerCount; ++w) {
            KernelTree* tree = t->workers[w].effectTrees[k];
            for (void* p = tree->ops->first(tree); p != nullptr; p = tree->ops->next(tree, p))
                insert_combo(pass, effect, e, reinterpret_cast<const std::int32_t*>(static_cast<char*>(p) + kComboKeyOffset));
            destroy_effect_trees(&t->workers[w], k);
        }
        ++k;
    }
}

}  // namespace

std::int32_t ThreadInit(LevelBlock* lb) {
    LevelThreads* t = lb->threads;
    ModelSpec* model = lb->modelSpec;
    if (t == nullptr || lb->useThreads == 0 || model->classVarCount == 0 || t->workerCount < 1 || t->started == 0 ||
        t->workers == nullptr || t->treeExtension == nullptr || std::none_of(model->effects, model->effects + model->effectCount, has_class))
        return 0;
    if (make_effect_pass(t, model)) return 1;
    CleanupEThreads(lb);
    return 0;
}

void ThProcessEffectsBuffer(void* worker) { run_worker(static_cast<LevelWorker*>(worker), &TreeEffects); }

// Inputs: the worker's buffer of level-index rows and the model. Output:
// every row's combination of each tree effect inserted into the worker's
// tree of that effect (nodes from its pool, 50 to a block). 1 when no node
// block could be had, else 0.
std::int32_t TreeEffects(LevelWorker* w) {
    const RowBuffer* b = w->buffer;
    const ModelSpec* model = b->model;
    const bool keepIncomplete = (model->flags2 & kSpecKeepIncomplete) != 0;
    for (std::int64_t r = 0; r < b->rows; ++r) {
        std::memcpy(w->levelScratch, b->data + r * b->rowSize, static_cast<std::size_t>(model->classVarCount) * 4);
        std::int32_t k = 0;
        for (std::int32_t e = 0; e < model->effectCount; ++e) {
            const ModelEffect& effect = model->effects[e];
            if (!has_class(effect)) continue;
            const std::int32_t nodeSize = b->levelNodeSizes[k];
            if (w->effectUsed[k] >= w->effectCapacity[k] && !new_effect_block(w, k, nodeSize)) return 1;
            char* node = w->effectBlocks[k] + static_cast<std::int64_t>(w->effectUsed[k]) * nodeSize;
            auto* key = reinterpret_cast<std::int32_t*>(node + kComboKeyOffset);
            const bool negative = fill_combo_key(effect, w->levelScratch, key);
            if (!(keepIncomplete && negative) && w->effectTrees[k]->ops->insert(w->effectTrees[k], node) == node) ++w->effectUsed[k];
            ++k;
        }
    }
    return 0;
}

void run_threaded_pass(LevelBlock* lb, EffectPass* pass) {
    LevelThreads* t = lb->threads;
    t->status = 0;
    for (std::int32_t k = 0; k < t->workerCount; ++k) {
        RowBuffer* b = &t->buffers[k];
        b->rows = b->handovers = 0;
        b->next = b->data;
    }
    t->observations = 0;
    t->running = 1;
    if (read_rows(lb, pass, t)) merge_effect_trees(lb, pass, t);
    CleanupEThreads(lb);
}

// Stops the workers (reporting a failure, 174/66 and the failure kind, with
// the return code at least 1012), releases their effect trees and pools,
// and then everything the level collection kept: the level-index cache,
// the pools, the extensions and the worker records.
void CleanupEThreads(LevelBlock* lb) {
    LevelThreads* t = lb->threads;
    if (t == nullptr) return;
    ModelSpec* model = lb->modelSpec;
    if (t->running != 0) stop_workers(t, model);
    if (t->effectTreesMade != 0 && t->workers != nullptr) {
        for (std::int32_t w = 0; w < t->workerCount; ++w) {
            for (std::int32_t k = 0; k < t->treeEffectCount; ++k) destroy_effect_trees(&t->workers[w], k);
        }
    }
    t->effectTreesMade = 0;
    t->treeEffectCount = 0;
    t->keepRawCache = 0;
    CleanupLThreads(t, model, 1);
}

}  // namespace tavro
