// The report of a fit through the output system: the tables in their order
// (iteration history, convergence status, fit statistics, global tests,
// parameter estimates, CovB, CorrB) with the numbers of the fit, in the JSON
// and the listing renderings.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "report/fit_report.h"
#include "report/tables.h"
#include "fit/fit_defaults.h"
#include "driver/fit_stage.h"
#include "fit/fit_driver.h"
#include "host/services.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/risk_file_fixture.h"
#include "platform/output_render.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"

namespace tavro::testing_support {
namespace {

using Json = nlohmann::json;
using testing::BuildRiskRows;
using testing::ReferenceTable;

// Fits three continuous covariates of the lung data and reads the printed tables back as JSON.
// SetUp leaves a context ready for fit_and_report, and a test then changes the options it is
// about. The names, effects, spec, report row and history are members because the context and the
// spec hold plain pointers to them, so they must outlive the fit and its report.
class FitReportTest : public ModuleTest {
protected:
    CoxFit fit;  // the group's fit of the test

protected:
    void SetUp() override {
        openOutputStep();
        // Group-lifetime memory is taken from the step's own pool here.
        ctx->host.groupPool = ctx->host.procPool;
        const ReferenceTable data("lung.csv", "likelihood");
        testing::LoadRiskFile(ctx, BuildRiskRows(data, {"age", "sex", "ph_ecog"}, {}), {}, true, strata);
        testing::SetFitDefaults(ctx);
        // Adds to the context's total instead of setting it, so a test that loads the same rows
        // again must not repeat this loop.
        for (std::size_t i = 0; i < data.size(); ++i) ctx->data.groupEventTotal += data(i, "status");
        for (int i = 0; i < 3; ++i) {
            names[i] = ParameterName{0, static_cast<std::int64_t>(std::strlen(kNames[i])), kNames[i]};
            effects[i] = ModelEffect{};
            effects[i].name = kNames[i];
            effects[i].firstColumn = i;
            effects[i].columnCount = 1;
            effects[i].contCompCount = 1;
            // Points into variables instead of copying the index, so a test can change which
            // variable an effect uses by writing to variables[i].
            effects[i].contComps = &variables[i];
        }
        spec.effectCount = 3;
        spec.effects = effects;
        spec.columnCount = 3;
        ctx->levelBlock.modelSpec = &spec;
        ctx->design.parameterNames = names;
        ctx->model.riskLimits = RiskLimits::Wald;
        ctx->model.printCovb = true;
        ctx->model.printCorrb = true;
        // Has to follow SetFitDefaults, which turns printing off; this call turns it on again as
        // it defines the tables.
        testing::DefineFitTables(ctx, &fitRow, {kNames[0], kNames[1], kNames[2]});
        history.rowBytes = HistoryRow::bytes(3);
        // The row holds kEstimates leading values and then one estimate per parameter, three here,
        // matching the width given to rowBytes.
        history.row = pool_new<double>(ctx->host.procPool, HistoryRow::kEstimates + 3);
        // A failed open ends SetUp before the context gets the history, and the test body does not
        // run.
        ASSERT_EQ(xcopen(&history.file, nullptr), 0);
        ctx->report.iterationHistory = &history;
    }

    // Keeps document order, which the order checks rely on, and skips items without a name, so
    // indexes into the result count tables alone.
    std::vector<Json> tables() const {
        std::vector<Json> out;
        const Json document = json();
        for (const Json& j : document["items"])
            if (j.contains("name")) out.push_back(j);
        return out;
    }

