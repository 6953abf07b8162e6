// The spline baseline with a coefficient prior from a data set and with
// INITIAL= start values: a data set equal to NORMAL(VAR=) samples the same
// draws, the spline coefficients' prior from the same data set (apart, or
// joint with the regression coefficients) or from a data set of their own,
// the data sets' refusals, the start values in the InitialValues
// table and at the engine, and a tight prior's pull on the posterior mean
// against tests/reference/spline/prior_pull.R.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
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
using testing_support::read_reference_csv;

constexpr const char* kModel = "time*status(0) = age sex ecog";

struct PriorRun {
    CommandResult command;
    std::map<std::string, nlohmann::json> tables;
    std::string posterior;  // the OUTPOST= file's text
    std::vector<CsvRow> draws;
};

// Runs the spline model on lung with the BAYES options given, in a folder
// holding lung.csv and the file d.csv (when given).
PriorRun run_spline(const std::string& name, const std::string& bayes, const std::string& data = "", const char* spline = "") {
    const testing_support::TempFolder dir(name);
    write_text(dir / "lung.csv", slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "spline" / "lung.csv"));
    if (!data.empty()) write_text(dir / "d.csv", data);
    write_text(dir / "p.tav", std::string("proc tavro data=lung;\n  model ") + kModel + ";\n  bayes spline" + spline + " seed=7 " +
                                  bayes + " outpost='post.csv';\nrun;\n");
    PriorRun run;
    run.command = run_tavro_in(dir, "--json t.json p.tav", 300);
    run.tables = tables_by_name(dir / "t.json");
    if (std::filesystem::exists(dir / "post.csv")) {
        run.posterior = slurp(dir / "post.csv");
        run.draws = read_csv_rows((dir / "post.csv").string());
    }
    return run;
}

// A VAR row of 4 for every coefficient is NORMAL(VAR=4): the same prior
// term to the last bit (precision 0.25 either way), so the same draws.
TEST(SplinePriorData, VarRowSamplesAsVarOption) {
    const PriorRun option = run_spline("sp_var", "nbi=200 nmc=1000 coeffprior=normal(var=4)");
    const PriorRun data = run_spline("sp_data", "nbi=200 nmc=1000 coeffprior=normal(input=d)", "_TYPE_,age,sex,ecog\nVAR,4,4,4\n");
    ASSERT_EQ(option.command.status, 0) << option.command.err;
    ASSERT_EQ(data.command.status, 0) << data.command.err;
    ASSERT_FALSE(option.posterior.empty());
    EXPECT_EQ(option.posterior, data.posterior);
    const nlohmann::json& prior = data.tables.at("CoeffPrior");
    ASSERT_EQ(prior["rows"].size(), 3u);  // the regression coefficients only
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(table_cell(prior, j, "Mean").get<double>(), 0.0);
        EXPECT_EQ(table_cell(prior, j, "Precision").get<double>(), 0.25);
    }
}

