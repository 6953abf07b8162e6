// Sibling modules built only for the tests, one shared object each: with
// TEST_AUXILIARY_MODULE the concordance-and-ROC module, with
// TEST_CAUSE_SPECIFIC_MODULE the cause-specific module. They record what
// they are handed (support/sibling_recording.h) and analyse nothing.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "host/statement_node.h"
#include "support/sibling_recording.h"

namespace {

using namespace tavro;

BridgeIdentity g_identity{};

void* slot(auto* fn) { return reinterpret_cast<void*>(fn); }

#if defined(TEST_AUXILIARY_MODULE)

tavro::testing::AuxiliaryRecording g_recording;
AuxiliaryDataBlock g_data{};
ModelInfoLine g_line{};

void call(const char* what) { g_recording.calls.emplace_back(what); }

std::int64_t terminate(AuxiliaryBridge*, std::int64_t) { return call("0"), 0; }

std::int64_t statements(AuxiliaryBridge* r, const StatementNode* chain) {
    call("5");
    if (chain != nullptr) {
        std::string w(chain->word, sizeof chain->word);
        g_recording.firstStatement = w.substr(0, w.find_last_not_of(' ') + 1);
    }
    g_recording.identityProcedure = std::string(g_identity.procedure, static_cast<std::size_t>(g_identity.procedureLength));
    g_recording.noPrint = r->noPrint;
    g_recording.contextGiven = g_data.context != nullptr;
    g_recording.inputGiven = g_data.inputData != nullptr;
    if (r->options != nullptr) {
        g_recording.optionsConcordance = r->options->concordance;
        g_recording.optionsRocMethod = r->options->rocMethod;
        g_recording.optionsStandardErrors = r->options->standardErrors;
        if (r->options->model != nullptr && r->options->model->label != nullptr) g_recording.modelLabel = r->options->model->label;
    }
    return 0;
}

// Two ROC submodels: the model's first effect, and its second and third.
const std::int32_t g_firstEffects[] = {0};
const std::int32_t g_otherEffects[] = {1, 2};
RocSubmodel g_submodels[2];

std::int64_t after_fit(AuxiliaryBridge* r, ModelSpec* spec) {
    call("6");
    if (spec != nullptr && spec->effectCount >= 3) {
        g_submodels[0] = RocSubmodel{};
        g_submodels[1] = RocSubmodel{};
        g_submodels[0].effectCount = 1;
        g_submodels[0].effects = g_firstEffects;
        g_submodels[0].label = "first";
        g_submodels[0].failed = -1;
        g_submodels[0].next = &g_submodels[1];
        g_submodels[1].effectCount = 2;
        g_submodels[1].effects = g_otherEffects;
        g_submodels[1].label = "others";
        g_submodels[1].failed = -1;
        r->rocSubmodels = &g_submodels[0];
    }
    g_recording.byVariableCount = r->byVariableCount;
    g_recording.afterFitEffects = spec != nullptr ? spec->effectCount : -1;
    return 0;
}

std::int64_t finish(AuxiliaryBridge* r, std::int32_t) {
    call("7");
    g_recording.levelBlockGiven = g_data.levelBlock != nullptr;
    g_recording.ties = g_data.ties;
    const ModelSpec* spec = g_data.levelBlock != nullptr ? g_data.levelBlock->modelSpec : nullptr;
    if (spec != nullptr && g_data.beta != nullptr) g_recording.beta.assign(g_data.beta, g_data.beta + spec->columnCount);
    for (const RocSubmodel* m = r->rocSubmodels; m != nullptr; m = m->next) {
        tavro::testing::AuxiliaryRecording::Submodel rec;
        rec.failed = m->failed;
        rec.empty = m->empty;
        rec.columns = m->columns;
        if (m->failed == 0) {
            std::int32_t free = 0;
            for (std::int32_t j = 0; j < m->columns; ++j) free += m->pivots[j] == '1' ? 1 : 0;
            rec.pivots.assign(m->pivots, static_cast<std::size_t>(m->columns));
            rec.estimates.assign(m->estimates, m->estimates + free);
            rec.covariance.assign(m->covariance, m->covariance + free * (free + 1) / 2);
        }
        g_recording.submodels.push_back(rec);
    }
    r->returnCode = 4;
    return 0;
}

std::int64_t reset(AuxiliaryBridge*) { return call("8"), 0; }

void* const g_slots[9] = {slot(&terminate), nullptr, nullptr, nullptr, nullptr, slot(&statements), slot(&after_fit), slot(&finish),
                          slot(&reset)};
const BridgeMethodTable g_table = {9, g_slots};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t bridge_main(void* record, std::int64_t*) {
    auto* r = static_cast<AuxiliaryBridge*>(record);
    const int loads = g_recording.loads;
    g_recording = tavro::testing::AuxiliaryRecording{};
    g_recording.loads = loads + 1;
    g_data = AuxiliaryDataBlock{};
    g_identity = BridgeIdentity{};
    g_line = ModelInfoLine{};
    std::memcpy(g_line.value, "Test ROC", 8);
    std::memcpy(g_line.label, "Test auxiliary analysis", 23);
    g_line.valueWidth = 8;
    g_line.labelWidth = 23;
    r->dataBlock = &g_data;
    r->methodTable = &g_table;
    r->identityBlock = &g_identity;
    r->modelInfoLine = &g_line;
    return 0;
}

extern "C" __attribute__((visibility("default"))) const tavro::testing::AuxiliaryRecording* auxiliary_recording() {
    return &g_recording;
}

#elif defined(TEST_CAUSE_SPECIFIC_MODULE)

tavro::testing::CauseSpecificRecording g_recording;
CauseSpecificDataBlock g_data{};
CauseSpecificOptions g_options{};

void call(const char* what) { g_recording.calls.emplace_back(what); }

std::int64_t terminate(CauseSpecificBridge*, std::int64_t) { return call("0"), 0; }

std::int64_t start(CauseSpecificBridge* r) {
    call("2");
    g_recording.identityProcedure = std::string(g_identity.procedure, static_cast<std::size_t>(g_identity.procedureLength));
    g_recording.eventCode = r->eventCode;
    g_recording.modelAlpha = g_data.modelAlpha;
    g_recording.inputGiven = g_data.inputData != nullptr;
    return 0;
}

std::int64_t group(CauseSpecificBridge* r) {
    call("3");
    ++g_recording.groups;
    g_recording.maxIter = g_options.maxIter;
    g_recording.singular = g_options.singular;
    r->returnCode = tavro::testing::cause_specific_group_code(g_recording.groups);
    return 0;
}

void* const g_slots[4] = {slot(&terminate), nullptr, slot(&start), slot(&group)};
const BridgeMethodTable g_table = {4, g_slots};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t bridge_main(void* record, std::int64_t*) {
    auto* r = static_cast<CauseSpecificBridge*>(record);
    const int loads = g_recording.loads;
    g_recording = tavro::testing::CauseSpecificRecording{};
    g_recording.loads = loads + 1;
    g_data = CauseSpecificDataBlock{};
    g_options = CauseSpecificOptions{};
    g_identity = BridgeIdentity{};
    r->dataBlock = &g_data;
    r->optionsBlock = &g_options;
    r->methodTable = &g_table;
    r->identityBlock = &g_identity;
    return 0;
}

extern "C" __attribute__((visibility("default"))) const tavro::testing::CauseSpecificRecording* cause_specific_recording() {
    return &g_recording;
}

#endif
