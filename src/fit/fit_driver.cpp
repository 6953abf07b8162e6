#include "fit/fit_driver.h"

#include <cmath>
#include <cstring>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/by_group_text.h"
#include "fit/fit_outcome.h"
#include "fit/maximiser.h"
#include "common/name_block.h"
#include "fit/score_selection.h"
#include "fit/selection.h"
#include "linalg/dense/bordered_sweeps.h"
#include "host/missing.h"
#include "host/packed.h"
#include "common/derivative_block.h"
#include "host/services.h"
#include "host/status.h"
#include "likelihood/risk_set_pass.h"
#include "util/host_helpers.h"
#include "prob/gamma.h"

namespace tavro {

namespace {


// The score test of beta = 0 alone (NOFIT), from the ordered sweep of the
// null block.
void nofit_score_test(ProcContext* ctx, CoxFit& fit) {
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    std::memcpy(fit.sweepWork, fit.derivatives, sizeof(double) * static_cast<std::size_t>(l.savedDoubles()));
    ChiSquareTest& t = fit.globalScoreTest;
    t.df = tvgfswp(fit.sweepWork, p, ctx->likelihood.paramSelect, ctx->likelihood.paramStatus, fit.sumsWork, ctx->model.singular);
    t.chiSquare = -fit.sweepWork[l.cornerOffset()];
    t.pValue = t.df > 0 ? zpgx2(t.chiSquare, t.df) : missing_value();
}

// The nested fits' parameter marks, and their results in the fit record.
char* type1_marks(ProcContext* ctx, CoxFit& fit) {
    const std::int32_t effects = ctx->levelBlock.modelSpec->effectCount;
    fit.type1LogLik = pool_new<double>(ctx->host.groupPool, effects);
    fit.type1Counts = pool_new<std::int32_t>(ctx->host.groupPool, effects);
    Type1Record* r = ctx->report.type1Record;
    if (r != nullptr && r->parameterMarks != nullptr) return reinterpret_cast<char*>(r->parameterMarks);
    return pool_new<char>(ctx->host.groupPool, ctx->design.parameterCount);
}

// The nested fits of TYPE1: effects 0..k for every k but the last, each
// from the null block; their outcome is not reported.
void type1_submodels(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn) {
    char* marks = type1_marks(ctx, fit);
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const std::int32_t p = ctx->design.parameterCount;
    std::memset(marks, '2', static_cast<std::size_t>(p));
    for (std::int32_t e = 0; e + 1 < spec->effectCount; ++e) {
        const ModelEffect& effect = spec->effects[e];
        std::memset(marks + effect.firstColumn, '0', static_cast<std::size_t>(effect.columnCount));
        tvgmle(ctx, fit, fitFn, marks, 1);
        fit.type1LogLik[e] = fit.logLik;
        fit.type1Counts[e] = static_cast<std::int32_t>(fit.globalScoreTest.df);
        std::memset(fit.beta, 0, sizeof(double) * static_cast<std::size_t>(p));
        evaluate_fit(ctx, fit, fitFn, fit.beta);
    }
}

// Logs the parameters of the model that the information at zero rules out
// of every fit on their own, each followed by the BY group's note: an
// information that is not a finite number (the values are too large to
// square; a warning), and one that the ordered sweep of the fit's start
// would not take even as its first pivot, its diagonal not above its
// tolerance from the likelihood's reference scale (the values do not vary
// within the risk sets, or are too small to count).
void information_notes(ProcContext* ctx, const CoxFit& fit) {
    const DerivativeLayout l{ctx->design.parameterCount};
    const double* reference = fit.derivatives + l.scaleOffset();
    const auto log_named = [ctx](Message message, std::int32_t i) {
        const ParameterName n = parameter_name(ctx, i);
        xpmlog(message, {MsgArg(static_cast<int>(n.length)), MsgArg(n.text, n.length)});
        // A warning gets the note from the group's GroupMessageNotes.
        if (message.severity() < MessageSeverity::Warning) note_by_group(ctx);
    };
    for (std::int32_t i = 0; i < ctx->design.parameterCount; ++i) {
        if (ctx->likelihood.paramSelect[i] >= '2') continue;
        const double d = fit.derivatives[packed_index(i, i)];
        if (!std::isfinite(d)) {
            log_named(msg::kInformationNotFinite, i);
            raise_return_code(ctx, kExitWarning);
        } else if (!(d > ordered_pivot_tolerance(reference[i], ctx->model.singular))) {
            log_named(msg::kNoInformation, i);
        }
    }
}

}  // namespace

CoxFit allocate_cox_fit(ProcContext* ctx) {
    HostPool* pool = ctx->host.groupPool;
    const std::int64_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    CoxFit fit;
    fit.beta = pool_new<double>(pool, 3 * p);
    fit.derivatives = pool_new<double>(pool, l.totalDoubles());
    fit.sweepWork = pool_new<double>(pool, l.totalDoubles());
    fit.nullDerivatives = pool_new<double>(pool, l.savedDoubles());
    fit.sumsWork = pool_new<double>(pool, p + 1);
    fit.estimableList = pool_new<std::int32_t>(pool, p);
    fit.paramStatus = ctx->likelihood.paramStatus;
    fit.effectStatus = ctx->model.effectStatus;
    return fit;
}

void finish_reported_fit(ProcContext* ctx, CoxFit& fit, const FitStageHooks& after) {
    if (after.covariances != nullptr) after.covariances(ctx, fit);
    log_fit_outcome(ctx, fit);
}

std::int32_t tvgbld(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const FitStageHooks& after) {
    const StratumRowsHold rows(ctx);  // every evaluation of the fit reads the same rows
    const bool printing = !ctx->options.noPrint;
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    ctx->likelihood.profileFitFn = fitFn;  // the profile-likelihood limits evaluate it
    std::memset(fit.beta, 0, sizeof(double) * static_cast<std::size_t>(p));
    // Under FIRTH the reports also show the null log likelihood without the
    // penalty.
    LikelihoodResult null{.derivatives = fit.derivatives};
    fitFn(ctx, fit.beta, null);
    fit.logLik = null.logLik;
    fit.nullLogLikUnpenalized = null.unpenalizedLogLik;
    fit.nullLogLik = fit.logLik;
    information_notes(ctx, fit);
    if (ctx->host.auxiliaryBridge != nullptr)
        std::memcpy(fit.nullDerivatives, fit.derivatives, sizeof(double) * static_cast<std::size_t>(l.cornerOffset() + 1));
    if (after.atNull != nullptr) after.atNull(ctx, fit);
    std::int32_t rc = 0;
    if (ctx->model.selection == Selection::Score) {
        tvgrsqm(ctx, fit, fit.derivatives);
        rc = 1;
    } else if (selects_by_steps(ctx->model.selection)) {
        rc = run_selection(ctx, fit, fitFn, after);
    } else if (ctx->model.noFit) {
        if (printing) nofit_score_test(ctx, fit);
        rc = 1;
    } else {
        const bool type1 = ctx->model.type1 && p > 0 && ctx->levelBlock.modelSpec != nullptr && ctx->levelBlock.modelSpec->effectCount > 0;
        if (type1) type1_submodels(ctx, fit, fitFn);
        tvgmle(ctx, fit, fitFn, ctx->likelihood.paramSelect, 0);
        finish_reported_fit(ctx, fit, after);
        if (type1) {
            const std::int32_t last = ctx->levelBlock.modelSpec->effectCount - 1;
            fit.type1LogLik[last] = fit.logLik;
            fit.type1Counts[last] = static_cast<std::int32_t>(fit.globalScoreTest.df);
        }
    }
    return rc;
}

}  // namespace tavro
