#include "common/cox_fit.h"
#include "inference/roc_submodels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/derivative_block.h"
#include "common/model_spec.h"
#include "common/optimizer_bridge.h"
#include "common/records.h"
#include "host/messages.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/constrained_tests.h"
#include "linalg/dense/bordered_sweeps.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// Inputs: the null model's derivative block (packed information of order p,
// the score behind it), the entry's effects, SINGULAR=. Work: the bordered
//     [ I   . ]
//     [ U'  0 ]
// of order p + 1. Sweeping the submodel's columns in the entry's order, each
// with tolerance (its diagonal) x SINGULAR=, marks the pivots that sweep
// '1' in fit->paramStatus (the free parameters) and leaves -U' I^- U over
// them in the corner: the score statistic at beta = 0.
void free_columns(const ProcContext* ctx, const CoxFit& model, const RocSubmodel* entry, RocSubmodelFit* fit) {
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    std::vector<double> bordered(model.nullDerivatives, model.nullDerivatives + l.cornerOffset() + 1);
    bordered[static_cast<std::size_t>(l.cornerOffset())] = 0.0;
    std::vector<double> diagonal(static_cast<std::size_t>(p)), work(static_cast<std::size_t>(p) + 1);
    for (std::int32_t i = 0; i < p; ++i) diagonal[static_cast<std::size_t>(i)] = bordered[static_cast<std::size_t>(packed_index(i, i))];
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    fit->effectStatus.assign(static_cast<std::size_t>(spec->effectCount), '2');
    for (std::int32_t k = 0; k < entry->effectCount; ++k) {
        const std::int32_t e = entry->effects[k];
        if (e < 0 || e >= spec->effectCount) continue;
        const ModelEffect& m = spec->effects[e];
        fit->effectStatus[static_cast<std::size_t>(e)] = '0';
        if (m.classCompCount > 0 || m.constructedCompCount > 0) fit->classOrConstructed = true;
        for (std::int32_t c = m.firstColumn; c < m.firstColumn + m.columnCount; ++c)
            zsweep(bordered.data(), c, p + 1, fit->paramStatus.data(), work.data(), diagonal[static_cast<std::size_t>(c)] * ctx->model.singular);
    }
    fit->score = -bordered[static_cast<std::size_t>(l.cornerOffset())];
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
    const std::int64_t n = packed_size(r);
    double* v = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(n, 1));
    if (v == nullptr) xexit(kExitMemory, 0);
    std::copy_n(bridge->result->hessian->packed, n, v);
    return v;
}

// Inputs: the r estimates x and their packed covariance V, SINGULAR=. Work:
// the bordered [V .; x' 0] of order r + 1. Sweeping pivots 0 .. r-1 with
// tolerance (diagonal) x SINGULAR= leaves -x' V^- x in the corner; the
// pivots swept are the rank w.
void wald_of_estimates(const ProcContext* ctx, const double* x, const double* V, std::int32_t r, RocSubmodelFit* fit) {
    const std::int64_t border = packed_size(r);
    std::vector<double> bordered(static_cast<std::size_t>(packed_size(static_cast<std::int64_t>(r) + 1)), 0.0);
    std::copy_n(V, border, bordered.begin());
    std::copy_n(x, r, bordered.begin() + border);
    fit->waldRank = sweep_in_order(bordered.data(), r, ctx->model.singular);
    fit->wald = -bordered[static_cast<std::size_t>(border + r)];
}

// beta and V of the full model's layout: the free parameters' estimates and
// covariance at their columns, 0 elsewhere.
void expand(const ProcContext* ctx, const std::vector<std::int32_t>& free, const double* x, const double* V, RocSubmodelFit* fit) {
    const std::int32_t p = ctx->design.parameterCount;
    fit->beta.assign(3 * static_cast<std::size_t>(p), 0.0);
    fit->covariance.assign(static_cast<std::size_t>(packed_size(p)), 0.0);
    for (std::size_t k = 0; k < free.size(); ++k) {
        fit->beta[static_cast<std::size_t>(free[k])] = x[k];
        for (std::size_t j = 0; j <= k; ++j)
            fit->covariance[static_cast<std::size_t>(packed_index(free[k], free[j]))] =
                V[packed_index(static_cast<std::int64_t>(k), static_cast<std::int64_t>(j))];
    }
}

}  // namespace

RocSubmodelFit fit_roc_submodel(ProcContext* ctx, const CoxFit& model, RocSubmodel* entry) {
    RocSubmodelFit fit;
    const std::int32_t p = ctx->design.parameterCount;
    if (model.nullDerivatives == nullptr || ctx->host.optimizerBridge == nullptr || ctx->levelBlock.modelSpec == nullptr)
        return fit;
    fit.paramStatus.assign(2 * static_cast<std::size_t>(p) + 2, '0');
    free_columns(ctx, model, entry, &fit);
    std::vector<std::int32_t> free;
    for (std::int32_t j = 0; j < p; ++j)
        if (fit.paramStatus[static_cast<std::size_t>(j)] == '1') free.push_back(j);
    const auto r = static_cast<std::int32_t>(free.size());
    fit.freeCount = r;
    if (r == 0) entry->empty = 1;
    if (ctx->likelihood.parameterMap == nullptr) ctx->likelihood.parameterMap = pool_new<ParameterMap>(ctx->host.procPool, 1, 0x3006);
    ParameterMap* map = ctx->likelihood.parameterMap;
    map->count = r;
    map->positions = free.data();
    double* x = pool_new<double>(ctx->host.groupPool, std::max(r, 1), 0x3006);
    if (x == nullptr) xexit(kExitMemory, 0);
    std::fill(x, x + std::max(r, 1), 0.0);  // the refit starts at 0
    double objective = 0.0;
    const std::int32_t status = constrained_refit(ctx, nullptr, 0, x, &objective);
    const OptimizerRunState* run = ctx->host.optimizerBridge->result;
    if (status >= 0) {
        fit.criterionName = run->criterionName != nullptr ? run->criterionName : "";
        fit.criterionValue = run->criterionValue;
    }
    // Without the covariance at the optimum there are no statistics to hand
    // over or print: the fit counts as failed.
    double* V = status >= 0 ? optimum_covariance(ctx, r) : nullptr;
    map->positions = nullptr;
    if (V == nullptr) {
        entry->failed = 1;
        xpmlog(msg::kRocSubmodelFailed, {MsgArg(entry->label != nullptr ? entry->label : "")});
        return fit;
    }
    fit.logLik = -objective;
    char* pivots = pool_new<char>(ctx->host.auxPool, std::max(p, 1));
    if (pivots == nullptr) xexit(kExitMemory, 0);
    std::copy_n(fit.paramStatus.begin(), p, pivots);
    entry->covariance = V;
    entry->estimates = x;
    entry->failed = 0;
    entry->pivots = pivots;
    entry->columns = p;
    wald_of_estimates(ctx, x, V, r, &fit);
    expand(ctx, free, x, V, &fit);
    fit.fitted = true;
    return fit;
}

}  // namespace tavro
