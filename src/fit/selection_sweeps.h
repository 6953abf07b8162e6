// The pivot loop of the selection steps' sweeps.
#pragma once

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "host/packed.h"
#include "host/services.h"

namespace tavro::selection {

// The border row is never offered as a pivot. Refused pivots are skipped in the count, which looks
// for status '1' after zsweep.
template <class Take>
std::int32_t sweep_pivots(ProcContext* ctx, CoxFit& fit, double* block, Take take) {
    const std::int32_t p = ctx->design.parameterCount;
    char* status = sweep_status(ctx);
    std::int32_t swept = 0;
    for (std::int32_t i = 0; i < p; ++i) {
        if (!take(i)) continue;
        // The limit is relative: a diagonalWork entry of 50 with singular 1e-7 gives 5e-6.
        zsweep(block, i, p + 1, status, fit.sumsWork, ctx->steps.diagonalWork[i] * ctx->model.singular);
        if (status[i] == '1') ++swept;
    }
    return swept;
}

}  // namespace tavro::selection
