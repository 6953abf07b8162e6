// A whole Bayesian program and its printed output: lung (age) under a flat
// prior, Gibbs-sampled, with its posterior summaries, fit statistics, a
// hazard ratio and OUTPOST=. The printed posterior mean, the hazard ratio's
// mean, DIC and pD agree with the exact posterior by quadrature
// (tests/reference/bayes/posterior_quadrature.R) within 4 Monte Carlo
// standard errors estimated from the step's own OUTPOST= chain; the printed
// values are those of that chain.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bayes/bayes_sample.h"
#include "support/json_lookup.h"
#include "support/reference_csv.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

using nlohmann::json;

// The printed table of that name (the first), null when there is none.
json printed_table(const json& document, const std::string& name) {
    if (document.is_null()) return nullptr;
    for (const json& item : document_items(document))
        if (item.is_object() && item.value("name", "") == name) return item;
    return nullptr;
}

double cell(const json& table, std::size_t row, const std::string& column) {
    const json c = table_cell(table, row, column);
    return c.is_number() ? c.get<double>() : NAN;
}

const testing_support::CsvRow& reference_row(const std::string& file, const std::string& parameter) {
    static std::map<std::string, std::vector<testing_support::CsvRow>> files;
    auto& rows = files[file];
    if (rows.empty()) rows = testing_support::read_reference_csv("bayes", file);
    for (const auto& row : rows)
        if (row.at("model") == "lung" && row.at("ties") == "breslow" && row.at("prior") == "uniform" &&
            (parameter.empty() || row.at("parameter") == parameter))
            return row;
    ADD_FAILURE() << "no reference row " << file << " " << parameter;
    return rows.front();
}

// Runs a step on lung (age, Breslow ties) with the BAYES statement's
// options and the statements after it, in the folder; its --json document.
json run_lung_step(const std::filesystem::path& dir, const std::string& bayes, const std::string& more = "") {
    write_text(dir / "lung.csv", slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / "lung.csv"));
    write_text(dir / "p.tav", "proc tavro data=lung;\n  model time*status(0) = age / ties=breslow;\n  bayes " + bayes + ";\n" + more +
                                  "run;\n");
    const CommandResult result = run_tavro_in(dir, "--json t.json p.tav", 120);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.status == 0 ? json::parse(slurp(dir / "t.json")) : json();
}

TEST(PosteriorProgram, PrintedMeansAndDicAgreeWithTheExactPosterior) {
    const testing_support::TempFolder dir("posterior_program");
    const json document = run_lung_step(dir, "seed=7 nbi=500 nmc=5000 coeffprior=uniform statistics=summary diagnostics=none outpost=\"post.csv\"",
                                        "  hazardratio age / units=10;\n");
    ASSERT_FALSE(document.is_null());

    // The chain as OUTPOST= holds it.
    std::map<std::string, std::vector<double>> columns;
    for (const auto& row : testing_support::read_csv_rows((dir / "post.csv").string()))
        for (const auto& [column, value] : row) columns[column].push_back(std::stod(value));
    const std::vector<double>& age = columns["age"];
    const std::vector<double>& logLik = columns["LogLike"];
    ASSERT_EQ(age.size(), 5000u);
    std::vector<double> ratio;
    for (double beta : age) ratio.push_back(std::exp(10.0 * beta));

    // The posterior mean: printed as the chain's, within 4 MCSE of the
    // exact one.
    const json summaries = printed_table(document, "PostSummaries");
    ASSERT_FALSE(summaries.is_null());
    const Estimate mean = sample_mean(age);
    EXPECT_NEAR(cell(summaries, 0, "Mean"), mean.value, 1e-12 * std::fabs(mean.value));
    EXPECT_NEAR(mean.value, std::stod(reference_row("quadrature_summaries.csv", "age").at("mean")), 4.0 * mean.mcse);

    // The hazard ratio of ten years: exp(10 beta) averaged over the draws.
    const json hazardRatios = printed_table(document, "HazardRatios");
    ASSERT_FALSE(hazardRatios.is_null());
    const Estimate hr = sample_mean(ratio);
    EXPECT_NEAR(cell(hazardRatios, 0, "Mean"), hr.value, 1e-12 * hr.value);
    EXPECT_NEAR(hr.value, std::stod(reference_row("quadrature_summaries.csv", "HR age 10").at("mean")), 4.0 * hr.mcse);

    // DIC = 2 Dbar - D(mean) and pD = Dbar - D(mean), Dbar = -2 mean(LogLike):
    // DIC - pD is the chain's Dbar; under a flat prior D at the posterior
    // mean moves only to second order with the mean's error, so the MCSE of
    // Dbar bounds both (DIC by twice it).
    const json fit = printed_table(document, "FitStatistics");
    ASSERT_FALSE(fit.is_null());
    const double dic = cell(fit, 0, "Value"), pd = cell(fit, 1, "Value");
    const Estimate meanLogLik = sample_mean(logLik);
    EXPECT_NEAR(dic - pd, -2.0 * meanLogLik.value, 1e-9);
    const testing_support::CsvRow& exact = reference_row("quadrature_fit.csv", "");
    const double devianceMcse = 2.0 * meanLogLik.mcse;
    EXPECT_NEAR(dic, std::stod(exact.at("dic")), 4.0 * 2.0 * devianceMcse);
    EXPECT_NEAR(pd, std::stod(exact.at("pd")), 4.0 * devianceMcse);
}

// The random-walk sampler runs the Gelman-Rubin chains that GELMAN asks
// for: the table has its row, the chains agreeing (a factor near 1).
TEST(PosteriorProgram, RandomWalkGelmanRubinTable) {
    const testing_support::TempFolder dir("posterior_program_rwm");
    const json gelman = printed_table(run_lung_step(dir, "seed=5 nbi=500 nmc=2000 sampling=rwm statistics=none diagnostics=gelman"), "Gelman");
    ASSERT_FALSE(gelman.is_null());
    ASSERT_EQ(gelman["rows"].size(), 1u);
    EXPECT_NEAR(cell(gelman, 0, "Estimate"), 1.0, 0.05);
    EXPECT_GE(cell(gelman, 0, "UpperBound"), cell(gelman, 0, "Estimate"));
}

}  // namespace
}  // namespace tavro::testing
