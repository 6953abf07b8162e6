// Whole programs of the Bayesian shared-frailty model on survival's rats
// data (tests/data/frailty/rats.csv: 100 litters of three): the tables and
// their rows (the maximum-likelihood table lists the coefficients and
// Theta, never the frailties; the frailties reach the summaries only under
// SOLUTION), the dispersion prior's table, the OUTPOST= columns, OUTEST=
// with COVOUT, and the same draws from the same seed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/step_tables.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

using testing_support::CsvRow;
using testing_support::read_csv_rows;

constexpr int kDraws = 40;
constexpr int kLitters = 100;

struct FrailtyRun {
    CommandResult command;
    std::map<std::string, nlohmann::json> tables;
    std::vector<CsvRow> post, est;
    std::string postHeader;
};

// The rats step with the RANDOM statement's options and the BAYES
// statement's further options; OUTPOST= and OUTEST= (with COVOUT) kept;
// priorCsv, when given, the text of prior.csv beside the data.
FrailtyRun run_rats(const std::string& name, const std::string& random, const std::string& bayes, const std::string& priorCsv = "") {
    const testing_support::TempFolder dir(name);
    write_text(dir / "rats.csv", slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "frailty" / "rats.csv"));
    if (!priorCsv.empty()) write_text(dir / "prior.csv", priorCsv);
    write_text(dir / "p.tav", "proc tavro data=rats outest=est covout;\n  class litter;\n  model time*status(0) = rx male;\n"
                              "  random litter / " + random + ";\n  bayes seed=1 nbi=10 nmc=" + std::to_string(kDraws) +
                              " outpost=post " + bayes + ";\nrun;\n");
    FrailtyRun run;
    run.command = run_tavro_in(dir, "--json t.json p.tav", 300);
    run.tables = tables_by_name(dir / "t.json");
    if (std::filesystem::exists(dir / "post.csv")) {
        run.post = read_csv_rows((dir / "post.csv").string());
        const std::string text = slurp(dir / "post.csv");
        run.postHeader = text.substr(0, text.find('\n'));
    }
    if (std::filesystem::exists(dir / "est.csv")) run.est = read_csv_rows((dir / "est.csv").string());
    return run;
}

std::vector<std::string> column_values(const nlohmann::json& table, const std::string& column) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < member(table, "rows", "the table").size(); ++r)
        out.push_back(table_cell(table, r, column).get<std::string>());
    return out;
}

bool has_column(const nlohmann::json& table, const std::string& column) {
    for (const nlohmann::json& c : member(table, "columns", "the table"))
        if (c.value("name", std::string()) == column) return true;
    return false;
}

TEST(FrailtyProgram, GammaFrailtiesTablesAndSample) {
    const FrailtyRun run = run_rats("frailty_gamma", "dist=gamma", "");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    EXPECT_EQ(run.command.err.find("WARNING"), std::string::npos) << run.command.err;
    const nlohmann::json& mle = run.tables.at("ParameterEstimates");
    EXPECT_EQ(column_values(mle, "Parameter"), (std::vector<std::string>{"rx", "male", "Theta"}));
    EXPECT_TRUE(table_cell(mle, 2, "StdErr").is_null());
    EXPECT_GT(table_cell(mle, 2, "Estimate").get<double>(), 0.0);
    const nlohmann::json& prior = run.tables.at("DispersionPrior");
    EXPECT_EQ(table_cell(prior, 0, "Prior"), "1/Theta");
    EXPECT_FALSE(has_column(prior, "Shape"));
    // The improper prior's posterior cannot be normalized near 0: a note says so.
    EXPECT_NE(run.command.err.find("cannot be normalized near Theta = 0"), std::string::npos) << run.command.err;
    // The summaries leave the frailties out.
    EXPECT_EQ(column_values(run.tables.at("PostSumInt"), "Parameter"), (std::vector<std::string>{"rx", "male", "Theta"}));
    const nlohmann::json& start = run.tables.at("InitialValues");
    ASSERT_EQ(start["columns"].size(), static_cast<std::size_t>(2 + kLitters + 1));
    EXPECT_EQ(table_cell(start, 0, "Theta"), 1.0);
    EXPECT_EQ(table_cell(start, 0, "rx"), 0.0);
    EXPECT_EQ(run.tables.at("FitStatistics")["rows"].size(), 2u);
    // OUTPOST=: Iteration, the coefficients, the litters' frailties, Theta,
    // LogLike, LogPost; one row per draw after the burn-in.
    std::string header = "Iteration,rx,male";
    for (int k = 1; k <= kLitters; ++k) {
        header += ',';
        header += std::to_string(k);
    }
    EXPECT_EQ(run.postHeader, header + ",Theta,LogLike,LogPost");
    ASSERT_EQ(run.post.size(), static_cast<std::size_t>(kDraws));
    EXPECT_EQ(run.post.front().at("Iteration"), "11");
    for (const CsvRow& row : run.post) EXPECT_GE(std::stod(row.at("Theta")), 1e-8);
}

