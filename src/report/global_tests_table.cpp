// The GlobalTests table of a fit.
#include "report/fit_report.h"

#include <cstring>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "tables/table_printing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "inference/global_tests.h"
#include "inference/robust_covariance.h"
#include "util/output_items.h"

namespace tavro {

namespace {

void add_test_row(ProcContext* ctx, Message text, const ChiSquareTest& test) {
    FitRow* row = ctx->report.fitRow;
    std::memset(row->criterion, ' ', sizeof row->criterion);
    xpmstr(row->criterion, static_cast<std::int32_t>(sizeof row->criterion), text);
    row->test = test;
    add_table_row(ctx->report.globalTestsTable);
}

void print_wald_rank_note(ProcContext* ctx) {
    OutputAttr items[] = {int_item(out::kFootnoteLine, 1), int_item(out::kFootnoteAlignment, 'l'),
                          text_handle_item(out::kText, kvtmsg(msg::label::kWaldRankLost))};
    output_call(ctx->report.outputManager, out::kFootnote, items);
}

}  // namespace

void print_global_test_values(ProcContext* ctx, const GlobalTestValues& v) {
    if (ctx->report.globalTestsTable == nullptr || ctx->report.fitRow == nullptr) return;
    begin_table(ctx, ctx->report.globalTestsTable, "Stat.Tavro.GlobalTests");
    add_test_row(ctx, msg::kLikelihoodRatio, v.likelihoodRatio);
    add_test_row(ctx, msg::kScore, v.score);
    add_test_row(ctx, msg::kWald, v.wald);
    finish_table(ctx, ctx->report.globalTestsTable);
    if (v.waldRankLost) print_wald_rank_note(ctx);
}

// The GlobalTests table of the fit (robust: COVS). Under EVENTCODE= the
// table holds one Wald row, beta' V^- beta with V the Fine-Gray sandwich
// that has taken the place of the inverse information (the fit's covariance).
// Otherwise: likelihood ratio and score, and under COVS the robust score
// test, the model-based Wald test (beta' I beta, I the information at the
// estimates) and the robust Wald test (beta' V^- beta, V the robust
// covariance), whether or not COVM asks for the model-based estimates too;
// without COVS the model-based Wald test alone. A Wald row whose
// information lost rank is missing, with the footnote.
void PrintGlobalTests(ProcContext* ctx, const CoxFit& fit, bool robust) {
    if (ctx->model.competingRisks) {
        if (ctx->report.globalTestsTable == nullptr || ctx->report.fitRow == nullptr) return;
        begin_table(ctx, ctx->report.globalTestsTable, "Stat.Tavro.GlobalTests");
        add_test_row(ctx, msg::kWald, covariance_wald_test(ctx, fit, fit.covariance));
        finish_table(ctx, ctx->report.globalTestsTable);
        if (fit.covarianceRank < fit.globalScoreTest.df) print_wald_rank_note(ctx);
        return;
    }
    if (!robust) return print_global_test_values(ctx, global_test_values(ctx, fit));
    if (ctx->report.globalTestsTable == nullptr || ctx->report.fitRow == nullptr) return;
    begin_table(ctx, ctx->report.globalTestsTable, "Stat.Tavro.GlobalTests");
    const GlobalTestValues v = global_test_values(ctx, fit);
    add_test_row(ctx, msg::kLikelihoodRatio, v.likelihoodRatio);
    add_test_row(ctx, msg::kScoreModelBased, v.score);
    if (ctx->data.robust != nullptr) add_test_row(ctx, msg::kRobustScore, robust_score_test(ctx, fit));
    if (v.waldRankLost) {
        add_test_row(ctx, msg::kWald, v.wald);
    } else {
        add_test_row(ctx, msg::kWaldModelBased, v.wald);
        add_test_row(ctx, msg::kWaldSandwich, robust_wald_test(ctx, fit));
    }
    finish_table(ctx, ctx->report.globalTestsTable);
    if (v.waldRankLost) print_wald_rank_note(ctx);
}

}  // namespace tavro
