#include "inference/global_tests.h"

#include <cstring>

#include "common/proc_context.h"
#include "tables/table_printing.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/packed.h"
#include "host/services.h"
#include "inference/robust_covariance.h"
#include "linalg/dense/packed_matrix.h"
#include "prob/gamma.h"
#include "util/output_items.h"

namespace tavro {

namespace {

double p_value(double chiSquare, std::int64_t df) {
    return df > 0 && !is_missing(chiSquare) ? zpgx2(chiSquare, df) : missing_value();
}

void add_test_row(ProcContext* ctx, Message text, const ChiSquareTest& test) {
    FitRow* row = ctx->report.fitRow;
    std::memset(row->criterion, ' ', sizeof row->criterion);
    xpmstr(row->criterion, static_cast<std::int32_t>(sizeof row->criterion), text);
    row->test = test;
    add_table_row(ctx->report.globalTestsTable);
}

}  // namespace

double reported_null_loglik(const ProcContext* ctx) {
    return ctx->model.firth ? ctx->fit.nullLogLikUnpenalized : ctx->fit.nullLogLik;
}

GlobalTestValues global_test_values(const ProcContext* ctx) {
    GlobalTestValues v;
    const std::int64_t k = ctx->fit.globalScoreTest.df;
    const double x = 2.0 * (ctx->fit.logLik - reported_null_loglik(ctx));
    v.likelihoodRatio.df = k;
    v.likelihoodRatio.chiSquare = x >= 0.0 ? x : missing_value();
    v.likelihoodRatio.pValue = p_value(v.likelihoodRatio.chiSquare, k);
    v.score.df = k;
    v.score.chiSquare = ctx->fit.globalScoreTest.chiSquare;
    v.score.pValue = k > 0 ? ctx->fit.globalScoreTest.pValue : missing_value();
    v.waldRankLost = ctx->fit.covarianceRank < k;
    if (v.waldRankLost) {
        v.wald.df = ctx->fit.covarianceRank;
        v.wald.chiSquare = missing_value();
        v.wald.pValue = missing_value();
        return v;
    }
    // Over the estimated parameters: an aliased one adds nothing (its
    // estimate is 0), and one that could not be estimated at all may have an
    // information that is not a number (values too large to square).
    const double w = quadratic_form_of_status(ctx->fit.derivatives, ctx->design.parameterCount, ctx->fit.beta, ctx->likelihood.paramStatus);
    v.wald.df = k;
    v.wald.chiSquare = w;
    v.wald.pValue = p_value(w, k);
    return v;
}

void PrintGlobalTests(ProcContext* ctx, bool modelBased, bool robust) {
    if (ctx->report.globalTestsTable == nullptr || ctx->report.fitRow == nullptr) return;
    begin_table(ctx, ctx->report.globalTestsTable, "Stat.Tavro.GlobalTests");
    const GlobalTestValues v = global_test_values(ctx);
    add_test_row(ctx, msg::kLikelihoodRatio, v.likelihoodRatio);
    add_test_row(ctx, robust ? msg::kScoreModelBased : msg::kScore, v.score);
    if (robust && ctx->fit.robust != nullptr) add_test_row(ctx, msg::kRobustScore, robust_score_test(ctx));
    if (v.waldRankLost) {
        add_test_row(ctx, msg::kWald, v.wald);
    } else {
        if (modelBased || robust) add_test_row(ctx, robust ? msg::kWaldModelBased : msg::kWald, v.wald);
        if (robust) add_test_row(ctx, msg::kWaldSandwich, robust_wald_test(ctx));
    }
    finish_table(ctx, ctx->report.globalTestsTable);
    if (!v.waldRankLost) return;
    OutputAttr items[] = {int_item(out::kFootnoteLine, 1), int_item(out::kFootnoteAlignment, 'l'),
                          text_handle_item(out::kText, kvtmsg(msg::label::kWaldRankLost))};
    output_call(ctx->report.outputManager, out::kFootnote, items);
}

}  // namespace tavro
