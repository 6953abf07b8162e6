/*
 * Finds the running step's records through the current task, and ends the step through xexit,
 * which must not return.
 */
#include "common/current_step.h"

#include <cstdint>

#include "host/messages.h"
#include "host/proc_instance.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {


}  // namespace

ProcContext* current_context() { return static_cast<ProcContext*>(current_task()->procedure.context); }

ProcInstance* current_instance() { return static_cast<ProcInstance*>(current_task()->procedure.instance); }

void stage_not_available(ProcContext* ctx, const char* stage) {
    xpmlog(msg::kStageNotAvailable, {stage});
    // Raised before xexit reads ctx->returnCode; otherwise the step would end with its earlier
    // code.
    raise_return_code(ctx, kExitFatalUser);  // the stage is not available
    xexit(ctx->returnCode, 0);
}

void stop_after_purging(ProcContext* ctx, std::int32_t code) {
    cmppurg(&ctx->host.compilerWorkspace);
    // Exits with code as passed; ctx->returnCode is neither read nor updated.
    xexit(code, 0);
}

}  // namespace tavro
