// The procedure driver: one procedure step from the statement phase to the
// exit code.
#include <cstring>

#include "common/proc_context.h"
#include "driver/driver.h"
#include "driver/observation_row.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

ProcContext* current_context() { return static_cast<ProcContext*>(current_task()->procedure.context); }

ProcInstance* current_instance() { return static_cast<ProcInstance*>(current_task()->procedure.instance); }

void qobtavro() {
    wiinstl(458900, "QOBCMPA ", 1);

    // The context lives in the host's task pool so that it outlives the step
    // exit: the end-of-task routine reads it once more after the driver's
    // frame is gone.
    auto* ctx = pool_new<ProcContext>(host().taskPool, 1, 0x3006);
    std::memset(static_cast<void*>(ctx), 0, sizeof(ProcContext));
    current_task()->procedure.context = ctx;

    xinit();
    xpselec(0, 2);
    ctx->maxNameLength = zvnamlen();

    tvginit(ctx);

    // Warnings of the statement readers do not reach the exit code.
    ctx->returnCode = 0;

    // The set-up's share that the BY groups need: the observation row, its
    // bindings and INEST=, then the OUTSCORES= data set.
    define_observation_row(ctx);
    define_score_output(ctx);

    xexit(ctx->returnCode, 0);
}

}  // namespace tavro
