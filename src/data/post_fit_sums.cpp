/*
 * Gathers one BY group's weighted and frequency-weighted sums in a single pool record and turns
 * them into means in place. The begin step allocates the record, the add step takes one
 * observation at a time, and the end step divides, so it must run once, after the last add. Arrays
 * left null by the begin step switch off the less-than-full-rank work in the later steps.
 */
#include "data/post_fit_sums.h"

#include "common/bridges.h"
#include "common/model_spec.h"
#include "design/design_services.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kZeroFilled = 0x3006;

// A count of zero or less gives null without allocating, so null here means an empty array; a
// failed allocation goes to xexit instead.
double* zeroed(ProcContext* ctx, std::int64_t n) {
    if (n <= 0) return nullptr;
    double* p = pool_new<double>(ctx->host.groupPool, n, kZeroFilled);
    if (p == nullptr) xexit(kExitMemory, 0);
    return p;
}

}  // namespace

void post_fit_data_begin(ProcContext* ctx) {
    ctx->host.postFitData = nullptr;
    const PostFitBridge* bridge = ctx->host.postFitBridge;
    if (bridge == nullptr || bridge->methodTable == nullptr) return;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    auto* d = pool_new<PostFitData>(ctx->host.groupPool, 1, kZeroFilled);
    if (d == nullptr) xexit(kExitMemory, 0);
    d->variableCount = spec->variableCount;
    d->effectCount = spec->effectCount;
    d->columnCount = spec->columnCount;
    const std::int64_t m = d->variableCount, c = d->columnCount;
    // One block serves both arrays, weightedInputs in its first m places and inputs in the next m.
    d->weightedInputs = zeroed(ctx, 2 * m);
    d->inputs = d->weightedInputs != nullptr ? d->weightedInputs + m : nullptr;
    if (ctx->design.lessThanFullRank) {
        d->effectMeans = zeroed(ctx, d->effectCount + 1);
        // Slot 0 is set here because the end step hands zlevEfMeans the array from slot 1 on.
        d->effectMeans[0] = 1.0;
        d->effectCounts = zeroed(ctx, d->effectCount + 1);
        d->designSums = zeroed(ctx, c);
    }
    d->crossProducts = zeroed(ctx, (c + 1) * (c + 2) / 2);
    ctx->host.postFitData = d;
}

void post_fit_data_add(PostFitData* d, double f, double w, const double* inputs, const double* x) {
    d->weightTotal += w;
    d->frequencyTotal += f;
    for (std::int32_t k = 0; k < d->variableCount; ++k) {
        d->weightedInputs[k] += w * inputs[k];
        d->inputs[k] += f * inputs[k];
    }
    // Row i of (1, x)(1, x)': u_i u_0 ... u_i u_i, u = (1, x).
    double* a = d->crossProducts;
    const std::int32_t c = d->columnCount;
    for (std::int32_t i = 0; i <= c; ++i) {
        const double ui = i == 0 ? 1.0 : x[i - 1];
        *a++ += w * ui;
        // With c = 2 the six places receive, in order, w, w x0, w x0 x0, w x1, w x1 x0 and w x1
        // x1.
        for (std::int32_t j = 1; j <= i; ++j) *a++ += w * ui * x[j - 1];
    }
    if (d->designSums != nullptr)
        for (std::int32_t j = 0; j < c; ++j) d->designSums[j] += f * x[j];
}

void post_fit_data_end(ProcContext* ctx) {
    PostFitData* d = ctx->host.postFitData;
    // A zero total leaves the sums undivided; the weighted means need only the weight total, so
    // they are formed before the frequency total is tested.
    if (d == nullptr || d->weightTotal == 0.0) return;
    for (std::int32_t k = 0; k < d->variableCount; ++k) d->weightedInputs[k] /= d->weightTotal;
    if (d->frequencyTotal == 0.0) return;
    for (std::int32_t k = 0; k < d->variableCount; ++k) d->inputs[k] /= d->frequencyTotal;
    if (d->effectCounts == nullptr) return;
    // A count of 30 in a frequency total of 120 becomes 0.75; this must precede the call below,
    // which reads the converted values.
    for (std::int32_t e = 1; e <= d->effectCount; ++e) d->effectCounts[e] = 1.0 - d->effectCounts[e] / d->frequencyTotal;
    zlevEfMeans(&ctx->levelBlock, d->designSums, d->effectMeans + 1, d->effectCounts + 1, 1.0 / d->frequencyTotal);
}

}  // namespace tavro
