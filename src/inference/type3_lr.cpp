// The Type 3 analysis of the named tests with the model-based covariance:
// per effect of the fitted model the likelihood-ratio and score tests from a
// refit of the model under the effect's hypothesis (GLM coding: its Type 3
// rows as linear constraints; other codings: the effect's columns left out),
// and the Wald test, computed into a record that the report prints.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/codes.h"
#include "common/derivative_block.h"
#include "common/model_spec.h"
#include "common/output_rows.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "design/design_pool.h"
#include "design/estimable_basis.h"
#include "design/type3_rows.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/constrained_tests.h"
#include "inference/prefit_estimability.h"
#include "inference/type3_internal.h"
#include "inference/type3_wald.h"
#include "likelihood/risk_set_pass.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

TestTriple untested() { return TestTriple{missing_value(), missing_value(), 0.0}; }

TestTriple all_missing() { return TestTriple{missing_value(), missing_value(), missing_value()}; }

struct Requested {
    bool wald, lr, score;
};

Requested requested(const ProcContext* ctx) {
    const Type3Tests t = ctx->model.type3Tests;
    return Requested{has_any(t, Type3Tests::Wald), has_any(t, Type3Tests::Lr), has_any(t, Type3Tests::Score)};
}

// The note of a refit that failed or was refused: which statistics rest on
// it, and the effect. A warning.
void refit_failed_note(ProcContext* ctx, const Requested& want, const ModelEffect& m) {
    const char* name = m.name != nullptr ? m.name : "";
    if (want.lr && want.score) xpmlog(msg::kRefitFailedBoth, {MsgArg(name)});
    else xpmlog(msg::kRefitFailed, {MsgArg(want.lr ? "LR" : "SCORE"), MsgArg(name)});
    raise_return_code(ctx, kExitWarning);
}

// Per effect of the fitted model under the GLM coding: its Type 3 rows L
// (k of them) from the estimable-function basis; Wald (L b)'(L V L')^-(L b)
// with DF the rank of L V L'; LR and score from the refit under L b = 0
// over the estimated parameters, DF k. An effect without rows has DF 0 and
// missing statistics.
Type3Analysis glm_analysis(ProcContext* ctx, const CoxFit& fit, const Requested& want) {
    Type3Analysis a;
    const PrefitPattern* work = prefit_pattern(ctx);
    if (work == nullptr || work->inferenceModelSpec == nullptr || work->estimability == nullptr) return a;
    ModelSpec* spec = work->inferenceModelSpec;
    EstimableBasis* basis = work->estimability;
    const std::uint8_t flags = spec->flags;
    spec->flags = static_cast<std::uint8_t>(flags | kSpecNoIntercept);
    basis->tolerance = kBasisTolerance;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (!in_fitted_model(fit, e)) continue;
        estimable_basis_restore(basis);
        ContrastRows* L = zlevss(kType3Rows, e, basis, ctx->host.auxPool);
        if (L == nullptr) xexit(kExitMemory, 0);
        Type3Row row;
        row.effect = &spec->effects[e];
        const std::int32_t k = L->rowCount;
        if (k == 0) {
            row.lr = row.score = untested();
        } else {
            if (want.wald) row.waldDf = hypothesis_wald(ctx, fit, work, L->rows, k, fit.covariance, &row.waldChiSquare);
            if (want.lr || want.score) {
                const std::int32_t s = tvglrsc(ctx, fit, L, nullptr, want.lr ? &row.lr : nullptr, want.score ? &row.score : nullptr);
                if (s < 0) refit_failed_note(ctx, want, *row.effect);
            }
        }
        a.rows.push_back(row);
        if (L->rows != nullptr) vmfree_handler(design_pool(ctx->host.auxPool), L->rows, -1, 4);
        vmfree_handler(design_pool(ctx->host.auxPool), L, -1, 4);
    }
    spec->flags = flags;
    return a;
}

// Per effect of the fitted model under the other codings: c = its
// estimated columns; Wald of those columns; LR and score from the refit
// with every estimated parameter outside the effect free and the effect's
// columns held at 0, DF c. A refit the module refuses drops the effect's
// row.
Type3Analysis nonglm_analysis(ProcContext* ctx, const CoxFit& fit, const Requested& want) {
    Type3Analysis a;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr) return a;
    a.joint = has_joint_effect(fit, spec);
    const std::int32_t p = ctx->design.parameterCount;
    std::vector<std::int32_t> positions(static_cast<std::size_t>(std::max(p, 1)));
    ParameterMap* map = ctx->likelihood.parameterMap;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (!in_fitted_model(fit, e)) continue;
        const ModelEffect& m = spec->effects[e];
        Type3Row row;
        row.effect = &m;
        const std::int32_t first = std::max(m.firstColumn, 0), end = std::min(m.firstColumn + m.columnCount, p);
        std::int32_t c = 0;
        for (std::int32_t j = first; j < end; ++j) c += fit.paramStatus[j] == '1' ? 1 : 0;
        if (c == 0) {
            row.lr = row.score = untested();
            a.rows.push_back(row);
            continue;
        }
        if (want.wald) row.waldDf = effect_columns_wald(ctx, fit, fit.covariance, m, &row.waldChiSquare);
        if (want.lr || want.score) {
            row.lr = row.score = all_missing();
            std::int32_t count = 0;
            for (std::int32_t j = 0; j < p; ++j)
                if (fit.paramStatus[j] == '1' && (j < first || j >= end)) positions[static_cast<std::size_t>(count++)] = j;
            map->count = count;
            map->positions = positions.data();
            const std::int32_t s = refit_tests(ctx, fit, nullptr, c, want.lr ? &row.lr : nullptr, want.score ? &row.score : nullptr);
            if (s == kRefitRefused) continue;
            if (s < 0) refit_failed_note(ctx, want, m);
        }
        a.rows.push_back(row);
    }
    return a;
}

using Analysis = Type3Analysis (*)(ProcContext* ctx, const CoxFit& fit, const Requested& want);

// Computes the analysis (the refits only when LR or score tests are asked
// for and a ParameterMap exists).
Type3Analysis run_analysis(ProcContext* ctx, const CoxFit& fit, Analysis analysis) {
    const Requested want = requested(ctx);
    if ((want.lr || want.score) && ctx->likelihood.parameterMap != nullptr) {
        const StratumRowsHold rows(ctx);  // the refits read the same rows, on one pool of workers
        return analysis(ctx, fit, want);
    }
    return analysis(ctx, fit, Requested{want.wald, false, false});
}

}  // namespace

Type3Analysis GlmType3LRT(ProcContext* ctx, const CoxFit& fit) { return run_analysis(ctx, fit, &glm_analysis); }

Type3Analysis NonGlmType3LRT(ProcContext* ctx, const CoxFit& fit) { return run_analysis(ctx, fit, &nonglm_analysis); }

}  // namespace tavro
