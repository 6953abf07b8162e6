// The pre-fit estimability pass of a BY group.
#include "inference/prefit_estimability.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/derivative_block.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/requests.h"
#include "common/statement_records.h"
#include "design/effect_info.h"
#include "design/estimable_basis.h"
#include "host/services.h"
#include "host/status.h"
#include "likelihood/selectors.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kZeroFilled = 0x3006;

// m: the most rows of one hypothesis (the columns of an effect, the rows of
// a CONTRAST); mm: the larger of m and the most effects of a CONTRAST.
struct ContrastSizes {
    std::int32_t m = 0;
    std::int32_t mm = 0;
};

ContrastSizes contrast_sizes(const ProcContext* ctx, const ModelSpec* spec) {
    ContrastSizes s;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) s.m = std::max(s.m, spec->effects[e].columnCount);
    std::int32_t effects = 0;
    for (const ContrastRequest* c = ctx->requests.contrasts; c != nullptr; c = c->next) {
        s.m = std::max(s.m, c->rowCount);
        effects = std::max(effects, c->effectCount);
    }
    s.mm = std::max(s.m, effects);
    return s;
}

// The contrast work areas of the sizes above, from groupPool.
void allocate_contrast_work(PrefitPattern* w, HostPool* pool, ContrastSizes s) {
    const std::int64_t m = s.m;
    w->contrastWorkSize = s.mm;
    w->coefficientRow = s.mm > 0 ? pool_new<double>(pool, s.mm, kZeroFilled) : nullptr;
    w->contrastVariance = pool_new<double>(pool, (m + 1) * (m + 2) / 2, kZeroFilled);
    if (s.mm > 0) w->contrastEffectIndex = pool_new<std::int32_t>(pool, s.mm, kZeroFilled);
    w->contrastPivots = pool_new<char>(pool, m + 1, kZeroFilled);
    w->contrastDiagonal = pool_new<double>(pool, 2 * m + 1, kZeroFilled);
    w->contrastSweepWork = w->contrastDiagonal + m;
    w->rowNonEstimable = m > 0 ? pool_new<std::int32_t>(pool, m, kZeroFilled) : nullptr;
}

// The DerivativeBlock at beta = 0 through the fit routine of the group's
// TIES= and data form, into block; all zero when that names none.
void information_at_start(ProcContext* ctx, std::vector<double>& block) {
    const std::int32_t p = ctx->design.parameterCount;
    block.assign(static_cast<std::size_t>(DerivativeLayout{p}.totalDoubles()), 0.0);
    const FitLikelihoodFn fn = fit_routine(fit_member(selector_inputs(ctx)));
    if (fn == nullptr) return;
    const std::vector<double> zero(static_cast<std::size_t>(p), 0.0);
    LikelihoodResult start{.derivatives = block.data()};
    fn(ctx, zero.data(), start);
}

}  // namespace

PrefitPattern* prefit_pattern(const ProcContext* ctx) { return ctx->data.prefitPattern; }

bool prefit_pattern_wanted(const ProcContext* ctx) {
    if (ctx->requests.bayes != nullptr && ctx->requests.bayes->splineBaseline != 0) return false;
    return ctx->host.postFitBridge != nullptr || ctx->requests.contrasts != nullptr ||
           (ctx->design.lessThanFullRank && ctx->requests.bayes == nullptr);
}

// Inputs: modelSpec (p = its columnCount), contrasts, SINGULAR=.
// Outputs: the group's PrefitPattern (groupWork), paramStatus. Work: the
// DerivativeBlock at beta = 0 and its packed information, swept, a diagonal
// and the sweep's work vector of p + 1 doubles.
// Pivot k is swept when its diagonal, after the sweeps of the pivots before
// it, is above SINGULAR= times its diagonal before any sweep (or above
// SINGULAR= itself when that diagonal is at most SINGULAR=). A pivot left
// unswept is a combination of the swept columns before it: zlevswp keeps
// its coefficients in the basis column of the pivot.
void tvgt3m(ProcContext* ctx) {
    ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr) return;
    auto* pattern = pool_new<PrefitPattern>(ctx->host.groupPool, 1, kZeroFilled);
    EstimableBasis* basis = estimable_basis_new(spec, ctx->host.groupPool);
    if (pattern == nullptr || basis == nullptr) xexit(kExitMemory, 0);
    pattern->inferenceModelSpec = spec;
    const std::int32_t p = spec->columnCount;
    allocate_contrast_work(pattern, ctx->host.groupPool, contrast_sizes(ctx, spec));

    std::vector<double> block;
    information_at_start(ctx, block);
    if (spec->constructedCount != 0) zlevefi(spec, block.data(), p, 1, ctx->host.auxPool);
    double* matrix = block.data();  // the information, swept in place
    std::memset(ctx->likelihood.paramStatus, '0', static_cast<std::size_t>(p));
    double* diagonal = pool_new<double>(ctx->host.groupPool, std::max(p, 1));
    std::vector<double> sums(static_cast<std::size_t>(p) + 1, 0.0);
    for (std::int32_t k = 0; k < p; ++k) diagonal[k] = matrix[static_cast<std::int64_t>(k) * (k + 3) / 2];
    const double t = ctx->model.singular;
    for (std::int32_t k = 0; k < p; ++k) {
        const double tolerance = diagonal[k] > t ? diagonal[k] * t : t;
        basis->pivotSwept[k] = zlevswp(matrix, k, p, ctx->likelihood.paramStatus, sums.data(), basis, tolerance);
    }
    estimable_basis_save(basis);
    pattern->estimability = basis;
    ctx->data.prefitPattern = pattern;
}

}  // namespace tavro
