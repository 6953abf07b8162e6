// The fit options that a MODEL statement without fit options leaves, with
// printing off and every parameter in the model.
#pragma once

#include <cstring>

#include "common/proc_context.h"

namespace tavro::testing {

inline void SetFitDefaults(ProcContext* ctx) {
    ctx->ridging = 1;
    ctx->maxIter = 25;
    ctx->maxHalvings = 50;
    ctx->convergenceCriteria = kConvergeG;
    ctx->gconv = 1e-8;
    ctx->absFconv = 1e-6;
    ctx->xconv = 1e-3;
    ctx->singular = 1e-12;
    ctx->noPrint = 1;
    std::memset(ctx->paramSelect, '1', static_cast<std::size_t>(ctx->parameterCount));
}

}  // namespace tavro::testing
