// The fit of a BY group as the driver runs it: the fit tables that the
// set-up defines once per step, and the choice of the likelihood by TIES=
// and the form of the data.
#include <cstring>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "compete/fine_gray_fit.h"
#include "driver/driver.h"
#include "driver/fit_stage.h"
#include "tables/table_definition.h"
#include "fit/fit_driver.h"
#include "frailty/frailty_driver.h"
#include "frailty/frailty_fit.h"
#include "host/services.h"
#include "inference/prefit_estimability.h"
#include "inference/reported_fit.h"
#include "inference/robust_covariance.h"
#include "inference/test_statements.h"
#include "likelihood/selectors.h"
#include "linalg/dense/puddle_pool.h"
#include "report/fit_report.h"
#include "report/frailty_report.h"
#include "report/inference_tables.h"
#include "report/tables.h"
#include "util/host_helpers.h"

namespace tavro {

// Inputs: the statement fields (noFit, type1, covarianceOptions, frailty),
// the model's shape and the iteration-history record. Outputs: the fit row
// and estimate row in procPool and the table objects in their context
// slots (GlobalScore under NOFIT; FitStatistics, GlobalTests,
// ParameterEstimates and, with TYPE1, the Type 1 table).
void define_fit_tables(ProcContext* ctx, const ModelShape& shape) {
    if (ctx->model.noFit)
        tvgcst(ctx->report.outputManager, &ctx->report.globalScoreTable, literal_text("GlobalScore"), label_text(msg::label::kGlobalScoreLabel),
               &ctx->report.globalScoreTest);
    ctx->report.fitRow = pool_new<FitRow>(ctx->host.procPool);
    tvgpr1a(ctx->report.outputManager, &ctx->report.fitStatisticsTable, ctx->report.fitRow, ctx->requests.frailty);
    tvgpr1b(ctx->report.outputManager, &ctx->report.globalTestsTable, ctx->report.fitRow, has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich),
            ctx->requests.frailty != nullptr);
    ctx->report.estimateRow = pool_new<EstimateRow>(ctx->host.procPool);
    ctx->report.estimateRow->effectText = ctx->report.textBuffer;
    ctx->report.estimateRow->labelText = ctx->report.labelBuffer;
    if (ctx->model.selection != Selection::Score && !is_empty(ctx->model.type3Tests))
        tvgpr3b(ctx, shape, 0, &ctx->report.modelAnovaTable, ctx->report.estimateRow, ctx->design.effectNameWidth, 0, ctx->model.type3Tests);
    tvgpr2(ctx, shape);
    if (ctx->model.selection == Selection::None && ctx->model.type1 && ctx->report.type1Record != nullptr)
        tvgpr3c(ctx->report.outputManager, &ctx->report.type1Record->table, ctx->report.estimateRow, ctx->design.effectNameWidth);
}

namespace {

// The RANDOM statement's fit, also under BAYES.
bool frailty_fit(const ProcContext* ctx) { return ctx->requests.frailty != nullptr; }

// The robust score test's record at beta = 0 under COVS.
void robust_at_null(ProcContext* ctx, CoxFit& fit) {
    if (has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich) && ctx->data.robust != nullptr) tvggsco(ctx, fit);
}

// After a reported fit: under EVENTCODE= the Fine-Gray sandwich takes the
// model-based covariance's place; then the robust stage.
void fit_covariances(ProcContext* ctx, CoxFit& fit) {
    if (ctx->model.competingRisks) tvgpshv(ctx, fit);
    robust_after_fit(ctx, fit);
}

// NOPRINT for the life of the guard when quiet, then as it was.
class NoPrintWhile {
public:
    NoPrintWhile(ProcContext* ctx, bool quiet) : ctx_(ctx), saved_(ctx->options.noPrint) {
        if (quiet) ctx_->options.noPrint = true;
    }
    ~NoPrintWhile() { ctx_->options.noPrint = saved_; }
    NoPrintWhile(const NoPrintWhile&) = delete;
    NoPrintWhile& operator=(const NoPrintWhile&) = delete;

private:
    ProcContext* ctx_;
    decltype(ctx_->options.noPrint) saved_;
};

// The fit with fitFn, whose selection steps print their tables through the
// report as each step ends. Under BAYES the fit only centres the samplers:
// it runs under NOPRINT (its notes, selection steps and NOFIT score test
// print nothing), and the posterior output reports the model.
std::int32_t cox_fit(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn) {
    ctx->report.selection = selection_report();
    const NoPrintWhile quiet(ctx, ctx->requests.bayes != nullptr);
    return tvgbld(ctx, fit, fitFn, fit_stage_hooks());
}

// Without selection the report prints the fitted model in full (a
// selection prepares each step's report as it runs).
void report_cox_fit(ProcContext* ctx, CoxFit& fit, std::int32_t rc) {
    if (reports_whole_fit(ctx)) prepare_fit_report(ctx, fit, FitReport::Everything);
    report_fit(ctx, fit, rc);
}

}  // namespace

const FitStageHooks& fit_stage_hooks() {
    static const FitStageHooks hooks{.atNull = &robust_at_null, .covariances = &fit_covariances, .robust = &robust_after_fit};
    return hooks;
}

CoxFit fit_and_report(ProcContext* ctx, FitLikelihoodFn fitFn) {
    CoxFit fit = allocate_cox_fit(ctx);
    fit.result = cox_fit(ctx, fit, fitFn);
    report_cox_fit(ctx, fit, fit.result);
    return fit;
}

// The driver's choice of the fit: the fit rule's member (fit_member) and its
// routine. The Fine-Gray fit under EVENTCODE= is the member CompetingRisks,
// whose routine lives in compete/, above the likelihood's table: the driver
// gives it. The Bayesian Cox model is centred at its TIES= row's fit, the
// piecewise model at its own; the spline model has no Cox fit (null).
FitLikelihoodFn group_fit_routine(ProcContext* ctx) {
    const FitMember member = fit_member(selector_inputs(ctx));
    return member == FitMember::CompetingRisks ? tvgpsh : fit_routine(member);
}

std::int32_t fit_model(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, FrailtyFit* frailty) {
    if (prefit_pattern_wanted(ctx)) tvgt3m(ctx);
    if (frailty != nullptr) return tvgfrdr(ctx, fit, *frailty);
    if (fitFn == nullptr) return 0;
    return cox_fit(ctx, fit, fitFn);
}

void report_model(ProcContext* ctx, CoxFit& fit, std::int32_t rc, FitLikelihoodFn fitFn, const FrailtyFit* frailty) {
    if (frailty != nullptr) {
        if (rc == 0) report_frailty_fit(ctx, fit, *frailty);
    } else {
        if (fitFn == nullptr) return;
        report_cox_fit(ctx, fit, rc);
    }
    if (rc == 0 && !ctx->options.noPrint) tvgtprt(ctx, fit);
}

std::int32_t fit_stage(ProcContext* ctx, CoxFit& fit) {
    const KeptWorkers workers;  // the fit and the refits of its reports share one pool
    const FitLikelihoodFn fitFn = group_fit_routine(ctx);
    // Under RANDOM the group driver's frailty fit when it keeps one (for the
    // Bayesian analysis), else the stage's own for the fit and its report.
    FrailtyFit own;
    FrailtyFit* frailty = frailty_fit(ctx) ? (fit.frailty != nullptr ? fit.frailty : &own) : nullptr;
    const std::int32_t rc = fit_model(ctx, fit, fitFn, frailty);
    report_model(ctx, fit, rc, fitFn, frailty);
    return rc;
}

}  // namespace tavro
