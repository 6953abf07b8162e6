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
#include "common/proc_context.h"
#include "design/design_pool.h"
#include "design/estimable_basis.h"
#include "design/type3_rows.h"
#include "tables/table_printing.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/vector_kernels.h"
#include "util/host_helpers.h"
#include "host/packed.h"
#include "inference/prefit_estimability.h"
#include "prob/gamma.h"
#include "util/output_items.h"

namespace tavro {

namespace {

constexpr std::int32_t kEffectTextWidth = 256;

}  // namespace

bool joint_effect(const ModelEffect& e) {
    return e.classCompCount >= 2 || (e.classCompCount == 1 && e.contCompCount >= 1);
}

bool in_fitted_model(const ProcContext* ctx, std::int32_t e) {
    return ctx->model.effectStatus == nullptr || ctx->model.effectStatus[e] < '2';
}

bool has_joint_effect(const ProcContext* ctx, const ModelSpec* spec) {
    for (std::int32_t e = 0; e < spec->effectCount; ++e)
        if (in_fitted_model(ctx, e) && joint_effect(spec->effects[e])) return true;
    return false;
}

namespace {

const char* template_path(bool joint, std::int32_t robust, std::int32_t both) {
    if (joint) return both == 0 ? "Stat.Tavro.JointWald" : (robust != 0 ? "Stat.Tavro.JointCovS" : "Stat.Tavro.JointCovM");
    return both == 0 ? "Stat.Tavro.Type3Analysis"
                     : (robust != 0 ? "Stat.Tavro.Type3CovSAnalysis" : "Stat.Tavro.Type3CovMAnalysis");
}

}  // namespace

void finish_joint_table(ProcContext* ctx, OutputObject* table) {
    OutputAttr title[] = {int_item(out::kPlacement, -1), int_item(out::kTitleLine, 2),
                          int_item(out::kFootnoteAlignment, 'l'), text_handle_item(out::kText,
                                                                                   kvtmsg(msg::label::kJointTestsNote))};
    output_call(ctx->report.outputManager, out::kTitle, title);
    finish_table(ctx, table);
    OutputAttr clear[] = {OutputAttr{}, int_item(out::kClearTitles, 2)};
    output_call(ctx->report.outputManager, out::kTitle, clear);
    if (++ctx->report.jointNoteCount == 1) xpmlog(msg::kJointTestsNote);
}

void copy_effect_name(ProcContext* ctx, const ModelEffect& m) {
    char* text = ctx->report.estimateRow->effectText;
    std::memset(text, ' ', kEffectTextWidth);
    if (m.name != nullptr) std::memcpy(text, m.name, std::min<std::size_t>(std::strlen(m.name), kEffectTextWidth));
}

namespace {

// The effect's row: DF d and, when d > 0, the Wald chi-square and its
// upper-tail probability (missing otherwise), the name blank-padded.
void add_effect_row(ProcContext* ctx, OutputObject* table, const ModelEffect& m, std::int32_t d, double chiSquare) {
    EstimateRow* row = ctx->report.estimateRow;
    row->df = d;
    row->chiSquare = d > 0 ? chiSquare : missing_value();
    row->pValue = d > 0 ? zpgx2(row->chiSquare, d) : missing_value();
    copy_effect_name(ctx, m);
    add_table_row(table);
}

// The basis a selection's Type 3 rows start from: a copy of the saved
// basis in which the column of every continuous one-column effect left
// out of the fitted model is cleared, so that no row leans on it. Null when
// there is no selection (the saved basis serves).
double* selected_basis(ProcContext* ctx, const ModelSpec* spec, const EstimableBasis* basis) {
    if (ctx->model.selection == Selection::None) return nullptr;
    const std::int64_t p = spec->columnCount;
    auto* copy = pool_new<double>(design_pool(ctx->host.auxPool), std::max<std::int64_t>(p * p, 1));
    std::memcpy(copy, basis->basisMatrix + p * p, sizeof(double) * static_cast<std::size_t>(p * p));
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const ModelEffect& m = spec->effects[e];
        if (m.classCompCount != 0 || m.columnCount != 1 || ctx->likelihood.paramStatus[m.firstColumn] != '0') continue;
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
std::int32_t hypothesis_wald(ProcContext* ctx, const PrefitPattern* work, double* L, std::int32_t k, const double* V,
                             double* chiSquare) {
    const std::int32_t p = ctx->design.parameterCount;
    double* W = work->contrastVariance;
    const std::int64_t border = packed_size(k);
    std::fill(W, W + packed_size(static_cast<std::int64_t>(k) + 1), 0.0);
    for (std::int32_t r = 0; r < k; ++r) {
        double* row = L + static_cast<std::int64_t>(r) * p;
        for (std::int32_t j = 0; j < p; ++j)
            if (ctx->likelihood.paramStatus[j] == '0') row[j] = 0.0;
        W[border + r] = hzinner(row, ctx->fit.beta, p);
    }
    if (k > 0) zqform(V, p, L, k, W, ctx->fit.sumsWork, 0);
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
std::int32_t effect_columns_wald(ProcContext* ctx, const double* V, const ModelEffect& m, double* chiSquare) {
    const std::int32_t p = ctx->design.parameterCount;
    const std::int64_t packedV = packed_size(p);
    std::vector<double> bordered(static_cast<std::size_t>(packed_size(static_cast<std::int64_t>(p) + 1)));
    std::vector<double> work(static_cast<std::size_t>(p) + 1);
    std::vector<char> pivots(static_cast<std::size_t>(p) + 1, '0');
    std::copy(V, V + packedV, bordered.begin());
    std::copy(ctx->fit.beta, ctx->fit.beta + p, bordered.begin() + packedV);
    bordered[static_cast<std::size_t>(packedV + p)] = 0.0;
    std::int32_t d = 0;
    const std::int32_t end = std::min(m.firstColumn + m.columnCount, p);
    for (std::int32_t i = std::max(m.firstColumn, 0); i < end; ++i) {
        if (ctx->likelihood.paramStatus[i] != '1') continue;
        zsweep(bordered.data(), i, p + 1, pivots.data(), work.data(), V[packed_index(i, i)] * ctx->model.singular);
        if (pivots[static_cast<std::size_t>(i)] == '1') ++d;
    }
    *chiSquare = -bordered[static_cast<std::size_t>(packedV + p)];
    return d;
}

namespace {

// The Wald tests of each effect's own columns (effect_columns_wald); an
// effect with no pivot swept keeps its row with DF 0 and missing
// statistics. The table goes under plainPath, or jointPath when an effect
// of the fitted model is a joint effect.
void nonglm_wald(ProcContext* ctx, const double* V, const char* plainPath, const char* jointPath) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    OutputObject* table = ctx->report.modelAnovaTable;
    if (spec == nullptr || table == nullptr) return;
    const bool joint = has_joint_effect(ctx, spec);
    begin_table(ctx, table, joint ? jointPath : plainPath);
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (!in_fitted_model(ctx, e)) continue;
        const ModelEffect& m = spec->effects[e];
        double chiSquare = 0.0;
        const std::int32_t d = effect_columns_wald(ctx, V, m, &chiSquare);
        add_effect_row(ctx, table, m, d, chiSquare);
    }
    if (joint) finish_joint_table(ctx, table);
    else finish_table(ctx, table);
}

// Inputs: V (packed, order p), beta, paramStatus, effectStatus, SINGULAR=,
// the estimable-function basis of the group's pre-fit pattern. For each effect of the
// fitted model the Type 3 rows L of the basis (zlevss, the model taken as
// one without intercept), then the Wald chi-square
//     (L b)' (L V L')^- (L b)
// with the rank of L V L' as its degrees of freedom (so a singular L V L'
// gives fewer DF than rows). Work: the pattern's contrastVariance,
// contrastDiagonal and contrastPivots, sumsWork; L and the selection's basis copy from auxPool.
// The table goes under path; selectionBasis: after a selection the rows
// start from the basis without the continuous effects left out of the
// model.
void glm_wald(ProcContext* ctx, const double* V, const char* path, bool selectionBasis) {
    const PrefitPattern* work = prefit_pattern(ctx);
    OutputObject* table = ctx->report.modelAnovaTable;
    if (work == nullptr || work->inferenceModelSpec == nullptr || work->estimability == nullptr || table == nullptr) return;
    ModelSpec* spec = work->inferenceModelSpec;
    EstimableBasis* basis = work->estimability;
    begin_table(ctx, table, path);
    const std::uint8_t flags = spec->flags;
    spec->flags = static_cast<std::uint8_t>(flags | kSpecNoIntercept);
    basis->tolerance = kBasisTolerance;
    double* selectedH = selectionBasis ? selected_basis(ctx, spec, basis) : nullptr;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (!in_fitted_model(ctx, e)) continue;
        restore_basis(basis, selectedH);
        ContrastRows* L = zlevss(kType3Rows, e, basis, ctx->host.auxPool);
        if (L == nullptr) xexit(kExitMemory, 0);
        double chiSquare = 0.0;
        const std::int32_t d = hypothesis_wald(ctx, work, L->rows, L->rowCount, V, &chiSquare);
        add_effect_row(ctx, table, spec->effects[e], d, chiSquare);
        if (L->rows != nullptr) vmfree_handler(design_pool(ctx->host.auxPool), L->rows, -1, 4);
        vmfree_handler(design_pool(ctx->host.auxPool), L, -1, 4);
    }
    finish_table(ctx, table);
    spec->flags = flags;
    if (selectedH != nullptr) vmfree_handler(design_pool(ctx->host.auxPool), selectedH, -1, 4);
}

}  // namespace

void NonGlmType3(ProcContext* ctx, const double* V, std::int32_t robust, std::int32_t both) {
    nonglm_wald(ctx, V, template_path(false, robust, both), template_path(true, robust, both));
}

void GlmType3(ProcContext* ctx, const double* V, std::int32_t robust, std::int32_t both) {
    glm_wald(ctx, V, template_path(false, robust, both), true);
}

void robust_type3(ProcContext* ctx, std::int32_t both) {
    const Type3Tests tests = ctx->model.type3Tests;
    if (is_empty(tests)) return;
    if (has_any(tests, Type3Tests::DefaultWald) && ctx->design.classVariableUsed == nullptr && ctx->design.constructedEffectUsed == nullptr)
        return;
    if (ctx->design.lessThanFullRank) GlmType3(ctx, ctx->fit.robustCovariance, 1, both);
    else NonGlmType3(ctx, ctx->fit.robustCovariance, 1, both);
}

void model_based_type3(ProcContext* ctx, std::int32_t both) {
    const Type3Tests tests = ctx->model.type3Tests;
    if (is_empty(tests)) return;
    const bool glm = ctx->design.lessThanFullRank;
    if (has_any(tests, Type3Tests::DefaultWald)) {
        if (ctx->design.classVariableUsed == nullptr && ctx->design.constructedEffectUsed == nullptr) return;
    } else if (both == 0) {
        if (glm && !ctx->model.firth) GlmType3LRT(ctx);
        else NonGlmType3LRT(ctx);
        return;
    }
    if (glm) GlmType3(ctx, ctx->fit.covariance, 0, both);
    else NonGlmType3(ctx, ctx->fit.covariance, 0, both);
}

}  // namespace tavro