    // Same order as the columns loaded in SetUp: index i is the name, the effect and the
    // coefficient of column i.
    static constexpr const char* kNames[3] = {"age", "sex", "ph_ecog"};
    std::vector<StratumRecord> strata;
    ParameterName names[3]{};
    std::int32_t variables[3] = {0, 1, 2};
    ModelEffect effects[3]{};
    ModelSpec spec{};
    FitRow fitRow{};
    IterationHistory history{};
};

TEST_F(FitReportTest, TablesInOrderWithTheFitsNumbers) {
    fit = fit_and_report(ctx, tvgefr);
    ASSERT_EQ(fit.result, 0);
    const std::vector<Json> t = tables();
    std::vector<std::string> order;
    for (const Json& j : t) order.push_back(j["name"]);
    EXPECT_EQ(order, (std::vector<std::string>{"IterHistory", "LastGradient", "ConvergenceStatus", "FitStatistics", "GlobalTests",
                                               "ParameterEstimates", "CovB", "CorrB"}));
    // Fatal, because the checks below index t up to 7.
    ASSERT_EQ(t.size(), 8u);
    // The gradient starts at scoreOffset(), so + 1 is the entry of sex, coefficient 1.
    EXPECT_DOUBLE_EQ(tableCell(t[1], 0, "sex").get<double>(), fit.derivatives[DerivativeLayout{3}.scoreOffset() + 1]);
    // The history: one row per iteration, the last at the fit's estimates.
    const Json& h = t[0];
    const std::size_t last = h["rows"].size() - 1;
    EXPECT_DOUBLE_EQ(tableCell(h, last, "LogLikelihood").get<double>(), fit.logLik);
    EXPECT_DOUBLE_EQ(tableCell(h, last, "sex").get<double>(), fit.beta[1]);
    EXPECT_EQ(tableCell(t[2], 0, "Status").get<int>(), 0);
    // GCONV is named because SetFitDefaults selects the G criterion.
    EXPECT_NE(tableCell(t[2], 0, "Reason").get<std::string>().find("GCONV"), std::string::npos);
    EXPECT_DOUBLE_EQ(tableCell(t[3], 0, "WithCovariates").get<double>(), -2.0 * fit.logLik);
    // Row 1 is AIC, -2 log L plus twice the number of parameters: 2 * 3 = 6.
    EXPECT_DOUBLE_EQ(tableCell(t[3], 1, "WithCovariates").get<double>(), -2.0 * fit.logLik + 6.0);
    EXPECT_EQ(tableCell(t[4], 0, "Test").get<std::string>(), "Likelihood Ratio");
    EXPECT_EQ(tableCell(t[4], 2, "Test").get<std::string>(), "Wald");
    EXPECT_DOUBLE_EQ(tableCell(t[4], 0, "ChiSq").get<double>(), 2.0 * (fit.logLik - fit.nullLogLik));
    EXPECT_EQ(tableCell(t[5], 2, "Parameter").get<std::string>(), "ph_ecog");
    EXPECT_DOUBLE_EQ(tableCell(t[5], 2, "Estimate").get<double>(), fit.beta[2]);
    EXPECT_DOUBLE_EQ(tableCell(t[5], 2, "HazardRatio").get<double>(), std::exp(fit.beta[2]));
    // The covariance is a packed triangle stored (0,0), (1,0), (1,1), and so on, so element 2 is
    // the variance of sex.
    EXPECT_DOUBLE_EQ(tableCell(t[6], 1, "sex").get<double>(), fit.covariance[2]);
    EXPECT_DOUBLE_EQ(tableCell(t[7], 1, "sex").get<double>(), 1.0);
    // The listing is rendered from the same document as the JSON, so one run checks both forms.
    const std::string listing = platform::render_listing(host.output.document(), 100);
    for (const char* text : {"Likelihood Ratio", "-2 LOG L", "AIC", "SBC", "ph_ecog", "Convergence criterion (GCONV=1e-08) satisfied."})
        EXPECT_NE(listing.find(text), std::string::npos) << text;
}

// The fit stage prints nothing: its report prints the same tables after it,
// from what the fit left in the context.
TEST_F(FitReportTest, TheFitPrintsNothingAndItsReportPrintsAfterIt) {
    fit = testing::FitGroup(ctx, tvgefr);
    ASSERT_EQ(fit.result, 0);
    // Iteration history is switched on in SetUp, so this also shows that the fit keeps its history
    // for the report instead of printing it.
    EXPECT_TRUE(tables().empty());
    report_fit(ctx, fit, 0);
    std::vector<std::string> order;
    for (const Json& j : tables()) order.push_back(j["name"]);
    EXPECT_EQ(order, (std::vector<std::string>{"IterHistory", "LastGradient", "ConvergenceStatus", "FitStatistics", "GlobalTests",
                                               "ParameterEstimates", "CovB", "CorrB"}));
}

// A fit that stops at the iteration limit says so in the table and under it.
TEST_F(FitReportTest, IterationLimitIsReported) {
    ctx->model.maxIter = 1;
    // Without a history the report starts at ConvergenceStatus, which is why t[0] is that table
    // below.
    ctx->report.iterationHistory = nullptr;
    fit = fit_and_report(ctx, tvgefr);
    // Running out of iterations is not a failed fit: the result stays 0, while the step's return
    // code becomes 4 and the table's Status 2.
    ASSERT_EQ(fit.result, 0);
    EXPECT_EQ(ctx->returnCode, 4);
    const std::vector<Json> t = tables();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0]["name"], "ConvergenceStatus");
    EXPECT_EQ(tableCell(t[0], 0, "Status").get<int>(), 2);
    const std::string listing = platform::render_listing(host.output.document(), 100);
    EXPECT_NE(listing.find("Convergence was not attained in 1 iterations."), std::string::npos);
    EXPECT_NE(callLog().find("WARNING: Convergence was not attained in 1 iterations."), std::string::npos);
}


