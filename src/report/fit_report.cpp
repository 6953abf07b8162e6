// The reporting sequence of a fit: fit statistics, global tests, Type 1
// tests and the covariance tables.
#include "report/fit_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "tables/table_printing.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "inference/global_tests.h"
#include "inference/reported_fit.h"
#include "report/inference_tables.h"
#include "prob/gamma.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// Exactly the length of "(Without Covariates)", so the baseline row of the Type 1 table is never
// cut.
constexpr std::int32_t kSourceWidth = 20;

void footnote(ProcContext* ctx, char alignment, void* text) {
    OutputAttr items[] = {int_item(out::kFootnoteLine, 1), int_item(out::kFootnoteAlignment, alignment),
                          text_handle_item(out::kText, text)};
    output_call(ctx->report.outputManager, out::kFootnote, items);
}

void null_model_note(ProcContext* ctx, const CoxFit& fit) {
    footnote(ctx, 'c', kvtmsgs(msg::kNullMinus2LogL, {MsgArg(-2.0 * reported_null_loglik(ctx, fit))}));
}

// The one shared fitRow is overwritten for each row, so the values must be in place before
// add_table_row. The criterion is blanked first, or a short text could keep the tail of a longer
// one before it.
void statistic_row(ProcContext* ctx, Message text, double without, double with) {
    FitRow* row = ctx->report.fitRow;
    std::memset(row->criterion, ' ', sizeof row->criterion);
    xpmstr(row->criterion, static_cast<std::int32_t>(sizeof row->criterion), text);
    row->withoutCovariates = without;
    row->withCovariates = with;
    add_table_row(ctx->report.fitStatisticsTable);
}

}  // namespace

void print_fit_statistics(ProcContext* ctx, const FitStatisticValues& v) {
    if (ctx->report.fitStatisticsTable == nullptr || ctx->report.fitRow == nullptr) return;
    begin_table(ctx, ctx->report.fitStatisticsTable, "Stat.Tavro.FitStatistics");
    // The model without covariates has no parameters to penalize, so its -2 log L, AIC and SBC are
    // the same number and v.without serves all three rows.
    statistic_row(ctx, msg::kMinus2LogL, v.without, v.minus2LogL);
    statistic_row(ctx, msg::kAic, v.without, v.aic);
    statistic_row(ctx, msg::kSbc, v.without, v.sbc);
    finish_table(ctx, ctx->report.fitStatisticsTable);
}

namespace {

void print_global_score(ProcContext* ctx, const CoxFit& fit) {
    if (ctx->report.globalScoreTable == nullptr) return;
    // add_table_row receives only the table, so the test has to be copied into the report's
    // storage before the row is added.
    ctx->report.globalScoreTest = fit.globalScoreTest;
    begin_table(ctx, ctx->report.globalScoreTable, "Stat.Tavro.GlobalScore");
    add_table_row(ctx->report.globalScoreTable);
    finish_table(ctx, ctx->report.globalScoreTable);
}

// Type 1: -2 log L of the nested models in MODEL-statement order with the
// likelihood-ratio test of each effect against the model before it.
void print_type1(ProcContext* ctx, const CoxFit& fit) {
    const Type1Record* r = ctx->report.type1Record;
    EstimateRow* row = ctx->report.estimateRow;
    // Type 1 rows reuse the estimate row and its effectText, so the table is left out when either
    // is absent or the fit holds no nested likelihoods.
    if (r == nullptr || r->table == nullptr || row == nullptr || row->effectText == nullptr || fit.type1LogLik == nullptr) return;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const std::int32_t width = std::max(kSourceWidth, spec->effectNameLength);
    begin_table(ctx, r->table, "Stat.Tavro.Type1");
    auto source = [&](const char* name) {
        // Blanks the full width before copying, since names differ in length; a name longer than
        // width is cut, and no terminator is written.
        std::memset(row->effectText, ' ', static_cast<std::size_t>(width));
        std::memcpy(row->effectText, name, std::min(std::strlen(name), static_cast<std::size_t>(width)));
    };
    source("(Without Covariates)");
    double previous = -2.0 * reported_null_loglik(ctx, fit);
    row->estimate = previous;
    // The baseline row has no model before it to be tested against, so its test cells are missing.
    row->df = row->chiSquare = row->pValue = missing_value();
    add_table_row(r->table);
    std::int32_t previousDf = 0;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        source(spec->effects[e].name);
        row->estimate = -2.0 * fit.type1LogLik[e];
        // type1Counts is cumulative, so the difference is what this effect adds. With -2 log L of
        // 200, 190, 187 and counts 2, 3, the first effect gets chi-square 10 on 2 df and the
        // second 3 on 1 df.
        const std::int32_t df = fit.type1Counts[e] - previousDf;
        row->df = df;
        row->chiSquare = previous - row->estimate;
        // An effect that adds no parameter has 0 df and gets a missing p-value; its row is still
        // printed.
        row->pValue = df > 0 ? zpgx2(row->chiSquare, df) : missing_value();
        previous = row->estimate;
        previousDf = fit.type1Counts[e];
        add_table_row(r->table);
    }
    finish_table(ctx, r->table);
}