TEST(FrailtyProgram, SameSeedSameDraws) {
    const FrailtyRun one = run_rats("frailty_seed1", "dist=gamma", "statistics=none diagnostics=none plots=none");
    const FrailtyRun two = run_rats("frailty_seed2", "dist=gamma", "statistics=none diagnostics=none plots=none");
    ASSERT_EQ(one.command.status, 0) << one.command.err;
    ASSERT_EQ(one.post.size(), static_cast<std::size_t>(kDraws));
    EXPECT_EQ(one.post, two.post);
}

TEST(FrailtyProgram, LognormalWithSolutionPriorAndCovout) {
    const FrailtyRun run = run_rats("frailty_lognormal", "dist=lognormal solution", "dispersionprior=igamma(shape=3 scale=2)");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const nlohmann::json& mle = run.tables.at("ParameterEstimates");
    EXPECT_EQ(column_values(mle, "Parameter"), (std::vector<std::string>{"rx", "male", "Theta"}));
    EXPECT_GT(table_cell(mle, 2, "StdErr").get<double>(), 0.0);
    const nlohmann::json& prior = run.tables.at("DispersionPrior");
    EXPECT_EQ(table_cell(prior, 0, "Prior"), "IGAMMA");
    EXPECT_EQ(table_cell(prior, 0, "Shape"), 3.0);
    EXPECT_EQ(table_cell(prior, 0, "Scale"), 2.0);
    EXPECT_EQ(run.command.err.find("cannot be normalized"), std::string::npos) << run.command.err;
    // SOLUTION lists every frailty in the summaries, between the
    // coefficients and Theta.
    const std::vector<std::string> names = column_values(run.tables.at("PostSumInt"), "Parameter");
    ASSERT_EQ(names.size(), static_cast<std::size_t>(2 + kLitters + 1));
    EXPECT_EQ(names[2], "1");
    EXPECT_EQ(names.back(), "Theta");
    // OUTEST=: PARMS, then one COV row per coefficient, symmetric.
    ASSERT_EQ(run.est.size(), 3u);
    EXPECT_EQ(run.est[0].at("_TYPE_"), "PARMS");
    EXPECT_EQ(run.est[1].at("_TYPE_"), "COV");
    EXPECT_EQ(run.est[1].at("male"), run.est[2].at("rx"));
    EXPECT_GT(std::stod(run.est[1].at("rx")), 0.0);
}

// COEFFPRIOR=NORMAL(INPUT=): VAR rows give NORMAL(VAR=)'s draws exactly; a
// MEAN row and COV rows give the prior term -(b - m)' S^-1 (b - m) / 2,
// which is LogPost - LogLike + ln Theta under the improper prior of Theta.
TEST(FrailtyProgram, CoefficientPriorDataSet) {
    const std::string quiet = "statistics=none diagnostics=none plots=none ";
    const FrailtyRun variance = run_rats("frailty_prior_var", "dist=gamma", quiet + "coeffprior=normal(var=4)");
    const FrailtyRun input =
        run_rats("frailty_prior_input", "dist=gamma", quiet + "coeffprior=normal(input=prior)", "_TYPE_,rx,male\nVAR,4,4\n");
    ASSERT_EQ(input.command.status, 0) << input.command.err;
    ASSERT_EQ(input.post.size(), static_cast<std::size_t>(kDraws));
    EXPECT_EQ(input.post, variance.post);
    // The table of NORMAL(VAR=4): the precision 1/4 of each coefficient.
    ASSERT_EQ(variance.command.status, 0) << variance.command.err;
    for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(table_cell(variance.tables.at("CoeffPrior"), j, "Precision"), 0.25) << j;

    const FrailtyRun cov = run_rats("frailty_prior_cov", "dist=gamma", "statistics=none diagnostics=none coeffprior=normal(input=prior)",
                                    "_TYPE_,_NAME_,rx,male\nMEAN,,0.5,-1\nCOV,rx,2,0.5\nCOV,male,0.5,3\n");
    ASSERT_EQ(cov.command.status, 0) << cov.command.err;
    const nlohmann::json& prior = cov.tables.at("CoeffPrior");
    EXPECT_EQ(column_values(prior, "Parameter"), (std::vector<std::string>{"rx", "male"}));
    EXPECT_EQ(table_cell(prior, 0, "Mean"), 0.5);
    EXPECT_EQ(table_cell(prior, 1, "male"), 3.0);
    ASSERT_EQ(cov.post.size(), static_cast<std::size_t>(kDraws));
    const double det = 2.0 * 3.0 - 0.5 * 0.5;
    for (const CsvRow& row : cov.post) {
        const double a = std::stod(row.at("rx")) - 0.5, b = std::stod(row.at("male")) + 1.0;
        const double quadratic = (3.0 * a * a - 2.0 * 0.5 * a * b + 2.0 * b * b) / det;
        const double term = std::stod(row.at("LogPost")) - std::stod(row.at("LogLike")) + std::log(std::stod(row.at("Theta")));
        EXPECT_NEAR(term, -0.5 * quadratic, 1e-6 * std::max(1.0, quadratic));
    }
}

