/*
 * Takes from the group's pool the work arrays that a fit needs, and settles whether the risk rows
 * are read in place, from a stratum buffer or from file. The sizes rest on the parameter count
 * and, for tied events, on maxTiedEvents, so both must be final before the arrays are taken.
 * serve_rows_in_place and allocate_stratum_buffer share one set of likelihood fields and each
 * clears it first, so the later call decides; build_risk_sets calls the second only when the first
 * returns false.
 */
#include "data/estimation_arrays.h"

#include <algorithm>

#include "common/derivative_block.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/risk_rows.h"
#include "data/simple_statistics.h"
#include "effects/level_lists.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

// The added 1 or 2 in the sizes keeps each of these requests above zero when the model has no
// parameters. centredRow follows the width of the risk row layout instead of the parameter count.
void allocate_estimation_arrays(ProcContext* ctx) {
    HostPool* pool = ctx->host.groupPool;
    const std::int64_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    const std::int64_t P = l.scoreOffset();
    ctx->likelihood.paramStatus = pool_new<char>(pool, 2 * p + 2);
    ctx->likelihood.paramSelect = pool_new<char>(pool, 2 * p + 2);
    ctx->likelihood.freeMeanVector = pool_new<double>(pool, p + 1);
    ctx->likelihood.meanVector = pool_new<double>(pool, p + 1);
    ctx->likelihood.riskSetSums = pool_new<double>(pool, P + p + 1);
    ctx->likelihood.tiedEventSums = pool_new<double>(pool, P + 2 * p + 1);
    ctx->likelihood.informationDerivative = pool_new<double>(pool, P + p + 1);
    ctx->likelihood.firthBlock = pool_new<double>(pool, l.totalDoubles());
    ctx->likelihood.firthStatus = pool_new<char>(pool, p + 1);
    ctx->likelihood.centredRow = pool_new<double>(pool, context_risk_row_layout(ctx).width);
    ctx->likelihood.exactTolerance = 1e-6;
}

void allocate_simple_arrays(ProcContext* ctx) {
    // Cleared before the early returns, so that a null pointer tells later code that the
    // statistics were not requested.
    ctx->data.stdDevs = ctx->data.maxima = ctx->data.minima = nullptr;
    ctx->data.levelFrequencies = ctx->data.levelWeights = nullptr;
    ctx->data.classLevelTotal = 0;
    if (!ctx->options.simple) return;
    HostPool* pool = ctx->host.groupPool;
    // One column per parameter and one for the offset: 3 parameters with an offset give 4, and an
    // empty model still gets 1.
    const std::int64_t n = std::max<std::int64_t>(ctx->design.parameterCount + (ctx->model.offsetPresent ? 1 : 0), 1);
    ctx->data.stdDevs = pool_new<double>(pool, n);
    ctx->data.maxima = pool_new<double>(pool, n);
    ctx->data.minima = pool_new<double>(pool, n);
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr || spec->classVarCount == 0) return;
    ctx->data.classLevelTotal = class_level_total(spec);
    // Only the array size is raised to 1; classLevelTotal itself keeps a zero.
    const std::int64_t levels = std::max(ctx->data.classLevelTotal, 1);
    ctx->data.levelFrequencies = pool_new<double>(pool, levels);
    ctx->data.levelWeights = pool_new<double>(pool, levels);
}

void allocate_tie_work(ProcContext* ctx) {
    if (ctx->model.ties == Ties::Discrete) {
        allocate_subset_sums(ctx);
        return;
    }
    if (ctx->model.ties != Ties::Exact) return;
    HostPool* pool = ctx->host.groupPool;
    const std::int64_t p = ctx->design.parameterCount;
    const std::int64_t D = std::max<std::int64_t>(ctx->data.maxTiedEvents, 1);
    // With p = 2 this is 3 * 4 / 2 = 6, that is 1 + 2 + 3 values per tied event. For p = 0 the
    // formula would give 1, but 3 are reserved.
    const std::int64_t K = p == 0 ? 3 : (p + 1) * (p + 2) / 2;
    ctx->likelihood.subsetSums = pool_new<double>(pool, D * K);
    // Evaluated from left to right, so the division is exact: D = 3 gives 6 * 4 * 5 / 2 = 60.
    ctx->likelihood.integralWork = pool_new<double>(pool, 6 * (D + 1) * (D + 2) / 2);
    ctx->likelihood.tiedEventFreq = pool_new<double>(pool, D);
    ctx->likelihood.tiedEventLogRatios = pool_new<double>(pool, D);
}

