// The instance record, the DEBUG option and the end-of-task routine.
#include <cstring>

#include "common/bridges.h"
#include "common/current_step.h"
#include "common/proc_context.h"
#include "host/proc_instance.h"
#include "driver/driver.h"
#include "effects/level_threads.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

bool all_blank(const char* text, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        if (text[i] != ' ') return false;
    }
    return true;
}

// Calls slot 0 (terminate) of a module record with (record, 0).
void terminate_bridge(void* record, const BridgeMethodTable* table) {
    if (record == nullptr) return;
    if (auto* slot = reinterpret_cast<BridgeTerminateFn>(bridge_slot(table, 0))) slot(record, 0);
}

}  // namespace

void xinit() {
    HostTask* task = current_task();
    auto* instance = static_cast<ProcInstance*>(vmalcp_handler(host().taskPool, kProcInstanceBytes, 0x3006));
    task->procedure.instance = instance;

    xpopen(task->printHandle);
    xpoutl(task->printHandle, instance->printSettings);
    instance->printLineSize = xpprnl(0);
    instance->logLineSize = xplogl(0);
    instance->messageLineSize = xpmsgl(0);
    xpselec(0, -2);

    std::int64_t cell = 0;
    const char* text = xoptcgt("DEBUG", &cell);
    if (text == nullptr) return;
    const std::int32_t n = wzstlen(text);
    if (n == 0 || all_blank(text, n)) return;

    char local[200];
    char* buffer = local;
    if (n > 200) buffer = static_cast<char*>(vmalcp_handler(host().taskPool, static_cast<std::uint64_t>(n), 0x3006));
    std::memcpy(buffer, text, static_cast<std::size_t>(n));
    wztxxlt(kTranslateUpper, buffer, buffer, n);

    instance->debugSyntax = wzstndx(buffer, n, "SYN", 3) >= 0 ? 1 : 0;
    instance->debugSemantic = wzstndx(buffer, n, "SEM", 3) >= 0 ? 1 : 0;

    if (buffer != local) vmfree_handler(host().taskPool, buffer, -1, 4);
}

std::int32_t tavroEndofTask() {
    ProcContext* ctx = current_context();
    if (ctx == nullptr || ctx->endOfTaskDone) return 0;

    cmppurg(&ctx->host.compilerWorkspace);

    if (ctx->host.postFitBridge != nullptr) terminate_bridge(ctx->host.postFitBridge, ctx->host.postFitBridge->methodTable);
    if (ctx->host.auxiliaryBridge != nullptr) terminate_bridge(ctx->host.auxiliaryBridge, ctx->host.auxiliaryBridge->methodTable);
    if (ctx->host.causeSpecificBridge != nullptr) {
        terminate_bridge(ctx->host.causeSpecificBridge, ctx->host.causeSpecificBridge->methodTable);
    }

    if (ctx->host.optimizerState != OptimizerState::Unused) {
        if (ctx->host.optimizerBridge != nullptr) {
            if (auto* slot = reinterpret_cast<OptimizerTerminateFn>(bridge_slot(ctx->host.optimizerBridge->methodTable, 0))) {
                slot(ctx->host.optimizerBridge);
            }
        }
        ctx->host.optimizerState = OptimizerState::Unused;
    }

    // The level workers' record outlives the BY groups, which reuse it; it
    // goes with the step.
    release_level_threads(&ctx->levelBlock);

    if (ctx->report.outputManager != nullptr) {
        const std::int32_t status = wobmth(ctx->report.outputManager, nullptr, 4, 0, nullptr);
        if (status < 0) zkvtexit(status);
    }

    ctx->endOfTaskDone = true;
    return 1;
}

}  // namespace tavro