// INITIAL=: each parameter's column by name (a litter's level 1 as the
// column _1 that a CSV header "1" becomes); absent columns keep 0.
TEST(FrailtyProgram, InitialValuesByName) {
    const FrailtyRun run = run_rats("frailty_initial", "dist=lognormal",
                                    "statistics=none diagnostics=none plots=none initial=prior dispersionprior=igamma(shape=2 scale=1)",
                                    "rx,male,1,2,Theta\n0.5,-2,0.3,-0.2,0.7\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const nlohmann::json& start = run.tables.at("InitialValues");
    const struct {
        const char* column;
        double value;
    } expected[] = {{"rx", 0.5}, {"male", -2.0}, {"1", 0.3}, {"2", -0.2}, {"3", 0.0}, {"Theta", 0.7}};
    for (const auto& e : expected) EXPECT_EQ(table_cell(start, 0, e.column), e.value) << e.column;
    // A column that is there with a missing cell starts nothing, as for the
    // Cox model, rather than quietly start that parameter at 0.
    const FrailtyRun gap = run_rats("frailty_initial_missing", "dist=lognormal",
                                    "statistics=none diagnostics=none plots=none initial=prior dispersionprior=igamma(shape=2 scale=1)",
                                    "rx,male,Theta\n0.5,,0.7\n");
    EXPECT_NE(gap.command.status, 0);
    EXPECT_NE(gap.command.err.find("The initial values hold a missing value"), std::string::npos) << gap.command.err;
    EXPECT_TRUE(gap.post.empty());
}

// A dispersion prior with much weight near 0 (SHAPE=0.01) leaves posterior
// mass below the sampler's floor for Theta, which the log says with the
// share of draws near it; a prior without (SHAPE=1) draws none there.
TEST(FrailtyProgram, ThetaDrawsHeldAtTheFloorAreWarned) {
    const char* warning = "of the draws of Theta lie below 1e-07, within a factor of 10 of the sampler's lower limit 1e-08";
    for (const char* prior : {"gamma(shape=0.01 iscale=0.01)", "gamma(shape=1 iscale=1)"}) {
        const testing_support::TempFolder dir("frailty_floor");
        write_text(dir / "rats.csv", slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "frailty" / "rats.csv"));
        write_text(dir / "p.tav", std::string("proc tavro data=rats noprint;\n  class litter;\n  model time*status(0) = rx male;\n"
                                              "  random litter / dist=gamma;\n  bayes seed=1 nbi=200 nmc=1000 dispersionprior=") +
                                      prior + ";\nrun;\n");
        const CommandResult run = run_tavro_in(dir, "p.tav", 300);
        ASSERT_EQ(run.status, 0) << run.err;
        const bool small = std::string(prior).find("0.01") != std::string::npos;
        EXPECT_EQ(run.err.find(warning) != std::string::npos, small) << prior << "\n" << run.err;
    }
}

// Requests the frailty model does not take end the step, each by name.
TEST(FrailtyProgram, RefusedRequestsAreNamed) {
    const struct {
        const char* bayes;
        const char* message;
    } cases[] = {
        {"coeffprior=zellner", "The Zellner g-prior cannot be used with a RANDOM statement."},
        {"piecewise", "PIECEWISE cannot be used with a RANDOM statement"},
    };
    for (const auto& c : cases) {
        const FrailtyRun run = run_rats("frailty_refused", "dist=gamma", c.bayes);
        EXPECT_NE(run.command.status, 0) << c.bayes;
        EXPECT_NE(run.command.err.find(c.message), std::string::npos) << c.bayes << "\n" << run.command.err;
        EXPECT_TRUE(run.post.empty()) << c.bayes;
    }
}

}  // namespace
}  // namespace tavro::testing
