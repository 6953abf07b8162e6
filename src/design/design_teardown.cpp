// The teardown of the design structures, and the value buffers of a design
// block without level collection.
//
// zlevtrm releases by request bits:
//   1     the model's columns: level tables forgotten; columnLevels (when a
//         block of its own), fullRankLevels and effectMeans released; every
//         CLASS variable's levelCount and continuous variable's status 0;
//         unless 0x20 too, the constructed effects' labels and column
//         buffers forgotten (a POLYNOMIAL record's only when it is a split
//         part, since the others keep the EFFECT statement's own); maxLevels 0
//   2     the value buffers of the block
//   4     every callback cell of the block and of its fit services
//   8     the whole fit-service record
//   0x10  the two record buffers (to the step pool) and the two variable-
//         access lists
//   0x20  the usage mask forgotten and the holder's pool destroyed
//   0x40  the effect-level workers stopped and released
// Blocks are returned to the pool they came from (the holder's pool for the
// set-up's arrays); a pointer into another block is only forgotten.
#include "design/design_callbacks.h"
#include "design/data_access.h"
#include "design/design_services.h"
#include "design/design_setup.h"
#include "design/level_tables.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kZeroFilled = 0x3006;

namespace trm {
inline constexpr std::int32_t kColumns = 0x01;
inline constexpr std::int32_t kBuffers = 0x02;
inline constexpr std::int32_t kCallbacks = 0x04;
inline constexpr std::int32_t kFitServices = 0x08;
inline constexpr std::int32_t kAccessLists = 0x10;
inline constexpr std::int32_t kHolderPool = 0x20;
inline constexpr std::int32_t kWorkers = 0x40;
}  // namespace trm

template <class T>
void release(HostPool* pool, T*& block) {
    if (block != nullptr && pool != nullptr) vmfree_handler(pool, block, -1, 4);
    block = nullptr;
}

void forget_constructed(ModelSpec* model) {
    for (std::int32_t i = 0; i < model->constructedCount; ++i) {
        ConstructedEffect& c = model->constructedEffects[i];
        if (c.effectType == ConstructedType::Polynomial && c.splitPart == 0) continue;
        c.labels = nullptr;
        c.labelLengths = nullptr;
        c.columnBuffer = nullptr;
    }
}

void release_columns(LevelBlock* lb, bool keepConstructed) {
    ModelSpec* model = lb->modelSpec;
    HostPool* pool = lb->dataSet != nullptr ? lb->dataSet->pool : nullptr;
    model->columnCount = 0;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        ModelEffect& effect = model->effects[e];
        // columnLevels is the level table itself, or fullRankLevels, for an
        // effect without constructed components.
        if (effect.columnLevels != effect.fullRankLevels && effect.columnLevels != effect.levelTable)
            release(pool, effect.columnLevels);
        effect.columnLevels = nullptr;
        effect.levelTable = nullptr;
        release(pool, effect.fullRankLevels);
        release(pool, effect.effectMeans);
    }
    for (std::int32_t i = 0; i < model->classVarCount; ++i) model->classVars[i].levelCount = 0;
    for (std::int32_t i = 0; i < model->variableCount; ++i) model->variables[i].status = 0;
    if (!keepConstructed) forget_constructed(model);
    lb->maxLevels = 0;
}

void release_buffers(LevelBlock* lb) {
    HostPool* pool = lb->dataSet != nullptr ? lb->dataSet->pool : nullptr;
    const ModelSpec* model = lb->modelSpec;
    for (std::int32_t i = 0; lb->classText != nullptr && i < model->classVarCount; ++i) release(pool, lb->classText[i]);
    release(pool, lb->classText);
    release(pool, lb->levelIndices);
    release(pool, lb->contValues);
    release(pool, lb->levelScratch);
    release(pool, lb->responseOnClass);
}

void forget_callbacks(LevelBlock* lb) {
    lb->byInitCallback = nullptr;
    lb->byNextCallback = nullptr;
    lb->valuesFn = nullptr;
    lb->levelIndexFn = nullptr;
    FitServices& f = lb->fitServices;
    f.fitGetY = nullptr;
    f.fitGetW = nullptr;
    f.getXpXHandle = f.getRHandle = f.getBetaHandle = f.getSSEHandle = f.getSSTHandle = nullptr;
    f.testHandle = nullptr;
}

void end_access_lists(DataSetHolder* h) {
    if (h == nullptr) return;
    release(host().taskPool, h->charRecord);
    release(host().taskPool, h->numRecord);
    if (h->charList != nullptr) xvgett(h->charList);
    if (h->numList != nullptr) xvgett(h->numList);
    h->charList = nullptr;
    h->numList = nullptr;
}

}  // namespace

std::int32_t zlevtrm(LevelBlock* lb, std::int32_t bits) {
    if ((bits & trm::kColumns) != 0 && lb->modelSpec != nullptr) release_columns(lb, (bits & trm::kHolderPool) != 0);
    if ((bits & trm::kBuffers) != 0 && lb->modelSpec != nullptr) release_buffers(lb);
    if ((bits & trm::kCallbacks) != 0) forget_callbacks(lb);
    if ((bits & trm::kFitServices) != 0) lb->fitServices = FitServices{};
    if ((bits & trm::kAccessLists) != 0) end_access_lists(lb->dataSet);
    if ((bits & trm::kHolderPool) != 0) {
        if (lb->modelSpec != nullptr) lb->modelSpec->usageMask = nullptr;
        if (lb->dataSet != nullptr && lb->dataSet->pool != nullptr) {
            xmpoold(lb->dataSet->pool);
            lb->dataSet->pool = nullptr;
        }
    }
    if ((bits & trm::kWorkers) != 0) CleanupEThreads(lb);
    return 0;
}

std::int32_t zlevseci(LevelBlock* lb, HostPool* pool) {
    const ModelSpec* model = lb->modelSpec;
    if (model == nullptr) return 1;
    if (lb->dataSet == nullptr) {
        lb->dataSet = pool_new<DataSetHolder>(pool, 1, kZeroFilled);
        if (lb->dataSet == nullptr) {
            xmemmsg(sizeof(DataSetHolder));
            xexit(kExitMemory, 0);
        }
    }
    lb->charMode = 1;
    allocate_value_buffers(lb, pool);
    install_values_callback(lb);
    register_design_routine(static_cast<DesignInitFn>(&GetInit), &lb->byInitCallback);
    register_design_routine(static_cast<DesignNextFn>(&GetNext), &lb->byNextCallback);
    return 0;
}

}  // namespace tavro