// COV rows by _NAME_ with a MEAN row: the Normal table shows the means and
// the matrix, a missing cell a covariance of 0 and a missing variance 1e6.
TEST(SplinePriorData, CovarianceRowsFillTheMatrix) {
    const PriorRun run = run_spline("sp_cov", "nbi=10 nmc=20 coeffprior=normal(input=d)",
                               "_TYPE_,_NAME_,age,sex,ecog\nMEAN,,0.1,,0\nCOV,sex,0.5,2,\nCOV,age,1,0.5,0\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const nlohmann::json& prior = run.tables.at("CoeffPrior");
    ASSERT_EQ(prior["rows"].size(), 3u);
    EXPECT_EQ(table_cell(prior, 0, "Mean").get<double>(), 0.1);
    EXPECT_EQ(table_cell(prior, 1, "Mean").get<double>(), 0.0);
    EXPECT_EQ(table_cell(prior, 0, "age").get<double>(), 1.0);
    EXPECT_EQ(table_cell(prior, 0, "sex").get<double>(), 0.5);
    EXPECT_EQ(table_cell(prior, 1, "sex").get<double>(), 2.0);
    EXPECT_EQ(table_cell(prior, 1, "ecog").get<double>(), 0.0);
    EXPECT_EQ(table_cell(prior, 2, "ecog").get<double>(), 1e6);
}

// The same data set for COEFFPRIOR= and SPLINE(PRIOR=) gives the spline
// coefficients' prior too. VAR rows of 4, or a covariance 4 I whose
// spline and regression blocks are apart, are the prior NORMAL(VAR=4) on
// both (to the last bit: precision 0.25, factor 2), so the same draws.
TEST(SplinePriorData, SplineCoefficientsFromTheSameDataSet) {
    const std::string both = "coeffprior=normal(input=d) spline(prior=normal(input=d)) nbi=200 nmc=1000";
    const PriorRun option = run_spline("sp_inc_opt", "coeffprior=normal(var=4) nbi=200 nmc=1000", "", "(prior=normal(var=4))");
    const PriorRun vars = run_spline("sp_inc_var", both, "_TYPE_,Gamma1,Gamma2,Gamma3,age,sex,ecog\nVAR,4,4,4,4,4,4\n");
    std::string cov = "_TYPE_,_NAME_,Gamma1,Gamma2,Gamma3,age,sex,ecog\n";
    const char* names[] = {"Gamma1", "Gamma2", "Gamma3", "age", "sex", "ecog"};
    for (int i = 0; i < 6; ++i) {
        cov += std::string("COV,") + names[i];
        for (int j = 0; j < 6; ++j) cov += i == j ? ",4" : ",0";
        cov += "\n";
    }
    const PriorRun block = run_spline("sp_inc_cov", both, cov);
    for (const PriorRun* r : {&option, &vars, &block}) ASSERT_EQ(r->command.status, 0) << r->command.err;
    ASSERT_FALSE(option.posterior.empty());
    EXPECT_EQ(vars.posterior, option.posterior);
    EXPECT_EQ(block.posterior, option.posterior);
    // One table shows all six; no separate table of the spline prior.
    EXPECT_EQ(vars.tables.at("CoeffPrior")["rows"].size(), 6u);
    EXPECT_FALSE(vars.tables.count("HazardPrior"));
    EXPECT_EQ(block.tables.at("CoeffPrior")["template"], "Stat.Tavro.NormalCoeffPrior");
    EXPECT_EQ(table_cell(block.tables.at("CoeffPrior"), 5, "ecog").get<double>(), 4.0);
}

// The log prior in every draw (LogPost - LogLike) is the prior's quadratic
// form: with means and precisions over the spline coefficients too, and
// with a covariance that ties Gamma1 and age (the joint prior).
TEST(SplinePriorData, DrawsCarryTheIncludedPrior) {
    const std::string both = "coeffprior=normal(input=d) spline(prior=normal(input=d)) nbi=50 nmc=200";
    const std::vector<std::string> names = {"Gamma1", "Gamma2", "Gamma3", "age", "sex", "ecog"};
    const std::vector<double> mean = {-8, 1, 0, 0.01, -0.5, 0.5}, precision = {0.5, 4, 100, 1e4, 25, 25};
    const PriorRun indep = run_spline("sp_inc_prec", both,
                                      "_TYPE_,Gamma1,Gamma2,Gamma3,age,sex,ecog\nMEAN,-8,1,0,0.01,-0.5,0.5\n"
                                      "PRECISION,0.5,4,100,1e4,25,25\n");
    // Gamma1 and age: variances 2 and 1e-4, covariance 0.01 (correlation
    // 0.707); the others as above, by their variances.
    const PriorRun joint = run_spline("sp_inc_joint", both,
                                      "_TYPE_,_NAME_,Gamma1,Gamma2,Gamma3,age,sex,ecog\nMEAN,,-8,1,0,0.01,-0.5,0.5\n"
                                      "COV,Gamma1,2,0,0,0.01,0,0\nCOV,Gamma2,0,0.25,0,0,0,0\nCOV,Gamma3,0,0,0.01,0,0,0\n"
                                      "COV,age,0.01,0,0,1e-4,0,0\nCOV,sex,0,0,0,0,0.04,0\nCOV,ecog,0,0,0,0,0,0.04\n");
    ASSERT_EQ(indep.command.status, 0) << indep.command.err;
    ASSERT_EQ(joint.command.status, 0) << joint.command.err;
    EXPECT_EQ(joint.tables.at("CoeffPrior")["template"], "Stat.Tavro.NormalLoghaz_CoeffPrior");
    EXPECT_EQ(joint.tables.at("CoeffPrior")["title"], "Normal Prior for the Spline and Regression Coefficients");
    ASSERT_EQ(indep.draws.size(), 200u);
    ASSERT_EQ(joint.draws.size(), 200u);
    // The 2 x 2 block's inverse: [1e-4 -0.01; -0.01 2] / (2e-4 - 1e-4).
    const double det = 2.0 * 1e-4 - 0.01 * 0.01;
    for (std::size_t k = 0; k < 200; ++k) {
        std::vector<double> d(6), e(6);
        for (std::size_t j = 0; j < 6; ++j) {
            d[j] = std::stod(indep.draws[k].at(names[j])) - mean[j];
            e[j] = std::stod(joint.draws[k].at(names[j])) - mean[j];
        }
        double q = 0.0;
        for (std::size_t j = 0; j < 6; ++j) q += precision[j] * d[j] * d[j];
        const double prior = std::stod(indep.draws[k].at("LogPost")) - std::stod(indep.draws[k].at("LogLike"));
        EXPECT_NEAR(prior, -0.5 * q, 1e-9 * (1.0 + q)) << k;
        double r = (1e-4 * e[0] * e[0] - 2.0 * 0.01 * e[0] * e[3] + 2.0 * e[3] * e[3]) / det;
        for (std::size_t j : {1u, 2u, 4u, 5u}) r += precision[j] * e[j] * e[j];
        const double jointPrior = std::stod(joint.draws[k].at("LogPost")) - std::stod(joint.draws[k].at("LogLike"));
        EXPECT_NEAR(jointPrior, -0.5 * r, 1e-7 * (1.0 + r)) << k;
    }
}

struct Refusal {
    const char* name;
    const char* bayes;
    const char* data;  // d.csv
    const char* text;  // in the log
};

// The spline coefficients' own data set, apart from COEFFPRIOR='s: VAR rows
// of 4 are SPLINE(PRIOR=NORMAL(VAR=4)) to the last bit (the same draws);
// COV and MEAN rows are the multivariate normal of tests/reference/spline/
// spline_prior_data.R, whose precision (solved in R) gives each draw's log
// prior, LogPost - LogLike, up to a constant; the table shows the matrix.
TEST(SplinePriorData, SplineCoefficientsFromTheirOwnDataSet) {
    const PriorRun option = run_spline("sp_own_opt", "nbi=200 nmc=1000", "", "(prior=normal(var=4))");
    const PriorRun vars = run_spline("sp_own_var", "nbi=200 nmc=1000", "_TYPE_,Gamma1,Gamma2,Gamma3\nVAR,4,4,4\n",
                                     "(prior=normal(input=d))");
    ASSERT_EQ(option.command.status, 0) << option.command.err;
    ASSERT_EQ(vars.command.status, 0) << vars.command.err;
    ASSERT_FALSE(option.posterior.empty());
    EXPECT_EQ(option.posterior, vars.posterior);

    const auto ref = testing_support::case_values(read_reference_csv("spline", "spline_prior_data.csv"), "cov");
    const PriorRun cov = run_spline("sp_own_cov", "nbi=50 nmc=200",
                                    slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "spline" / "spline_prior_cov.csv"),
                                    "(prior=normal(input=d))");
    ASSERT_EQ(cov.command.status, 0) << cov.command.err;
    ASSERT_GE(cov.draws.size(), 200u);
    const auto minus_term = [&](const CsvRow& draw) {
        double d[3], q = 0.0;
        for (int i = 0; i < 3; ++i) d[i] = std::stod(draw.at("Gamma" + std::to_string(i + 1))) - ref.at("mean" + std::to_string(i));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) q += d[i] * ref.at("precision" + std::to_string(3 * i + j)) * d[j];
        return -0.5 * q;
    };
    const auto log_prior = [](const CsvRow& draw) { return std::stod(draw.at("LogPost")) - std::stod(draw.at("LogLike")); };
    for (std::size_t k = 1; k < cov.draws.size(); ++k) {
        const double expected = minus_term(cov.draws[k]) - minus_term(cov.draws[0]);
        EXPECT_NEAR(log_prior(cov.draws[k]) - log_prior(cov.draws[0]), expected, 1e-9 * (1.0 + std::fabs(expected))) << k;
    }
    ASSERT_TRUE(cov.tables.count("HazardPrior"));
    const nlohmann::json& table = cov.tables.at("HazardPrior");
    ASSERT_EQ(table["rows"].size(), 3u);
    EXPECT_EQ(table_cell(table, 0, "Mean").get<double>(), -8.0);
    EXPECT_EQ(table_cell(table, 0, "Gamma3").get<double>(), 0.5);  // filled from the later row
    EXPECT_EQ(table_cell(table, 1, "Gamma2").get<double>(), 2.0);
}

class SplineStartRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SplineStartRefusal, EndsWithItsMessage) {
    const Refusal& c = GetParam();
    const PriorRun run = run_spline(c.name, std::string("nbi=10 nmc=20 ") + c.bayes, c.data);
    EXPECT_NE(run.command.status, 0);
    EXPECT_NE(run.command.err.find(c.text), std::string::npos) << run.command.err;
    EXPECT_TRUE(run.draws.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplineStartRefusal,
    ::testing::Values(
        Refusal{"no_type", "coeffprior=normal(input=d)", "age\n1\n", "_TYPE_ is not in the prior data set"},
        Refusal{"no_rows", "coeffprior=normal(input=d)", "_TYPE_,age\nSTD,1\nMEAN,0\n", "has no PRECISION, VAR or COV observation"},
        Refusal{"two_means", "coeffprior=normal(input=d)", "_TYPE_,age\nMEAN,1\nMEAN,2\nVAR,1\n", "more than one MEAN observation"},
        Refusal{"two_vars", "coeffprior=normal(input=d)", "_TYPE_,age\nVAR,1\nvariance,2\n", "more than one VAR observation"},
        Refusal{"var_and_cov", "coeffprior=normal(input=d)", "_TYPE_,age\nVAR,1\nCOV,1\n", "both VAR and COV observations"},
        Refusal{"precision_zero", "coeffprior=normal(input=d)", "_TYPE_,age,sex\nPRECISION,1,0\n", "A precision in the prior data set"},
        Refusal{"asymmetric", "coeffprior=normal(input=d)", "_TYPE_,_NAME_,age,sex\nCOV,age,1,0.001\nCOV,sex,0,1\n",
                "the covariance of age and sex differs"},
        Refusal{"not_positive_definite", "coeffprior=normal(input=d)", "_TYPE_,_NAME_,age,sex\nCOV,age,1,2\nCOV,sex,2,1\n",
                "is not positive definite"},
        Refusal{"spline_not_positive_definite", "coeffprior=normal(input=d) spline(prior=normal(input=d))",
                "_TYPE_,_NAME_,Gamma1,Gamma2\nCOV,Gamma1,1,2\nCOV,Gamma2,2,1\n", "is not positive definite"},
        Refusal{"spline_own_variable", "spline(prior=normal(input=d))", "_TYPE_,Gamma1,Gamma3\nVAR,1,1\n",
                "The variable Gamma2 is not in the prior data set"},
        Refusal{"spline_own_asymmetric", "coeffprior=normal(var=4) spline(prior=normal(input=d))",
                "_TYPE_,_NAME_,Gamma1,Gamma2,Gamma3\nCOV,Gamma1,1,0.5,0\nCOV,Gamma2,0.4,1,0\nCOV,Gamma3,0,0,1\n",
                "the covariance of Gamma1 and Gamma2 differs"},
        Refusal{"initial_variable", "initial=d", "Gamma1,Gamma2,age,sex,ecog\n-9,1,0,0,0\n", "Gamma3 is not in the INITIAL= data set"},
        Refusal{"initial_missing", "initial=d", "Gamma1,Gamma2,Gamma3,age,sex,ecog\n-9,,0,0,0,0\n", "initial values hold a missing value"},
        Refusal{"initial_gelman_missing", "initial=d diagnostics=gelman",
                "Gamma1,Gamma2,Gamma3,age,sex,ecog\n-9,1,0,0,0,0\n-9,1,0,,0,0\n", "initial values hold a missing value"},
        // A decreasing log cumulative hazard: the engine evaluates the start
        // itself and refuses it.
        Refusal{"initial_outside", "initial=d", "Gamma1,Gamma2,Gamma3,age,sex,ecog\n-9,-1,0,0,0,0\n",
                "cannot be evaluated at the starting point"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Symmetric pairs that differ by less than 1e-4 standard deviations are
// accepted, the later row's value kept; a misnamed COV row is skipped.
TEST(SplinePriorData, NearlySymmetricPairAndMisnamedRow) {
    const PriorRun run = run_spline("sp_near", "nbi=10 nmc=20 coeffprior=normal(input=d)",
                               "_TYPE_,_NAME_,age,sex\nCOV,age,1,0.00001\nCOV,sex,0,1\nCOV,agex,5,5\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const nlohmann::json& prior = run.tables.at("CoeffPrior");
    EXPECT_EQ(table_cell(prior, 0, "sex").get<double>(), 0.0);
    EXPECT_EQ(table_cell(prior, 0, "age").get<double>(), 1.0);
}

// INITIAL= rows are the chains' starts: one chain from the first row, the
// Gelman chains one per row, each shown in the InitialValues table.
TEST(SplineInitial, StartsShownPerChain) {
    const std::string data = "Gamma1,Gamma2,Gamma3,age,sex,ecog,other\n-9,1.2,0.01,0.01,-0.5,0.4,3\n-8,1.1,0,0,-0.4,0.3,3\n";
    const PriorRun one = run_spline("sp_init1", "nbi=10 nmc=20 initial=d", data);
    const PriorRun two = run_spline("sp_init2", "nbi=10 nmc=20 initial=d diagnostics=gelman", data);
    ASSERT_EQ(one.command.status, 0) << one.command.err;
    ASSERT_EQ(two.command.status, 0) << two.command.err;
    const std::vector<std::string> names = {"Gamma1", "Gamma2", "Gamma3", "age", "sex", "ecog"};
    const std::vector<std::vector<double>> rows = {{-9, 1.2, 0.01, 0.01, -0.5, 0.4}, {-8, 1.1, 0, 0, -0.4, 0.3}};
    const nlohmann::json& t1 = one.tables.at("InitialValues");
    ASSERT_EQ(t1["rows"].size(), 1u);
    EXPECT_EQ(table_cell(t1, 0, "Seed").get<double>(), 7.0);
    const nlohmann::json& t2 = two.tables.at("InitialValues");
    ASSERT_EQ(t2["rows"].size(), 2u);
    EXPECT_TRUE(table_cell(t2, 1, "Seed").is_null());
    for (std::size_t j = 0; j < names.size(); ++j) {
        EXPECT_EQ(table_cell(t1, 0, names[j]).get<double>(), rows[0][j]) << names[j];
        for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(table_cell(t2, c, names[j]).get<double>(), rows[c][j]) << names[j];
    }
}

// A prior of sex with mean 0 and variance 0.01 pulls its posterior mean
// from the estimate -0.549 to where the normal-normal closed form puts it
// (the likelihood's quadratic at the estimate: -0.1444). The tolerance:
// 4 Monte-Carlo errors (batch means of 40 batches), plus the quadratic
// approximation's own error, which the reference measures as the exact
// posterior mean (importance sampling) minus the closed form (-0.0064,
// 0.075 posterior sd), plus 4 standard errors of that measurement. Against
// the exact mean the same sample must agree within the Monte-Carlo and
// importance-sampling errors alone.
TEST(SplinePriorData, TightPriorPullsToTheNormalNormalMean) {
    const PriorRun run = run_spline("sp_pull", "nbi=2000 nmc=40000 coeffprior=normal(input=d)", "_TYPE_,sex\nMEAN,0\nVAR,0.01\n", "(df=1)");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_EQ(run.draws.size(), 40000u);
    const CsvRow ref = read_reference_csv("spline", "prior_pull.csv").at(0);
    const double closed = std::stod(ref.at("closed_mean")), exact = std::stod(ref.at("exact_mean"));
    const double exactSe = std::stod(ref.at("exact_se"));
    constexpr std::size_t kBatches = 40;
    const std::size_t per = run.draws.size() / kBatches;
    std::vector<double> batch(kBatches, 0.0);
    for (std::size_t i = 0; i < per * kBatches; ++i) batch[i / per] += std::stod(run.draws[i].at("sex")) / static_cast<double>(per);
    double mean = 0.0, var = 0.0;
    for (double b : batch) mean += b / kBatches;
    for (double b : batch) var += (b - mean) * (b - mean) / (kBatches - 1);
    const double mcse = std::sqrt(var / kBatches);
    EXPECT_NEAR(mean, closed, 4.0 * mcse + std::fabs(exact - closed) + 4.0 * exactSe);
    EXPECT_NEAR(mean, exact, 4.0 * mcse + 4.0 * exactSe);
    // the prior did pull: far from the estimate in its own standard errors
    EXPECT_GT(mean - std::stod(ref.at("estimate")), 2.0 * std::stod(ref.at("stderr")));
}

}  // namespace
}  // namespace tavro::testing
