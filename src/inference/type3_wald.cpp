// Type 3 Wald tests: under full-rank CLASS codings for each effect of the
// fitted model the test that its own design columns have zero
// coefficients; under the less-than-full-rank coding the test of the
// effect's Type 3 hypothesis rows built from the estimable-function basis.
#include "inference/type3_wald.h"
#include "inference/type3_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "design/design_pool.h"
#include "design/estimable_basis.h"
#include "design/type3_rows.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/vector_kernels.h"
#include "util/host_helpers.h"
#include "host/packed.h"
#include "inference/prefit_estimability.h"
#include "prob/gamma.h"

namespace tavro {

bool joint_effect(const ModelEffect& e) {
    return e.classCompCount >= 2 || (e.classCompCount == 1 && e.contCompCount >= 1);
}

bool in_fitted_model(const CoxFit& fit, std::int32_t e) {
    return fit.effectStatus == nullptr || fit.effectStatus[e] < '2';
}

bool has_joint_effect(const CoxFit& fit, const ModelSpec* spec) {
    for (std::int32_t e = 0; e < spec->effectCount; ++e)
        if (in_fitted_model(fit, e) && joint_effect(spec->effects[e])) return true;
    return false;
}

namespace {

// The basis a selection's Type 3 rows start from: a copy of the saved
// basis in which the column of every continuous one-column effect left
// out of the fitted model is cleared, so that no row leans on it. Null when
// there is no selection (the saved basis serves).
double* selected_basis(ProcContext* ctx, const CoxFit& fit, const ModelSpec* spec, const EstimableBasis* basis) {
    if (ctx->model.selection == Selection::None) return nullptr;
    const std::int64_t p = spec->columnCount;
    auto* copy = pool_new<double>(design_pool(ctx->host.auxPool), std::max<std::int64_t>(p * p, 1));
    std::memcpy(copy, basis->basisMatrix + p * p, sizeof(double) * static_cast<std::size_t>(p * p));
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const ModelEffect& m = spec->effects[e];
        if (m.classCompCount != 0 || m.columnCount != 1 || fit.paramStatus[m.firstColumn] != '0') continue;
        for (std::int64_t r = 0; r < p; ++r) copy[r * p + m.firstColumn] = 0.0;
    }
    return copy;
}

// Restores the working halves of the basis, from the selection's copy of H
// when there is one.
void restore_basis(EstimableBasis* basis, const double* selectedH) {
    estimable_basis_restore(basis);
    if (selectedH == nullptr) return;
    const std::size_t p = static_cast<std::size_t>(basis->spec->columnCount);
    std::memcpy(basis->basisMatrix, selectedH, sizeof(double) * p * p);
}

}  // namespace

// The Wald chi-square of the k hypothesis rows L (k x p) in the bordered
// matrix [L V L'  .; (L b)'  0] of order k + 1 (contrastVariance), with the
// coefficients of the aliased parameters cleared from L first. Sweeps each
// row's pivot whose diagonal is above SINGULAR= times its value before the
// sweeps; returns the pivots swept (the rank of L V L') and leaves
// (L b)' (L V L')^- (L b) in chiSquare.
std::int32_t hypothesis_wald(ProcContext* ctx, const CoxFit& fit, const PrefitPattern* work, double* L, std::int32_t k, const double* V,
                             double* chiSquare) {
    const std::int32_t p = ctx->design.parameterCount;
    double* W = work->contrastVariance;
    const std::int64_t border = packed_size(k);
    std::fill(W, W + packed_size(static_cast<std::int64_t>(k) + 1), 0.0);
    for (std::int32_t r = 0; r < k; ++r) {
        double* row = L + static_cast<std::int64_t>(r) * p;
        for (std::int32_t j = 0; j < p; ++j)
            if (fit.paramStatus[j] == '0') row[j] = 0.0;
        W[border + r] = hzinner(row, fit.beta, p);
    }
    if (k > 0) zqform(V, p, L, k, W, fit.sumsWork, 0);
    double* diagonal = work->contrastDiagonal;
    for (std::int32_t r = 0; r < k; ++r) diagonal[r] = W[packed_index(r, r)];
    char* pivots = work->contrastPivots;
    std::fill(pivots, pivots + k + 1, '0');
    std::int32_t d = 0;
    for (std::int32_t r = 0; r < k; ++r) {
        zsweep(W, r, k + 1, pivots, work->contrastSweepWork, diagonal[r] * ctx->model.singular);
        if (pivots[r] == '1') ++d;
    }
    *chiSquare = -W[border + k];
    return d;
}

