#include "data/estimation_arrays.h"

#include <algorithm>

#include "common/derivative_block.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/risk_rows.h"
#include "data/simple_statistics.h"
#include "effects/level_lists.h"
#include "util/host_helpers.h"

namespace tavro {

void allocate_estimation_arrays(ProcContext* ctx) {
    HostPool* pool = ctx->groupPool;
    const std::int64_t p = ctx->parameterCount;
    const DerivativeLayout l{p};
    const std::int64_t P = l.scoreOffset();
    ctx->paramStatus = pool_new<char>(pool, 2 * p + 2);
    ctx->paramSelect = pool_new<char>(pool, 2 * p + 2);
    ctx->beta = pool_new<double>(pool, 3 * p);
    ctx->offsetBeta = ctx->offsetPresent != 0 ? pool_new<double>(pool, p + 1) : nullptr;
    ctx->scoreOffset = P;
    ctx->derivativeBytes = l.derivativeBytes();
    ctx->derivatives = pool_new<double>(pool, l.totalDoubles());
    ctx->savedDerivatives = pool_new<double>(pool, l.savedDoubles());
    ctx->sweepWork = pool_new<double>(pool, l.totalDoubles());
    ctx->nullDerivatives = pool_new<double>(pool, l.savedDoubles());
    ctx->sumsWork = pool_new<double>(pool, p + 1);
    ctx->estimableList = pool_new<std::int32_t>(pool, p);
    ctx->freeMeanVector = pool_new<double>(pool, p + 1);
    ctx->meanVector = pool_new<double>(pool, p + 1);
    ctx->riskSetSums = pool_new<double>(pool, P + p + 1);
    ctx->tiedEventSums = pool_new<double>(pool, P + 2 * p + 1);
    ctx->informationDerivative = pool_new<double>(pool, P + p + 1);
    if (ctx->selection != Selection::None)
        ctx->derivativesWork = pool_new<double>(pool, P + 2 * p + 1);
    else if (ctx->ties == Ties::Exact)
        ctx->derivativesWork = pool_new<double>(pool, P + p + 1);
    ctx->centredRow = pool_new<double>(pool, context_risk_row_layout(ctx).width);
    ctx->exactTolerance = 1e-6;
    ctx->selectionCounter = 0;
}

void allocate_simple_arrays(ProcContext* ctx) {
    ctx->stdDevs = ctx->maxima = ctx->minima = nullptr;
    ctx->levelFrequencies = ctx->levelWeights = nullptr;
    ctx->classLevelTotal = 0;
    if (ctx->simple == 0) return;
    HostPool* pool = ctx->groupPool;
    const std::int64_t n = std::max<std::int64_t>(ctx->parameterCount + (ctx->offsetPresent != 0 ? 1 : 0), 1);
    ctx->stdDevs = pool_new<double>(pool, n);
    ctx->maxima = pool_new<double>(pool, n);
    ctx->minima = pool_new<double>(pool, n);
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr || spec->classVarCount == 0) return;
    ctx->classLevelTotal = class_level_total(spec);
    const std::int64_t levels = std::max(ctx->classLevelTotal, 1);
    ctx->levelFrequencies = pool_new<double>(pool, levels);
    ctx->levelWeights = pool_new<double>(pool, levels);
}

void allocate_tie_work(ProcContext* ctx) {
    if (ctx->ties == Ties::Discrete) {
        allocate_subset_sums(ctx);
        return;
    }
    if (ctx->ties != Ties::Exact) return;
    HostPool* pool = ctx->groupPool;
    const std::int64_t p = ctx->parameterCount;
    const std::int64_t D = std::max<std::int64_t>(ctx->maxTiedEvents, 1);
    const std::int64_t K = p == 0 ? 3 : (p + 1) * (p + 2) / 2;
    ctx->subsetSums = pool_new<double>(pool, D * K);
    ctx->integralWork = pool_new<double>(pool, 6 * (D + 1) * (D + 2) / 2);
    ctx->tiedEventFreq = pool_new<double>(pool, D);
}

void allocate_stratum_buffer(ProcContext* ctx, std::int64_t largestRows, std::int64_t rowBytes) {
    ctx->stratumInMemory = 0;
    ctx->stratumBuffer = nullptr;
    ctx->stratumBufferBytes = 0;
    const std::int64_t bytes = largestRows * rowBytes;
    if (ctx->notInCore != 0 || bytes <= 0) return;
    // A soft request within the step's memory budget: the rows of a stratum
    // that does not fit it (the expanded risk sets of time-dependent
    // covariates grow with subjects times event times) stay on file.
    ctx->stratumBuffer = static_cast<double*>(
        vmalcp_handler(ctx->groupPool, static_cast<std::uint64_t>(bytes), 0x2004 | kPoolSoft | kPoolBudgeted));
    if (ctx->stratumBuffer == nullptr) return;
    ctx->stratumBufferBytes = bytes;
    ctx->stratumInMemory = 1;
}

void allocate_subset_sums(ProcContext* ctx) {
    const std::int64_t n = ctx->maxTiedEvents;
    const std::int64_t p = ctx->parameterCount;
    const DerivativeLayout l{p};
    ctx->subsetSums = n > 0 ? pool_new<double>(ctx->groupPool, n * (1 + p + l.scoreOffset())) : nullptr;
}

void memsummary(ProcContext* ctx, StratumRecord* stratum) {
    const std::int64_t offset = ctx->offsetPresent != 0 ? 1 : 0;
    const std::int64_t columns = ctx->parameterCount + offset;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const std::int64_t variables = (spec != nullptr ? spec->variableCount : 0) + offset;
    stratum->means = columns > 0 ? pool_new<double>(ctx->groupPool, columns) : nullptr;
    stratum->variableMeans = variables > 0 ? pool_new<double>(ctx->groupPool, variables) : nullptr;
}

void tvgrtg(const ModelSpec* spec, char* values, std::int32_t* indices) {
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        const ClassVarRecord* v = &spec->classVars[i];
        indices[i] = zlevlwh(nullptr, v, values);
        values += v->levelNameWidth;
    }
}

}  // namespace tavro
