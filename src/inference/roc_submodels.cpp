#include "inference/roc_submodels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/derivative_block.h"
#include "common/model_spec.h"
#include "common/optimizer_bridge.h"
#include "common/records.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/constrained_tests.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// The free columns of the submodel: its effects' columns swept, in the
// entry's order, in the bordered information of the null model (order p + 1,
// the score in row p) with the tolerance diagonal x SINGULAR= of each pivot;
// the pivots that sweep are free. Their characters in pivots (p).
std::vector<std::int32_t> free_columns(const ProcContext* ctx, const RocSubmodel* entry, char* pivots) {
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    std::vector<double> bordered(ctx->fit.nullDerivatives, ctx->fit.nullDerivatives + l.cornerOffset() + 1);
    bordered[static_cast<std::size_t>(l.cornerOffset())] = 0.0;
    std::vector<double> diagonal(static_cast<std::size_t>(p)), work(static_cast<std::size_t>(p) + 1);
    for (std::int32_t i = 0; i < p; ++i) diagonal[static_cast<std::size_t>(i)] = bordered[static_cast<std::size_t>(i) * (i + 1) / 2 + i];
    std::fill_n(pivots, p, '0');
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    for (std::int32_t k = 0; k < entry->effectCount; ++k) {
        const std::int32_t e = entry->effects[k];
        if (e < 0 || e >= spec->effectCount) continue;
        const ModelEffect& m = spec->effects[e];
        for (std::int32_t c = m.firstColumn; c < m.firstColumn + m.columnCount; ++c)
            zsweep(bordered.data(), c, p + 1, pivots, work.data(), diagonal[static_cast<std::size_t>(c)] * ctx->model.singular);
    }
    std::vector<std::int32_t> free;
    for (std::int32_t j = 0; j < p; ++j)
        if (pivots[j] == '1') free.push_back(j);
    return free;
}

// The covariance of the estimates at the optimizer's solution (order r), in
// a block of the group pool; null when the module gives none.
double* optimum_covariance(ProcContext* ctx, std::int32_t r) {
    OptimizerBridge* bridge = ctx->host.optimizerBridge;
    auto results = reinterpret_cast<OptimizerResultsFn>(bridge_slot(bridge->methodTable, kOptimizerResultsSlot));
    if (results == nullptr || bridge->result == nullptr || bridge->result->hessian == nullptr) return nullptr;
    bridge->problem->covarianceSetting = 2;
    bridge->result->requestCode = ResultRequest::Covariance;
    results(bridge);
    const std::int64_t n = static_cast<std::int64_t>(r) * (r + 1) / 2;
    double* v = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(n, 1));
    if (v == nullptr) xexit(kExitMemory, 0);
    std::copy_n(bridge->result->hessian->packed, n, v);
    return v;
}

}  // namespace

std::int32_t tvgfroc(ProcContext* ctx, RocSubmodel* entry, std::int32_t /*number*/) {
    const std::int32_t p = ctx->design.parameterCount;
    if (ctx->fit.nullDerivatives == nullptr || ctx->host.optimizerBridge == nullptr) return entry->failed;
    char* pivots = pool_new<char>(ctx->host.auxPool, 2 * static_cast<std::int64_t>(p) + 2);
    if (pivots == nullptr) xexit(kExitMemory, 0);
    std::vector<std::int32_t> free = free_columns(ctx, entry, pivots);
    const auto r = static_cast<std::int32_t>(free.size());
    if (r == 0) entry->empty = 1;
    if (ctx->fit.parameterMap == nullptr) ctx->fit.parameterMap = pool_new<ParameterMap>(ctx->host.procPool, 1, 0x3006);
    ParameterMap* map = ctx->fit.parameterMap;
    map->count = r;
    map->positions = free.data();
    double* x = pool_new<double>(ctx->host.groupPool, std::max(r, 1), 0x3006);
    if (x == nullptr) xexit(kExitMemory, 0);
    double objective = 0.0;
    const std::int32_t status = constrained_refit(ctx, nullptr, 0, x, &objective);
    if (status < 0) {
        entry->failed = 1;
        xpmlog(msg::kRocSubmodelFailed, {MsgArg(entry->label != nullptr ? entry->label : "")});
        map->positions = nullptr;
        return entry->failed;
    }
    entry->covariance = optimum_covariance(ctx, r);
    map->positions = nullptr;
    entry->estimates = x;
    entry->failed = 0;
    entry->pivots = pivots;
    entry->columns = p;
    return entry->failed;
}

}  // namespace tavro