// Inputs: V (packed lower triangle of order p), beta, paramStatus ('1'
// estimated), SINGULAR=. Work: the bordered matrix
//     [ V   . ]
//     [ b'  0 ]
// of order p + 1 and its pivot characters. Sweeping the estimated pivots of
// effect m leaves -b_m' V_mm^- b_m in the corner: the Wald chi-square, with
// the swept pivots (the result) as its degrees of freedom.
std::int32_t effect_columns_wald(ProcContext* ctx, const CoxFit& fit, const double* V, const ModelEffect& m, double* chiSquare) {
    const std::int32_t p = ctx->design.parameterCount;
    const std::int64_t packedV = packed_size(p);
    std::vector<double> bordered(static_cast<std::size_t>(packed_size(static_cast<std::int64_t>(p) + 1)));
    std::vector<double> work(static_cast<std::size_t>(p) + 1);
    std::vector<char> pivots(static_cast<std::size_t>(p) + 1, '0');
    std::copy(V, V + packedV, bordered.begin());
    std::copy(fit.beta, fit.beta + p, bordered.begin() + packedV);
    bordered[static_cast<std::size_t>(packedV + p)] = 0.0;
    std::int32_t d = 0;
    const std::int32_t end = std::min(m.firstColumn + m.columnCount, p);
    for (std::int32_t i = std::max(m.firstColumn, 0); i < end; ++i) {
        if (fit.paramStatus[i] != '1') continue;
        zsweep(bordered.data(), i, p + 1, pivots.data(), work.data(), V[packed_index(i, i)] * ctx->model.singular);
        if (pivots[static_cast<std::size_t>(i)] == '1') ++d;
    }
    *chiSquare = -bordered[static_cast<std::size_t>(packedV + p)];
    return d;
}

// The Wald tests of each effect's own columns (effect_columns_wald); an
// effect with no pivot swept keeps its row with DF 0.
Type3Analysis NonGlmType3(ProcContext* ctx, const CoxFit& fit, const double* V) {
    Type3Analysis a;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr) {
        a.made = false;
        return a;
    }
    a.joint = has_joint_effect(fit, spec);
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (!in_fitted_model(fit, e)) continue;
        Type3Row row;
        row.effect = &spec->effects[e];
        row.waldDf = effect_columns_wald(ctx, fit, V, *row.effect, &row.waldChiSquare);
        a.rows.push_back(row);
    }
    return a;
}

// Inputs: V (packed, order p), beta, paramStatus, effectStatus, SINGULAR=,
// the estimable-function basis of the group's pre-fit pattern. For each effect of the
// fitted model the Type 3 rows L of the basis (zlevss, the model taken as
// one without intercept), then the Wald chi-square
//     (L b)' (L V L')^- (L b)
// with the rank of L V L' as its degrees of freedom (so a singular L V L'
// gives fewer DF than rows). Work: the pattern's contrastVariance,
// contrastDiagonal and contrastPivots, sumsWork; L and the selection's basis copy from auxPool.
// After a selection the rows start from the basis without the continuous
// effects left out of the model.
Type3Analysis GlmType3(ProcContext* ctx, const CoxFit& fit, const double* V) {
    Type3Analysis a;
    const PrefitPattern* work = prefit_pattern(ctx);
    if (work == nullptr || work->inferenceModelSpec == nullptr || work->estimability == nullptr) {
        a.made = false;
        return a;
    }
    ModelSpec* spec = work->inferenceModelSpec;
    EstimableBasis* basis = work->estimability;
    const std::uint8_t flags = spec->flags;
    spec->flags = static_cast<std::uint8_t>(flags | kSpecNoIntercept);
    basis->tolerance = kBasisTolerance;
    double* selectedH = selected_basis(ctx, fit, spec, basis);
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (!in_fitted_model(fit, e)) continue;
        restore_basis(basis, selectedH);
        ContrastRows* L = zlevss(kType3Rows, e, basis, ctx->host.auxPool);
        if (L == nullptr) xexit(kExitMemory, 0);
        Type3Row row;
        row.effect = &spec->effects[e];
        row.waldDf = hypothesis_wald(ctx, fit, work, L->rows, L->rowCount, V, &row.waldChiSquare);
        a.rows.push_back(row);
        if (L->rows != nullptr) vmfree_handler(design_pool(ctx->host.auxPool), L->rows, -1, 4);
        vmfree_handler(design_pool(ctx->host.auxPool), L, -1, 4);
    }
    spec->flags = flags;
    if (selectedH != nullptr) vmfree_handler(design_pool(ctx->host.auxPool), selectedH, -1, 4);
    return a;
}

}  // namespace tavro