namespace {

// Drops the pointers without releasing memory, which stays with the pool it came from.
void forget_stratum_rows(ProcContext* ctx) {
    ctx->likelihood.stratumInMemory = false;
    ctx->likelihood.rowsInPlace = false;
    ctx->likelihood.stratumBuffer = nullptr;
    ctx->likelihood.stratumBufferBytes = 0;
    ctx->likelihood.sweepOrder = nullptr;
    ctx->likelihood.sweepOrderRows = 0;
}

}  // namespace

// On success stratumInMemory is true while stratumBuffer stays null, so rowsInPlace must be tested
// before the buffer is used.
bool serve_rows_in_place(ProcContext* ctx) {
    forget_stratum_rows(ctx);
    if (ctx->options.notInCore || !keep_in_memory(ctx->data.utilityFiles[kObsFileSlot], true)) return false;
    ctx->likelihood.rowsInPlace = true;
    ctx->likelihood.stratumInMemory = true;
    return true;
}

void allocate_stratum_buffer(ProcContext* ctx, std::int64_t largestRows, std::int64_t rowBytes) {
    forget_stratum_rows(ctx);
    const std::int64_t bytes = largestRows * rowBytes;
    if (ctx->options.notInCore || bytes <= 0) return;
    // A soft request within the step's memory budget: the rows of a stratum
    // that does not fit it (the expanded risk sets of time-dependent
    // covariates grow with subjects times event times) stay on file.
    ctx->likelihood.stratumBuffer = static_cast<double*>(
        vmalcp_handler(ctx->host.groupPool, static_cast<std::uint64_t>(bytes), 0x2004 | kPoolSoft | kPoolBudgeted));
    // A refused request is a normal outcome: stratumInMemory is still false from the reset.
    if (ctx->likelihood.stratumBuffer == nullptr) return;
    ctx->likelihood.stratumBufferBytes = bytes;
    ctx->likelihood.stratumInMemory = true;
}

void allocate_subset_sums(ProcContext* ctx) {
    const std::int64_t n = ctx->data.maxTiedEvents;
    const std::int64_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    ctx->likelihood.subsetSums = n > 0 ? pool_new<double>(ctx->host.groupPool, n * (1 + p + l.scoreOffset())) : nullptr;
}

// Parameters and model variables are counted apart, and an offset adds one to both: 5 parameters
// from 2 variables with an offset give 6 means and 3 variable means. A count of zero leaves a null
// pointer.
void memsummary(ProcContext* ctx, StratumRecord* stratum) {
    const std::int64_t offset = ctx->model.offsetPresent ? 1 : 0;
    const std::int64_t columns = ctx->design.parameterCount + offset;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const std::int64_t variables = (spec != nullptr ? spec->variableCount : 0) + offset;
    stratum->means = columns > 0 ? pool_new<double>(ctx->host.groupPool, columns) : nullptr;
    stratum->variableMeans = variables > 0 ? pool_new<double>(ctx->host.groupPool, variables) : nullptr;
}

// The values lie end to end without separators, in the order of classVars: with widths 8 and 4 the
// second starts at byte 8. The caller provides room for classVarCount indices.
void tvgrtg(const ModelSpec* spec, char* values, std::int32_t* indices) {
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        const ClassVarRecord* v = &spec->classVars[i];
        indices[i] = zlevlwh(nullptr, v, values);
        values += v->levelNameWidth;
    }
}

}  // namespace tavro
