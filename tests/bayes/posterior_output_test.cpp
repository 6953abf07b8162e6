// The posterior output on a committed sample (tests/reference/bayes/
// posterior_output.R): the sample is kept as the samplers keep their draws
// and read as the Bayesian driver reads them; every printed table is compared with the R functions that
// define it and, where the definition is coda's, with coda's own values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/posterior/posterior_output.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "mcmc/posterior_draws.h"
#include "platform/data_sets.h"
#include "prob/reference_table.h"
#include "support/json_lookup.h"
#include "support/module_fixture.h"
#include "tables/table_definition.h"
#include "util/host_helpers.h"

namespace tavro {
namespace {

using testing::ReferenceTable;
using testing::RelNear;

constexpr const char* kFolder = "bayes/posterior_output";
constexpr std::int32_t K = 3;
constexpr std::int64_t kDraws = 1000;
constexpr std::int64_t kBurnIn = 1000;
constexpr std::int32_t kChains = 3;
const char* const kNames[K] = {"age", "trt", "karno"};

const ReferenceTable& sample() {
    static const ReferenceTable s("sample.csv", kFolder);
    return s;
}

class PosteriorOutputTest : public testing_support::ModuleTest {
protected:
    void SetUp() override {
        openOutputStep();
        ctx->host.groupPool = xmpoolc(0, 1024, 4098);
        b = pool_new<BayesRecord>(ctx->host.procPool, 1, 0x3006);
        ctx->requests.bayes = b;
        run.setup = &setup;
        ctx->bayesSetup = &setup;
        ctx->bayesRun = &run;
        paramNames.resize(K);
        for (std::int32_t i = 0; i < K; ++i) paramNames[i] = ParameterName{0, static_cast<std::int64_t>(std::strlen(kNames[i])), kNames[i]};
        run.parameterTotal = run.sampledTotal = K;
        run.parameterNames = run.sampledNames = paramNames.data();
        run.sampleRow = pool_new<double>(ctx->host.procPool, 2 * K + 2, 0x3006);
        b->sampleCount = b->retainedCount = kDraws;
        b->burnIn = kBurnIn;
        b->thin = 1;
        b->summaries = 0x1F;
        b->diagnostics = 0x7F;
        b->alphas = alphas;
        b->alphaCount = 2;
        b->percents = percents;
        b->percentCount = 5;
        b->acLags = lags;
        b->acLagCount = 4;
        b->gelmanAlpha = 0.05;
        b->gewekeFraction1 = 0.1;
        b->gewekeFraction2 = 0.5;
        b->heidelbergerStationaryAlpha = 0.05;
        b->heidelbergerEpsilon = 0.1;
        b->heidelbergerHalfwidthAlpha = 0.05;
        b->rafteryQuantile = 0.1;
        b->rafteryAccuracy = 0.025;
        b->rafteryProbability = 0.95;
        b->rafteryEpsilon = 0.001;
        ctx->design.parameterNameWidth = 5;
    }

    // The draws as a sampler keeps them: the first chain's `rows` rows, then
    // with allChains the further chains' rows, chain by chain.
    void keepSample(std::int64_t rows = kDraws) {
        const ReferenceTable& s = sample();
        start_draws(draws, K, K + 3, 0);
        draws.keptCount = b->retainedCount;
        draws.chainColumn = b->allChains != 0;
        std::int32_t last = 1;
        for (std::size_t k = 0; k < s.size(); ++k) {
            const auto chain = static_cast<std::int32_t>(s(k, "Chain"));
            if ((chain > 1 && b->allChains == 0) || (chain == 1 && static_cast<std::int64_t>(k) >= rows)) continue;
            if (chain != last) end_chain(draws);
            last = chain;
            double* row = new_draw(draws);
            row[0] = s(k, "Iteration");
            for (std::int32_t i = 0; i < K; ++i) row[1 + i] = s(k, kNames[i]);
            row[1 + K] = s(k, "LogLike");
            row[2 + K] = s(k, "LogPost");
        }
        end_chain(draws);
    }