// With an OFFSET the estimates end with its row: estimate 1, DF 0,
// standard error 0 and nothing else.
TEST_F(FitReportTest, OffsetRowEndsTheEstimates) {
    const ReferenceTable data("lung.csv", "likelihood");
    testing::LoadRiskFile(ctx, BuildRiskRows(data, {"age", "sex", "ph_ecog"}, {.offset = true}), {.offset = true}, true,
                          strata);
    testing::SetFitDefaults(ctx);
    // SetFitDefaults has just turned printing off again; the tables defined in SetUp are still in
    // place and need no second definition.
    ctx->options.noPrint = false;
    ctx->report.iterationHistory = nullptr;
    // With CovB and CorrB off, ParameterEstimates is the last table, which tables().back() relies
    // on.
    ctx->model.printCovb = ctx->model.printCorrb = false;
    VariableDescriptor offset{};
    offset.name = "offset";
    offset.nameLength = 6;
    ClassVarRecord record{};
    record.variable = &offset;
    // The record and its descriptor are locals, reached through this pointer while the report
    // prints, so both are declared before the fit and last to the end of the test.
    ctx->levelBlock.offsetVariable = &record;
    fit = fit_and_report(ctx, tvgefr);
    ASSERT_EQ(fit.result, 0);
    const Json estimates = tables().back();
    ASSERT_EQ(estimates["name"], "ParameterEstimates");
    // Three covariates and the offset, whose row is therefore index 3.
    ASSERT_EQ(estimates["rows"].size(), 4u);
    EXPECT_EQ(tableCell(estimates, 3, "Parameter").get<std::string>(), "offset");
    EXPECT_EQ(tableCell(estimates, 3, "Estimate").get<double>(), 1.0);
    EXPECT_EQ(tableCell(estimates, 3, "DF").get<double>(), 0.0);
    EXPECT_EQ(tableCell(estimates, 3, "StdErr").get<double>(), 0.0);
    EXPECT_TRUE(tableCell(estimates, 3, "HazardRatio").is_null());
}


// A CLASS effect shows its level in the ClassVal column and, under
// REFERENCE coding, the hazard ratio exp(beta); a continuous variable that
// is also part of another effect gets none, and the log says why.
TEST_F(FitReportTest, ClassValuesAndHazardRatioRules) {
    char levelOne[] = "1";
    // Both entries hold the same text, so the expected ClassVal0 is "1" whichever of the two is
    // looked up.
    char* levelTexts[] = {levelOne, levelOne};
    ClassVarRecord ecog{};
    ecog.coding = ClassCoding::Reference;
    ecog.levels = levelTexts;
    ecog.levelNameWidth = 1;
    spec.classVars = &ecog;
    std::int32_t classComp = 0;
    std::int32_t level = 1;
    // Turns ph_ecog from a continuous effect into a CLASS effect with one column at level 1. The
    // risk rows are not reloaded, so the fit still runs on the numeric column and what changes is
    // how the effect is described to the report.
    effects[2].contCompCount = 0;
    effects[2].classCompCount = 1;
    effects[2].classComps = &classComp;
    effects[2].columnLevels = &level;
    effects[2].columnLevelWidth = 1;
    variables[1] = 0;  // sex's effect now holds age's variable: age is used elsewhere
    ModelShape shape;
    shape.effects = {EffectShape{.name = "age", .continuousCount = 1}, EffectShape{.name = "sex", .continuousCount = 1},
                     EffectShape{.name = "ph_ecog", .classWidths = {1}}};
    // Defines the estimates table again: the one from SetUp was shaped for three continuous
    // effects, and this shape adds the class value of width 1.
    tvgpr2(ctx, shape);
    ctx->report.iterationHistory = nullptr;
    ctx->model.printCovb = ctx->model.printCorrb = false;
    fit = fit_and_report(ctx, tvgefr);
    ASSERT_EQ(fit.result, 0);
    const Json estimates = tables().back();
    ASSERT_EQ(estimates["name"], "ParameterEstimates");
    EXPECT_EQ(tableCell(estimates, 2, "ClassVal0").get<std::string>(), "1");
    // A continuous effect leaves the class column blank.
    EXPECT_EQ(tableCell(estimates, 0, "ClassVal0").get<std::string>(), "");
    EXPECT_DOUBLE_EQ(tableCell(estimates, 2, "HazardRatio").get<double>(), std::exp(fit.beta[2]));
    // age loses its ratio because variables[1] = 0 makes it part of two effects; ph_ecog, checked
    // above, keeps exp(beta).
    EXPECT_TRUE(tableCell(estimates, 0, "HazardRatio").is_null());
    EXPECT_NE(callLog().find("Hazard ratios are not shown"), std::string::npos);
}

}  // namespace
}  // namespace tavro::testing_support
