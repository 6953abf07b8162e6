// The hazard ratios of a Bayesian analysis (tests/reference/bayes/
// hazard_ratios.R): a step of veteran with three HAZARDRATIO statements runs
// its data pass and design; in place of the fit, the BY group hands a
// committed posterior sample of its six coefficients to the hazard ratios as
// the Bayesian driver does (the draws as a sampler keeps them). Every row's contrast (the E option's columns) and its summary
// of exp(L'theta) over the draws equal R's.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/posterior/bayes_hazard_ratios.h"
#include "bayes/posterior/posterior_output.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "host/output_keys.h"
#include "mcmc/posterior_draws.h"
#include "prob/reference_table.h"
#include "support/by_group_step.h"
#include "support/reference_csv.h"
#include "tables/table_definition.h"

namespace tavro {
namespace {

using testing::RelNear;
using testing_support::CsvRow;

constexpr const char* kFolder = "bayes/hazard_ratios";
constexpr std::int32_t kCoefficients = 6;
constexpr std::int64_t kDraws = 1000;

// The sampled columns of a random-walk sample whose fit left the fifth
// coefficient (celltype smallcell) not estimated: the others alone.
std::int32_t reducedColumns[] = {0, 1, 2, 3, 5};
bool reducedSample = false;

// The fit slot: a BAYES record and a run attached over the group's design,
// the draws kept as a sampler keeps them, the hazard ratios, then the
// record taken away again.
std::int32_t hazard_ratios_from_sample(ProcContext* ctx, CoxFit&) {
    static const testing::ReferenceTable sample("sample.csv", kFolder);
    static double percents[] = {0.25, 0.5, 0.75};
    auto* b = pool_new<BayesRecord>(ctx->host.groupPool, 1, 0x3006);
    BayesRun run{};
    run.parameterTotal = run.sampledTotal = ctx->design.parameterCount;
    run.sampleRow = pool_new<double>(ctx->host.groupPool, 2 * run.parameterTotal + 2, 0x3006);
    b->retainedCount = b->sampleCount = kDraws;
    b->sampling = Sampling::Arms;
    b->percents = percents;
    b->percentCount = 3;
    std::vector<std::int32_t> columns{0, 1, 2, 3, 4, 5};
    if (reducedSample) {
        b->sampling = Sampling::RandomWalkMetropolis;
        columns.assign(std::begin(reducedColumns), std::end(reducedColumns));
        run.fitRank = run.sampledTotal = static_cast<std::int32_t>(columns.size());
        run.estimatedIndex = reducedColumns;
    }
    ctx->requests.bayes = b;
    const AttachedRun attached(ctx, run);

    const char* const names[kCoefficients] = {"karno", "trt", "celltypeadeno", "celltypelarge", "celltypesmallcell", "karno_trt"};
    PosteriorDraws draws;
    start_draws(draws, run.sampledTotal, draw_row_width(run.sampledTotal), static_cast<std::int64_t>(sample.size()));
    draws.keptCount = kDraws;
    for (std::size_t k = 0; k < sample.size(); ++k) {
        double* row = new_draw(draws);
        row[0] = sample(k, "Iteration");
        for (std::size_t i = 0; i < columns.size(); ++i) row[1 + i] = sample(k, names[columns[i]]);
    }
    end_chain(draws);

    bayes_hazard_ratios(ctx, run, draws);

    ctx->requests.bayes = nullptr;
    return 0;
}

class BayesHazardRatioStepsTest : public testing_support::ByGroupStepTest {
protected:
    BayesHazardRatioStepsTest() : ByGroupStepTest(&hazard_ratios_from_sample, "inference", {"veteran_by.csv"}) {}
    ~BayesHazardRatioStepsTest() override { reducedSample = false; }

    // The HazardRatios tables of the three statements.
    std::vector<nlohmann::json> hazardRatioTables() {
        EXPECT_EQ(run("proc tavro data=veteran_by; class celltype; model time*status(0) = karno trt celltype karno*trt; "
                      "hazardratio 'Cell' celltype / diff=pairwise e; hazardratio trt / e; "
                      "hazardratio karno / units=10 at(trt=1 2) e; run;"),
                  0)
            << callLog();
        std::vector<nlohmann::json> tables;
        const nlohmann::json document = json();
        for (const nlohmann::json& item : document["items"])
            if (item.value("name", "") == "HazardRatios") tables.push_back(item);
        return tables;
    }
};

TEST_F(BayesHazardRatioStepsTest, RowsEqualTheDrawsSummarisedInR) {
    const std::vector<nlohmann::json> tables = hazardRatioTables();
    ASSERT_EQ(tables.size(), 3u) << callLog();
    const std::vector<CsvRow> ref = testing_support::read_csv_rows(std::string(TAVRO_TEST_DATA_DIR) + "/" + kFolder + "/hazard_ratios.csv");
    std::vector<std::size_t> next(3, 0);
    for (const CsvRow& r : ref) {
        const std::size_t t = static_cast<std::size_t>(std::stoi(r.at("Table"))) - 1;
        const nlohmann::json& table = tables[t];
        const std::size_t k = next[t]++;
        ASSERT_LT(k, table["rows"].size());
        SCOPED_TRACE(r.at("Description"));
        EXPECT_EQ(tableCell(table, k, "Description"), r.at("Description"));
        EXPECT_EQ(tableCell(table, k, "N"), kDraws);
        for (const char* c : {"_Var1_", "_Var2_", "_Var3_", "_Var4_", "_Var5_", "_Var6_", "Mean", "StdDev", "P25", "P50", "P75",
                              "CredibleLower", "CredibleUpper", "HPDLower", "HPDUpper"})
            EXPECT_TRUE(RelNear(tableCell(table, k, c).get<double>(), std::stod(r.at(c)), 1e-12)) << c;
    }
    for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(next[t], tables[t]["rows"].size());
    EXPECT_EQ(tables[0]["template"], "Stat.Tavro.BayesHazardRatios");
    EXPECT_EQ(tableCell(tables[0], 0, "Label"), "Cell");
    EXPECT_EQ(column(tables[0], "P25")["label"], "25%");
}

// A random-walk sample of the estimated coefficients alone: the contrasts
// map onto its columns. The rows of trt and karno, whose contrasts leave
// the missing coefficient out, are those of the whole sample.
TEST_F(BayesHazardRatioStepsTest, ReducedRandomWalkSampleMapsTheContrasts) {
    reducedSample = true;
    const std::vector<nlohmann::json> tables = hazardRatioTables();
    ASSERT_EQ(tables.size(), 3u) << callLog();
    const std::vector<CsvRow> ref = testing_support::read_csv_rows(std::string(TAVRO_TEST_DATA_DIR) + "/" + kFolder + "/hazard_ratios.csv");
    std::size_t row = 0, table = 2;
    for (const CsvRow& r : ref) {
        if (r.at("Table") == "1") continue;
        const std::size_t t = static_cast<std::size_t>(std::stoi(r.at("Table"))) - 1;
        row = t == table ? row + 1 : 0;
        table = t;
        SCOPED_TRACE(r.at("Description"));
        for (const char* c : {"Mean", "StdDev", "P50", "HPDLower", "HPDUpper"})
            EXPECT_TRUE(RelNear(tableCell(tables[t], row, c).get<double>(), std::stod(r.at(c)), 1e-12)) << c;
    }
}

}  // namespace
}  // namespace tavro