    // The chain sums of the Gelman-Rubin diagnostic as the draws hold them:
    // of each chain's second half (the Gibbs sampler's), or of whole chains
    // (the random-walk sampler's).
    void gelmanInput(bool secondHalves) {
        const ReferenceTable& s = sample();
        std::vector<double> sums(static_cast<std::size_t>(kChains * 2 * K), 0.0);
        std::int64_t count = 0;
        for (std::size_t k = 0; k < s.size(); ++k) {
            const auto c = static_cast<std::size_t>(s(k, "Chain") - 1);
            const bool kept = !secondHalves || s(k, "Iteration") - kBurnIn > kDraws / 2;
            if (!kept) continue;
            count += c == 0 ? 1 : 0;
            for (std::size_t i = 0; i < K; ++i) {
                const double x = s(k, kNames[i]);
                sums[c * 2 * K + i] += x;
                sums[c * 2 * K + K + i] += x * x;
            }
        }
        draws.chainSums = sums;
        draws.gelmanLength = count;
    }

    // The printed items by name (the last of each).
    std::map<std::string, nlohmann::json> printed() const {
        std::map<std::string, nlohmann::json> out;
        const nlohmann::json document = json();
        for (const nlohmann::json& item : testing::document_items(document))
            if (item.contains("name")) out[item["name"].get<std::string>()] = item;
        return out;
    }

