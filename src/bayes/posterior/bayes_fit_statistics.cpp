// The fit statistics of a Bayesian analysis: the deviance information
// criterion and the effective number of parameters.
#include <algorithm>
#include <cstring>

#include "bayes/bayes_run.h"
#include "bayes/posterior/posterior_output.h"
#include "mcmc/posterior_draws.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "host/messages.h"
#include "host/services.h"
#include "tables/table_printing.h"

namespace tavro {

namespace {

constexpr std::int32_t kCriterionWidth = 35;

void criterion_row(ProcContext* ctx, OutputObject* data, Message text, const char* name, double value) {
    char* cell = ctx->report.textBuffer;
    std::memset(cell, ' ', kCriterionWidth);
    const std::int32_t n = xpmstr(cell, kCriterionWidth, text, {MsgArg(name)});
    // The formatter ends the text with a NUL; the cell is blank-padded.
    std::fill(cell + std::clamp(n, 0, kCriterionWidth), cell + kCriterionWidth, ' ');
    ctx->report.rowValues[0] = value;
    add_table_row(data);
}

}  // namespace

// tvgbpfit: with the deviance D(theta) = -2 log L(theta), its posterior mean
// Dbar = -2 meanLogLik and its value at the posterior mean D(thetabar) =
// -2 logLikAtMean, pD = Dbar - D(thetabar) (Spiegelhalter et al.'s
// effective number of parameters) and DIC = Dbar + pD = 2 Dbar - D(thetabar).
void tvgbpfit(ProcContext* ctx, const PosteriorDraws& draws) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    if (b == nullptr || setup.fitStatisticsObject == nullptr) return;
    OutputObject* data = setup.fitStatisticsObject;
    begin_table(ctx, data, "Stat.Tavro.BayesFitStatistics");
    const double meanDeviance = -2.0 * draws.meanLogLik;
    const double devianceAtMean = -2.0 * draws.logLikAtMean;
    criterion_row(ctx, data, msg::kDicCriterion, "DIC", 2.0 * meanDeviance - devianceAtMean);
    criterion_row(ctx, data, msg::kPdCriterion, "pD", meanDeviance - devianceAtMean);
    finish_table(ctx, data);
}

}  // namespace tavro