// The reports of one covariance V (robust 1: the sandwich) after its Type 3
// tests: the estimates (note 801 when some effect has no hazard ratio and
// noteRatios), Type 1, CovB and CorrB.
void estimates_block(ProcContext* ctx, const CoxFit& fit, const double* V, std::int32_t robust, std::int32_t both, bool noteRatios) {
    // tvgppe stands first in the condition because it prints the estimates; noteRatios only
    // decides about the note and must not short-circuit the call.
    if (tvgppe(ctx, fit, V, robust, both) != 0 && noteRatios) xpmlog(msg::kNoHazardRatio);
    if (ctx->model.type1) print_type1(ctx, fit);
    if (ctx->model.printCovb || ctx->model.printCorrb) tvgpcc(ctx, V, robust, both);
}

// The tables of the last fit: its iteration history (ITPRINT) and its
// convergence status.
void fit_tables(ProcContext* ctx, const CoxFit& fit) {
    if (ctx->report.iterationHistory != nullptr) tvgiter(ctx, fit);
    print_convergence_status(ctx, fit);
}

}  // namespace

// Models with nothing to estimate and NOFIT leave early. Otherwise the tables of the whole fit
// come first, then one block per requested covariance, each with its Type 3 tests before its
// estimates. TestsAndEstimates skips the first part, and StatisticsOnly stops after it.
void tvgesti(ProcContext* ctx, const CoxFit& fit, FitReport mode) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec != nullptr && spec->effectCount == 0) {
        // Under a selection an empty model gets only the null likelihood footnote, without the
        // remark that there are no effects.
        if (ctx->model.selection == Selection::None) footnote(ctx, 'l', kvtmsg(msg::label::kNoEffects));
        null_model_note(ctx, fit);
        return;
    }
    if (ctx->design.parameterCount == 0) {
        footnote(ctx, 'l', kvtmsg(msg::label::kNoDesignColumns));
        null_model_note(ctx, fit);
        return;
    }
    if (ctx->model.noFit) {
        print_global_score(ctx, fit);
        return;
    }
    const bool modelBased = has_any(ctx->options.covarianceOptions, CovarianceOptions::ModelBased);
    const bool robust = has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich);
    // The model-based block is dropped only when the sandwich alone is requested. With neither
    // flag set it still prints, and with both flags both blocks print and both is 1.
    const bool modelBlock = !robust || modelBased;
    const std::int32_t both = modelBased && robust ? 1 : 0;
    if (mode == FitReport::Everything || mode == FitReport::StatisticsOnly) {
        print_fit_statistics(ctx, fit_statistic_values(ctx, fit));
        PrintGlobalTests(ctx, fit, robust);
        if (mode == FitReport::StatisticsOnly) return;
    } else if (mode != FitReport::TestsAndEstimates) {
        return;
    }
    if (modelBlock) {
        model_based_type3(ctx, fit, both);
        estimates_block(ctx, fit, fit.covariance, 0, both, true);
    }
    if (robust) {
        robust_type3(ctx, fit, both);
        // The hazard ratio note is allowed here only if the model-based block did not run, so one
        // call logs it at most once.
        estimates_block(ctx, fit, fit.robustCovariance, 1, both, !modelBlock);
        const bool backward = ctx->model.selection == Selection::Backward || ctx->model.selection == Selection::Stepwise;
        // With the sandwich alone, DETAILS under BACKWARD or STEPWISE adds the model-based
        // estimates as well. Passing both as 1 tells tvgppe that two covariances are shown; its
        // result is ignored, so no second note follows.
        if (!modelBlock && ctx->model.details && backward) tvgppe(ctx, fit, fit.covariance, 0, 1);
    }
    // Under a selection the ratios are left to report_fit, which prints them once for the final
    // model rather than at each step.
    if (ctx->requests.hazardRatios != nullptr && ctx->model.selection == Selection::None) tvghazr(ctx, fit);
}

bool reports_whole_fit(const ProcContext* ctx) {
    return !ctx->options.noPrint && ctx->requests.bayes == nullptr && ctx->model.selection == Selection::None;
}

void report_fit(ProcContext* ctx, const CoxFit& fit, std::int32_t rc) {
    if (ctx->options.noPrint || ctx->requests.bayes != nullptr) return;
    // The hazard ratios of a selection's model follow its summary.
    if (selects_by_steps(ctx->model.selection) && rc == 0 && ctx->requests.hazardRatios != nullptr) tvghazr(ctx, fit);
    // Only Selection::None passes this point, and for it tvgesti prints the hazard ratios itself.
    // The result code rc is not consulted on this path.
    if (!reports_whole_fit(ctx)) return;
    if (!ctx->model.noFit) fit_tables(ctx, fit);
    tvgesti(ctx, fit, FitReport::Everything);
}

void report_selection_step(ProcContext* ctx, CoxFit& fit, bool fitTables, FitReport report) {
    // Runs before the NOPRINT test, so the preparation takes place even when nothing is printed.
    // It receives the fit as non-const and must precede tvgesti, which is called with the same
    // mode.
    prepare_fit_report(ctx, fit, report);
    if (ctx->options.noPrint) return;
    if (fitTables) fit_tables(ctx, fit);
    if (report != FitReport::None) tvgesti(ctx, fit, report);
}

}  // namespace tavro