    // Every reference column that the printed table has, row by row (rows
    // matched in order), within rel; a missing reference is a missing cell.
    static void expectTable(const nlohmann::json& table, const std::string& file, double rel,
                            const std::vector<std::string>& skip = {}) {
        const ReferenceTable ref(file, kFolder);
        const nlohmann::json& rows = testing::member(table, "rows", file);
        ASSERT_EQ(rows.size(), ref.size()) << file;
        const nlohmann::json& columns = testing::member(table, "columns", file);
        for (std::size_t j = 0; j < columns.size(); ++j) {
            const std::string name = columns[j]["name"];
            if (name == "Parameter" || std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
            double probe = 0;
            try {
                probe = ref(0, name);
            } catch (const std::exception&) {
                continue;
            }
            (void)probe;
            for (std::size_t i = 0; i < ref.size(); ++i) {
                const nlohmann::json& cell = testing::element(testing::element(rows, i, file), j, file + " row " + std::to_string(i));
                const double want = ref(i, name);
                if (std::isnan(want)) {
                    EXPECT_TRUE(cell.is_null()) << file << " " << name << " row " << i;
                    continue;
                }
                ASSERT_TRUE(cell.is_number()) << file << " " << name << " row " << i;
                EXPECT_TRUE(RelNear(cell.get<double>(), want, rel)) << file << " " << name << " row " << i;
            }
        }
    }

    void TearDown() override {
        ctx->bayesRun = nullptr;
        ctx->bayesSetup = nullptr;
        ModuleTest::TearDown();
    }

    BayesRecord* b = nullptr;
    BayesSetup setup{};
    BayesRun run{};
    PosteriorDraws draws;
    std::vector<ParameterName> paramNames;
    double alphas[2] = {0.05, 0.1};
    double percents[5] = {0.025, 0.25, 0.5, 0.75, 0.975};
    std::int32_t lags[4] = {1, 5, 10, 50};
};

// Every table of a Gibbs sample of one stored chain, with the Gelman-Rubin
// sums of three chains' second halves: each equals the R definition; the
// mean, SD, HPD intervals, autocorrelations and Gelman-Rubin statistics
// equal coda's.
TEST_F(PosteriorOutputTest, TablesOfTheFirstChainEqualTheReferences) {
    keepSample();
    gelmanInput(true);
    ASSERT_EQ(tvgbsnd(ctx, run, draws), 0);
    EXPECT_EQ(run.summaryRequest, nullptr);
    auto t = printed();
    struct Case {
        const char* table;
        const char* file;
        double rel;
    };
    // The spectral density at zero of the Geweke and Heidelberger-Welch
    // diagnostics is the engine's fit of coda's periodogram model, which R
    // solves to about 1e-5.
    for (const Case& c : {Case{"PostSumInt", "PostSumInt.csv", 1e-12}, Case{"PostSummaries", "PostSummaries.csv", 1e-12},
                          Case{"PostIntervals", "PostIntervals.csv", 1e-12}, Case{"AutoCorr", "AutoCorr.csv", 1e-10},
                          Case{"Geweke", "Geweke.csv", 5e-4}, Case{"Raftery", "Raftery_q10.csv", 1e-12},
                          Case{"Heidelberger", "Heidelberger.csv", 5e-4}, Case{"ESS", "ESS.csv", 1e-10},
                          Case{"MCSE", "MCSE.csv", 1e-10}, Case{"Gelman", "Gelman_half.csv", 1e-9},
                          Case{"Cov", "Cov.csv", 1e-10}, Case{"Corr", "Corr.csv", 1e-10},
                          Case{"PostSummaries", "coda_summary.csv", 1e-12}, Case{"AutoCorr", "coda_autocorr.csv", 1e-10},
                          Case{"Gelman", "coda_gelman_half.csv", 1e-9}}) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(t.count(c.table)) << c.table;
        expectTable(t[c.table], c.file, c.rel);
        const bool matrix = std::string(c.table) == "Cov" || std::string(c.table) == "Corr";
        EXPECT_EQ(tableCell(t[c.table], 0, matrix ? "RowName" : "Parameter"), "age");
    }
    // coda's HPD intervals, (1 - alpha) n being whole.
    const ReferenceTable hpd("coda_hpd.csv", kFolder);
    const nlohmann::json& intervals = t["PostIntervals"];
    for (std::size_t i = 0; i < hpd.size(); ++i) {
        const std::size_t row = (i % K) * 2 + i / K;  // coda's rows go level by level
        EXPECT_TRUE(RelNear(tableCell(intervals, row, "HPDLower").get<double>(), hpd(i, "HPDLower"), 1e-12));
        EXPECT_TRUE(RelNear(tableCell(intervals, row, "HPDUpper").get<double>(), hpd(i, "HPDUpper"), 1e-12));
        EXPECT_EQ(tableCell(intervals, row, "Alpha").get<double>(), hpd(i, "Alpha"));
    }
    // The percentile columns' names and the groups.
    EXPECT_EQ(names(t["PostSummaries"]), (std::vector<std::string>{"Parameter", "N", "Mean", "StdDev", "P2_5", "P25", "P50", "P75", "P97_5"}));
    EXPECT_EQ(column(t["PostSummaries"], "P2_5")["label"], "2.5%");
    EXPECT_EQ(names(t["AutoCorr"]), (std::vector<std::string>{"Parameter", "Lag_1", "Lag_5", "Lag_10", "Lag_50"}));
    EXPECT_EQ(t["PostSumInt"]["dynamics"]["prob"], "95");
    EXPECT_EQ(t["PostSumInt"]["groupPath"].back(), "Stats");
    EXPECT_EQ(t["Corr"]["groupPath"].back(), "Stats");
    EXPECT_EQ(t["MCSE"]["groupPath"].back(), "Diagnostics");
    EXPECT_EQ(t["Raftery"]["dynamics"]["FootMessage"], "");
    EXPECT_EQ(column(t["Geweke"], "pValue")["header"], "Pr > |z|");
}

// Every chain kept (the readers take the first), the random-walk sampler's
// Gelman-Rubin sums of whole chains; at the default Raftery-Lewis settings
// the chain is too short, which the footnote says.
TEST_F(PosteriorOutputTest, AllChainsWithRandomWalkSums) {
    b->allChains = 1;
    b->summaries = 0x10;
    b->diagnostics = 0x0A;
    b->rafteryQuantile = 0.025;
    b->rafteryAccuracy = 0.005;
    keepSample();
    gelmanInput(false);
    ASSERT_EQ(tvgbsnd(ctx, run, draws), 0);
    auto t = printed();
    EXPECT_FALSE(t.count("PostSummaries"));
    EXPECT_FALSE(t.count("Cov"));
    expectTable(t["PostSumInt"], "PostSumInt.csv", 1e-12);
    expectTable(t["Gelman"], "Gelman_full.csv", 1e-9);
    expectTable(t["Gelman"], "coda_gelman_full.csv", 1e-9);
    expectTable(t["Raftery"], "Raftery.csv", 1e-12);
    const std::string foot = t["Raftery"]["dynamics"]["FootMessage"];
    EXPECT_NE(foot.find("1000"), std::string::npos) << foot;
    EXPECT_NE(foot.find("3746"), std::string::npos) << foot;
    EXPECT_EQ(column(t["Gelman"], "UpperBound")["label"], "97.5% Upper Bound");
}

// The table of the draws, routed to OUTPOST=, holds every chain's rows
// once, its columns in the sample's order, the Chain column made from the
// chains' ends (an integer column of the document's hidden item too); the
// plot sample holds the first chain without it, under the parameters'
// labels.
TEST_F(PosteriorOutputTest, OutpostAndThePlotSample) {
    std::string error;
    platform::DataSetObject* outpost = host.dataSets.openOutput((dataDir() / "post.csv").string(), true, &error);
    ASSERT_NE(outpost, nullptr) << error;
    OutputAttr route[] = {counted_text_item(out::kName, "PosteriorSample"), counted_text_item(out::kLabel, "Posterior Sample"),
                          address_item(out::kDataSet, static_cast<DataSet*>(outpost))};
    output_call(ctx->report.outputManager, out::kRouteToDataSet, route);
    b->allChains = 1;
    keepSample();
    OutputObject* sampleTable = emit_posterior_sample(ctx, draws, paramNames.data());
    ASSERT_NE(sampleTable, nullptr);
    EXPECT_EQ(ctx->report.currentTable, sampleTable);
    ASSERT_EQ(outpost->table.rows, kChains * kDraws);
    std::vector<std::string> columns;
    for (const platform::Column& c : outpost->table.columns) columns.push_back(c.name);
    EXPECT_EQ(columns, (std::vector<std::string>{"Chain", "Iteration", "age", "trt", "karno", "LogLike", "LogPost"}));
    EXPECT_EQ(outpost->table.columns[0].numbers[kDraws - 1], 1.0);
    EXPECT_EQ(outpost->table.columns[0].numbers[kDraws], 2.0);
    EXPECT_EQ(outpost->table.columns[3].numbers[5], sample()(5, "trt"));
    const nlohmann::json shown = lastItem();
    EXPECT_EQ(shown["name"], "PosteriorSample");
    EXPECT_TRUE(shown["hidden"]);
    EXPECT_EQ(column(shown, "Chain")["type"], "integer");
    ASSERT_EQ(shown["rows"].size(), static_cast<std::size_t>(kChains * kDraws));
    EXPECT_EQ(tableCell(shown, 2 * kDraws, "Chain"), 3);

    OutputObject* plotSample = FirstChainOnly(ctx, run, draws);
    EXPECT_NE(plotSample, sampleTable);
    EXPECT_EQ(plotSample, ctx->report.currentTable);
    const nlohmann::json plot = lastItem();
    EXPECT_EQ(plot["name"], "PlotSample");
    EXPECT_TRUE(plot["hidden"]);
    EXPECT_EQ(names(plot), (std::vector<std::string>{"Iteration", "Y0", "Y1", "Y2"}));
    EXPECT_EQ(column(plot, "Y1")["label"], "trt");
    ASSERT_EQ(plot["rows"].size(), static_cast<std::size_t>(kDraws));
    EXPECT_EQ(tableCell(plot, 999, "Y2"), sample()(999, "karno"));
    EXPECT_EQ(outpost->table.rows, kChains * kDraws);
}

// The table's labels travel with the draws: the Gibbs sampler's leave the
// system's label and unlabelled columns; the random-walk engine's give its
// own label, template and column labels, with the same rows.
TEST_F(PosteriorOutputTest, TheDrawsCarryTheirTableLabels) {
    keepSample();
    emit_posterior_sample(ctx, draws, paramNames.data());
    const nlohmann::json plain = lastItem();
    EXPECT_EQ(plain["label"], "Posterior Sample");
    EXPECT_EQ(plain["template"], "Stat.Tavro.PosteriorSample");
    for (const char* c : {"age", "LogLike", "LogPost"}) EXPECT_EQ(column(plain, c)["label"], "") << c;
    draws.labels = {"Posterior Samples", "Stat.MCMC.PosteriorSample", true, "Log Likelihood", "Log Posterior Density"};
    emit_posterior_sample(ctx, draws, paramNames.data());
    const nlohmann::json own = lastItem();
    EXPECT_EQ(own["label"], "Posterior Samples");
    EXPECT_EQ(own["template"], "Stat.MCMC.PosteriorSample");
    EXPECT_EQ(column(own, "trt")["label"], "trt");
    EXPECT_EQ(column(own, "LogLike")["label"], "Log Likelihood");
    EXPECT_EQ(column(own, "LogPost")["label"], "Log Posterior Density");
    EXPECT_EQ(own["columns"].size(), plain["columns"].size());
    EXPECT_EQ(own["rows"], plain["rows"]);
}

// Edge cases of the per-parameter tables: a parameter the draws leave out
// (one the sampler could not move) has no row but stays in the covariance;
// one chain gives no Gelman-Rubin table; one draw gives missing matrices;
// ALPHA=0.1 alone makes "prob" 90.
TEST_F(PosteriorOutputTest, SkippedParametersOneChainOneDraw) {
    b->diagnostics = 0x22;
    alphas[0] = 0.1;
    b->alphaCount = 1;
    b->retainedCount = 1;
    keepSample(1);
    draws.leftOut = {0, 1, 0};
    ASSERT_EQ(tvgbsnd(ctx, run, draws), 0);
    auto t = printed();
    EXPECT_FALSE(t.count("Gelman"));
    ASSERT_EQ(t["ESS"]["rows"].size(), 2u);
    EXPECT_EQ(tableCell(t["ESS"], 1, "Parameter"), "karno");
    EXPECT_EQ(t["PostSumInt"]["dynamics"]["prob"], "90");
    ASSERT_EQ(t["Cov"]["rows"].size(), 3u);
    for (const char* m : {"Cov", "Corr"})
        for (const char* c : {"age", "trt", "karno"}) EXPECT_TRUE(tableCell(t[m], 1, c).is_null()) << m << c;
    EXPECT_EQ(tableCell(t["PostSumInt"], 0, "Mean"), sample()(0, "age"));
}

// DIC and pD: from the first chain's mean log likelihood and the log
// likelihood at its posterior mean (R); and the Part's worked case.
TEST_F(PosteriorOutputTest, FitStatistics) {
    const ReferenceTable fs("fit_statistics.csv", kFolder);
    struct Case {
        double meanLogLik, logLikAtMean, dic, pd;
    };
    const std::size_t mean = fs.Row("mean_loglik"), at = fs.Row("loglik_at_mean");
    for (const Case& c : {Case{fs(mean, "Value"), fs(at, "Value"), fs(fs.Row("DIC"), "Value"), fs(fs.Row("pD"), "Value")},
                          Case{-100.0, -98.0, 204.0, 4.0}}) {
        OutputObject* f = create_data_object(ctx->report.outputManager, &setup.fitStatisticsObject, literal_text("FitStatistics"),
                                             literal_text("Fit Statistics"));
        add_column(f, text_column("Criterion", 35, ctx->report.textBuffer));
        add_column(f, number_column("Value", &ctx->report.rowValues[0]));
        end_columns(f);
        draws.meanLogLik = c.meanLogLik;
        draws.logLikAtMean = c.logLikAtMean;
        tvgbpfit(ctx, draws);
        const nlohmann::json table = lastItem();
        EXPECT_EQ(table["template"], "Stat.Tavro.BayesFitStatistics");
        EXPECT_TRUE(RelNear(tableCell(table, 0, "Value").get<double>(), c.dic, 1e-13));
        EXPECT_TRUE(RelNear(tableCell(table, 1, "Value").get<double>(), c.pd, 1e-13));
        EXPECT_EQ(tableCell(table, 0, "Criterion").get<std::string>().rfind("DIC", 0), 0u);
        EXPECT_EQ(tableCell(table, 1, "Criterion").get<std::string>().rfind("pD", 0), 0u);
    }
    // The committed LogLike column is the known log likelihood: its mean is
    // the reference's.
    double sum = 0.0;
    for (std::int64_t k = 0; k < kDraws; ++k) sum += sample()(static_cast<std::size_t>(k), "LogLike");
    EXPECT_TRUE(RelNear(sum / kDraws, fs(mean, "Value"), 1e-12));
}

}  // namespace
}  // namespace tavro
