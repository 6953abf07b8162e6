/*
 * Edits the check requests in the context in place, so that a later stage such as tvgpev finds a
 * null pointer for a dropped check.
 */
#include "checks/check_setup.h"

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "host/messages.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

void prepare_model_checks(ProcContext* ctx) {
    ZphOptions*& zph = ctx->requests.zphOptions;
    if (zph != nullptr && ctx->program.timeDependent) {
        xpmlog(msg::kZphTimeDependent);
        vmfree_handler(ctx->host.procPool, zph, -1, 4);
        zph = nullptr;
    }
    ExplainedVariationRequest*& ev = ctx->requests.explainedVariation;
    // Counting-process input rules out EV but not ZPH; if the program is also time-dependent, only
    // that message is logged.
    if (ev != nullptr && (ctx->program.timeDependent || ctx->model.responseForm == ResponseForm::CountingProcess)) {
        xpmlog(ctx->program.timeDependent ? msg::kEvTimeDependent : msg::kEvCountingProcess);
        ev = nullptr;
    }
    // Comes after the drops, so a request already nulled gets no second message; one still set
    // stays set, and tvgpev returns 0 on the same condition.
    const bool empty = ctx->model.noFit || ctx->design.parameterCount == 0;
    if (ev != nullptr && empty) xpmlog(msg::kCheckWithoutModel, {MsgArg("EV")});
    if (zph != nullptr && empty) xpmlog(msg::kCheckWithoutModel, {MsgArg("ZPH")});
}

bool check_graphs_on(const ProcContext* ctx) {
    return ctx->options.graphicsState != GraphicsState::Off && !has_any(ctx->options.plotRequests, PlotRequests::PlotsNone);
}

}  // namespace tavro
