// A post-fit module built only for the tests: it records everything the
// procedure hands it (support/post_fit_recording.h) and runs nothing.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "support/post_fit_recording.h"

namespace {

using namespace tavro;
using tavro::testing::PostFitRecording;

PostFitRecording g_recording;
bool g_wantsStatistics = false;
PostFitState g_state{};
PostFitFitStatistics g_statistics{};
BridgeIdentity g_identity{};
CovarianceTypeText g_covarianceTexts{};

const ModelSpec* model_of(const PostFitBridge* r) {
    return r->state != nullptr && r->state->levelBlock != nullptr ? r->state->levelBlock->modelSpec : nullptr;
}

std::int64_t q_of(const PostFitBridge* r) {
    const ModelSpec* m = model_of(r);
    return m != nullptr ? m->columnCount + 1 : 0;
}

void call(const std::string& what) { g_recording.calls.push_back(what); }

std::int64_t terminate(PostFitBridge*, std::int64_t) {
    call("0");
    return 0;
}

std::int64_t set_up(PostFitBridge* r, std::int32_t, const char* text) {
    call("1");
    g_recording.setUpText = text != nullptr ? text : "";
    g_recording.identityArea = std::string(g_identity.area, static_cast<std::size_t>(g_identity.areaLength));
    g_recording.identityProcedure = std::string(g_identity.procedure, static_cast<std::size_t>(g_identity.procedureLength));
    g_recording.levelBlockGiven = r->state != nullptr && r->state->levelBlock != nullptr;
    g_recording.graphicsOff = r->graphicsOff;
    g_recording.noPrint = r->noPrint;
    g_recording.plotsNone = r->plotsNone;
    g_recording.loaded = r->loaded;
    return 0;
}

std::int64_t descriptor(PostFitBridge*, const DataDescriptor* d) {
    call("2:" + std::to_string(static_cast<int>(d->kind)));
    if (d->kind == DescriptorKind::HermiteMatrix) g_recording.hermite.emplace_back(d->first, d->first + d->count);
    return 0;
}

std::int64_t code(PostFitBridge* r, std::int32_t c) {
    call("3:" + std::to_string(c));
    if (c == kPostFitGroupDone) g_recording.flags = r->flags;
    return 0;
}

std::int64_t run(PostFitBridge* r, std::int32_t) {
    call("4");
    g_recording.selectionSteps = r->selectionSteps;
    return 0;
}

std::int64_t array(PostFitBridge* r, PostFitArray kind, const double* a, std::int32_t) {
    call("5:" + std::to_string(static_cast<int>(kind)));
    const ModelSpec* m = model_of(r);
    const std::int64_t q = q_of(r);
    const auto copy = [&](std::int64_t n) { return std::vector<double>(a, a + n); };
    switch (kind) {
        case PostFitArray::Coefficients: g_recording.coefficients.push_back(copy(q)); break;
        case PostFitArray::CrossProducts: g_recording.crossProducts.push_back(copy(q * (q + 1) / 2)); break;
        case PostFitArray::EffectMeans: g_recording.effectMeans.push_back(copy(m->effectCount + 1)); break;
        case PostFitArray::WeightedInputMeans: g_recording.weightedInputs.push_back(copy(m->variableCount)); break;
        case PostFitArray::InputMeans: g_recording.inputs.push_back(copy(m->variableCount)); break;
        case PostFitArray::Covariance: {
            tavro::testing::RecordedCovariance c;
            c.packed = copy(q * (q + 1) / 2);
            const CovarianceTypeText* t = r->covarianceTypeText;
            if (t != nullptr && t->first != nullptr) c.kind.assign(t->first, static_cast<std::size_t>(t->firstLength));
            if (t != nullptr && t->second != nullptr) {
                c.description.assign(t->second, static_cast<std::size_t>(t->secondWidth));
                c.description.erase(c.description.find_last_not_of(' ') + 1);
            }
            g_recording.covariances.push_back(c);
            break;
        }
    }
    return 0;
}

std::int64_t pass(PostFitBridge*, std::int32_t c) {
    call("6:" + std::to_string(c));
    return 0;
}

std::int64_t reset(PostFitBridge*) {
    call("8");
    return 0;
}

std::int64_t statistics(PostFitBridge*) {
    call("9");
    g_recording.statistics.push_back(g_statistics);
    return 0;
}

std::int64_t model(PostFitBridge* r, std::int32_t, std::int32_t, std::int32_t) {
    call("10");
    const ModelSpec* m = model_of(r);
    tavro::testing::RecordedModel rec;
    if (m != nullptr) {
        rec.effectCount = m->effectCount;
        rec.columnCount = m->columnCount;
        rec.variableCount = m->variableCount;
        for (std::int32_t e = 0; e < m->effectCount; ++e) {
            rec.firstColumns.push_back(m->effects[e].firstColumn);
            rec.columnCounts.push_back(m->effects[e].columnCount);
            rec.effectNames.emplace_back(m->effects[e].name != nullptr ? m->effects[e].name : "");
        }
        for (std::int32_t j = 0; j < m->columnCount && m->columnNames != nullptr; ++j)
            rec.columnNames.emplace_back(m->columnNames[j] != nullptr ? m->columnNames[j] : "");
    }
    g_recording.models.push_back(rec);
    return 0;
}

std::int64_t both(PostFitBridge*, std::int32_t) {
    call("14");
    return 0;
}

std::int64_t selection(PostFitBridge*, ModelSpec*) {
    call("16");
    return 0;
}

void* const g_slots[17] = {
    reinterpret_cast<void*>(&terminate), reinterpret_cast<void*>(&set_up),  reinterpret_cast<void*>(&descriptor),
    reinterpret_cast<void*>(&code),      reinterpret_cast<void*>(&run),     reinterpret_cast<void*>(&array),
    reinterpret_cast<void*>(&pass),      nullptr,                           reinterpret_cast<void*>(&reset),
    reinterpret_cast<void*>(&statistics), reinterpret_cast<void*>(&model),  nullptr,
    nullptr,                             nullptr,                           reinterpret_cast<void*>(&both),
    nullptr,                             reinterpret_cast<void*>(&selection)};

const BridgeMethodTable g_table = {17, g_slots};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t bridge_main(void* record, std::int64_t*) {
    auto* r = static_cast<PostFitBridge*>(record);
    const int loads = g_recording.loads;
    g_recording = PostFitRecording{};
    g_recording.loads = loads + 1;
    g_state = PostFitState{};
    g_state.wantsStatistics = g_wantsStatistics;
    g_state.fitStatistics = &g_statistics;
    g_statistics = PostFitFitStatistics{};
    g_identity = BridgeIdentity{};
    g_covarianceTexts = CovarianceTypeText{};
    r->methodTable = &g_table;
    r->state = &g_state;
    r->identityBlock = &g_identity;
    r->covarianceTypeText = &g_covarianceTexts;
    return 0;
}

extern "C" __attribute__((visibility("default"))) const PostFitRecording* post_fit_recording() { return &g_recording; }

extern "C" __attribute__((visibility("default"))) void post_fit_configure(bool wantsStatistics) {
    g_wantsStatistics = wantsStatistics;
}
