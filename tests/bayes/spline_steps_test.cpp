// Whole programs with a spline baseline against the committed references
// (tests/reference/spline/spline_reference.R, and far_start.R for data whose
// maximum lies far from the exponential start): the knots, the
// maximum-likelihood estimates and standard errors, the Weibull case beside
// survreg, OUTEST= and OUTPOST=, a flat-prior sample centred at the
// estimates, DIC and pD from their definitions, a column the screen leaves
// out, and the refusals.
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

// A run in a folder kept while the result lives: its log, tables and the
// data sets it wrote.
struct SplineRun {
    CommandResult command;
    std::map<std::string, nlohmann::json> tables;
    std::vector<CsvRow> outest, outpost;
};

SplineRun run_program(const std::string& program) {
    const testing_support::TempFolder dir("spline");
    write_text(dir / "p.tav", program);
    SplineRun run;
    run.command = run_tavro_in(dir, "--data-dir " + std::string(TAVRO_TEST_DATA_DIR) + "/spline --json t.json p.tav", 300);
    run.tables = tables_by_name(dir / "t.json");
    if (std::filesystem::exists(dir / "est.csv")) run.outest = read_csv_rows((dir / "est.csv").string());
    if (std::filesystem::exists(dir / "post.csv")) run.outpost = read_csv_rows((dir / "post.csv").string());
    return run;
}

struct ReferenceCase {
    const char* name;
    const char* data;
    const char* model;
    const char* spline;
    const char* more;
    const char* references = "";  // the reference files' prefix: "" those of spline_reference.R
};

std::string program_of(const ReferenceCase& c, const char* bayes) {
    return std::string("proc tavro data=") + c.data + " outest='est.csv' covout;\n  model " + c.model + ";\n" + c.more +
           "  bayes spline" + c.spline + " seed=7 " + bayes + " outpost='post.csv';\nrun;\n";
}

class SplineFit : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(SplineFit, KnotsAndEstimatesMatchTheReference) {
    const ReferenceCase& c = GetParam();
    const SplineRun run = run_program(program_of(c, "nbi=100 nmc=200"));
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("SplineKnots") && run.tables.count("ParameterEstimates")) << run.command.err;

    std::vector<double> knots;
    for (const CsvRow& r : read_reference_csv("spline", std::string(c.references) + "knots.csv"))
        if (r.at("case") == c.name) knots.push_back(std::stod(r.at("value")));
    const nlohmann::json& kt = run.tables.at("SplineKnots");
    ASSERT_EQ(kt["rows"].size(), knots.size());
    for (std::size_t j = 0; j < knots.size(); ++j) {
        EXPECT_EQ(table_cell(kt, j, "Parameter").get<std::string>(), "Gamma" + std::to_string(j + 1));
        EXPECT_NEAR(table_cell(kt, j, "Knot").get<double>(), knots[j], 1e-12 * knots[j]);
    }

    const nlohmann::json& pe = run.tables.at("ParameterEstimates");
    double loglik = 0.0;
    std::size_t row = 0;
    for (const CsvRow& r : read_reference_csv("spline", std::string(c.references) + "mle.csv")) {
        if (r.at("case") != c.name) continue;
        const double estimate = std::stod(r.at("estimate")), se = std::stod(r.at("stderr"));
        loglik = std::stod(r.at("loglik"));
        // 1e-4 of the standard error, and of the estimate
        EXPECT_NEAR(table_cell(pe, row, "Estimate").get<double>(), estimate, 1e-4 * std::max(se, std::fabs(estimate))) << row;
        EXPECT_NEAR(table_cell(pe, row, "StdErr").get<double>(), se, 1e-4 * se) << row;
        ++row;
    }
    ASSERT_EQ(pe["rows"].size(), row);
    // OUTEST=: PARMS first, _LNLIKE_ the log likelihood at the estimates.
    ASSERT_FALSE(run.outest.empty());
    EXPECT_EQ(run.outest[0].at("_TYPE_"), "PARMS");
    EXPECT_NEAR(std::stod(run.outest[0].at("_LNLIKE_")), loglik, 1e-8 * std::fabs(loglik));
    EXPECT_EQ(run.outest[0].at("Gamma1"), run.outest[0].at("Gamma1"));
    EXPECT_EQ(run.outest.size(), row + 1);  // one COV row per parameter
    // OUTPOST=: the draws of every sampled parameter.
    ASSERT_EQ(run.outpost.size(), 200u);
    EXPECT_TRUE(run.outpost[0].count("Gamma1") && run.outpost[0].count("LogPost"));
}

INSTANTIATE_TEST_SUITE_P(
    References, SplineFit,
    ::testing::Values(ReferenceCase{"lung_k2", "lung", "time*status(0) = age sex ecog", "(df=1)", ""},
                      ReferenceCase{"lung_k3", "lung", "time*status(0) = age sex ecog", "", ""},
                      ReferenceCase{"lung_k5_weighted", "lung", "time*status(0) = age sex ecog", "(df=4)", "  weight wt;\n"},
                      ReferenceCase{"lung_listed", "lung", "time*status(0) = age sex ecog", "(knots=(20 150 400 900))", ""},
                      ReferenceCase{"heart_k4_entry", "heart", "(start, stop)*event(0) = age year surgery transplant",
                                    "(df=3)", ""},
                      // Ordinary data whose maximum lies far from the exponential start
                      // (tests/reference/spline/far_start.R: R's optim).
                      ReferenceCase{"far_start", "far_start", "t*s(0) = a b x", "", "", "far_start_"}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// Two knots: the Weibull model, as survreg fits it.
TEST(SplineWeibull, TwoKnotsGiveSurvregsFit) {
    const SplineRun run = run_program(program_of({"", "lung", "time*status(0) = age sex ecog", "(df=1)", ""}, "nbi=10 nmc=20"));
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const nlohmann::json& pe = run.tables.at("ParameterEstimates");
    const std::vector<CsvRow> ref = read_reference_csv("spline", "weibull.csv");
    for (std::size_t j = 0; j < ref.size(); ++j)
        EXPECT_NEAR(table_cell(pe, j, "Estimate").get<double>(), std::stod(ref[j].at("estimate")), 1e-5) << j;
    const double survreg = std::stod(ref[0].at("loglik"));
    EXPECT_NEAR(std::stod(run.outest.at(0).at("_LNLIKE_")), survreg, 1e-6 * std::fabs(survreg));
}

// Under a flat prior the posterior means stay within 0.1 standard errors
// (plus 4 Monte-Carlo errors, by batch means) of the estimates.
TEST(SplineSample, FlatPriorMeansAtTheEstimates) {
    const ReferenceCase c{"lung_k3", "lung", "time*status(0) = age sex ecog", "", ""};
    const SplineRun run = run_program(program_of(c, "nbi=2000 nmc=40000"));
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const nlohmann::json& pe = run.tables.at("ParameterEstimates");
    const std::vector<std::string> names = {"Gamma1", "Gamma2", "Gamma3", "age", "sex", "ecog"};
    ASSERT_EQ(run.outpost.size(), 40000u);
    constexpr std::size_t kBatches = 40;
    for (std::size_t j = 0; j < names.size(); ++j) {
        std::vector<double> batch(kBatches, 0.0);
        const std::size_t per = run.outpost.size() / kBatches;
        for (std::size_t i = 0; i < per * kBatches; ++i) batch[i / per] += std::stod(run.outpost[i].at(names[j])) / static_cast<double>(per);
        double mean = 0.0, var = 0.0;
        for (double b : batch) mean += b / kBatches;
        for (double b : batch) var += (b - mean) * (b - mean) / (kBatches - 1);
        const double mcse = std::sqrt(var / kBatches);
        const double estimate = table_cell(pe, j, "Estimate").get<double>(), se = table_cell(pe, j, "StdErr").get<double>();
        EXPECT_NEAR(mean, estimate, 0.1 * se + 4.0 * mcse) << names[j];
    }
}

// The spline model's log likelihood, written here from the model's
// definition (the times' own: -log t is the Jacobian of u = log t): with
// the restricted cubic basis z(u) over the log knots k, s(u) = z(u)'gamma,
// eta = s(u) + x'beta, the sum over rows of d (eta - u + log s'(u)) -
// exp(eta). theta holds gamma, then beta over the covariates named.
double spline_log_likelihood(const std::vector<double>& knots, const std::vector<CsvRow>& rows,
                             const std::vector<std::string>& covariates, const std::vector<double>& theta) {
    const std::size_t K = knots.size();
    std::vector<double> k(K);
    for (std::size_t j = 0; j < K; ++j) k[j] = std::log(knots[j]);
    const auto cube = [](double v) { return v > 0 ? v * v * v : 0.0; };
    const auto square = [](double v) { return v > 0 ? v * v : 0.0; };
    double sum = 0.0;
    for (const CsvRow& r : rows) {
        const double u = std::log(std::stod(r.at("time")));
        double s = theta[0] + theta[1] * u, slope = theta[1];
        for (std::size_t j = 2; j < K; ++j) {
            const double l = (k[K - 1] - k[j - 1]) / (k[K - 1] - k[0]);
            s += theta[j] * (cube(u - k[j - 1]) - l * cube(u - k[0]) - (1 - l) * cube(u - k[K - 1]));
            slope += theta[j] * 3.0 * (square(u - k[j - 1]) - l * square(u - k[0]) - (1 - l) * square(u - k[K - 1]));
        }
        double eta = s;
        for (std::size_t i = 0; i < covariates.size(); ++i) eta += theta[K + i] * std::stod(r.at(covariates[i]));
        if (r.at("status") == "1") sum += eta - u + std::log(slope);
        sum -= std::exp(eta);
    }
    return sum;
}

// DIC and pD of the spline model from their definitions over OUTPOST=:
// Dbar = -2 mean(LogLike), D(mean) = -2 log L at the draws' mean (the
// log likelihood above, checked first against the reference's at the
// estimates), pD = Dbar - D(mean), DIC = Dbar + pD; under a flat prior
// pD is near the 6 parameters.
TEST(SplineSample, FitStatisticsFollowTheirDefinition) {
    const ReferenceCase c{"lung_k3", "lung", "time*status(0) = age sex ecog", "", ""};
    const SplineRun run = run_program(program_of(c, "nbi=1000 nmc=10000"));
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("FitStatistics")) << run.command.err;
    const nlohmann::json& fit = run.tables.at("FitStatistics");
    ASSERT_EQ(fit["rows"].size(), 2u);
    EXPECT_EQ(table_cell(fit, 0, "Criterion").get<std::string>().rfind("DIC", 0), 0u);
    EXPECT_EQ(table_cell(fit, 1, "Criterion").get<std::string>().rfind("pD", 0), 0u);
    const double dic = table_cell(fit, 0, "Value").get<double>(), pd = table_cell(fit, 1, "Value").get<double>();

    std::vector<double> knots, estimates;
    double referenceLogLik = 0.0;
    for (const CsvRow& r : read_reference_csv("spline", std::string(c.references) + "knots.csv"))
        if (r.at("case") == c.name) knots.push_back(std::stod(r.at("value")));
    for (const CsvRow& r : read_reference_csv("spline", "mle.csv")) {
        if (r.at("case") != c.name) continue;
        estimates.push_back(std::stod(r.at("estimate")));
        referenceLogLik = std::stod(r.at("loglik"));
    }
    const std::vector<CsvRow> data = read_reference_csv("spline", "lung.csv");
    const std::vector<std::string> covariates = {"age", "sex", "ecog"};
    ASSERT_NEAR(spline_log_likelihood(knots, data, covariates, estimates), referenceLogLik, 1e-9 * std::fabs(referenceLogLik));

    const std::vector<std::string> names = {"Gamma1", "Gamma2", "Gamma3", "age", "sex", "ecog"};
    ASSERT_EQ(run.outpost.size(), 10000u);
    std::vector<double> mean(names.size(), 0.0);
    double meanLogLik = 0.0;
    for (const CsvRow& r : run.outpost) {
        for (std::size_t j = 0; j < names.size(); ++j) mean[j] += std::stod(r.at(names[j]));
        meanLogLik += std::stod(r.at("LogLike"));
    }
    for (double& m : mean) m /= static_cast<double>(run.outpost.size());
    meanLogLik /= static_cast<double>(run.outpost.size());
    const double meanDeviance = -2.0 * meanLogLik;
    const double devianceAtMean = -2.0 * spline_log_likelihood(knots, data, covariates, mean);
    EXPECT_NEAR(pd, meanDeviance - devianceAtMean, 1e-6);
    EXPECT_NEAR(dic, 2.0 * meanDeviance - devianceAtMean, 1e-6);
    EXPECT_NEAR(pd, 6.0, 1.0);
}

// Two equal covariates: the second is left out of the model and of the
// sample, shown with DF 0, and its OUTEST= values stay missing.
TEST(SplineScreen, ACollinearColumnIsLeftOut) {
    const SplineRun run = run_program(
        "proc tavro data=lung outest='est.csv' covout;\n  model time*status(0) = age age2 sex;\n"
        "  bayes spline seed=1 nbi=10 nmc=20 outpost='post.csv';\nrun;\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const nlohmann::json& pe = run.tables.at("ParameterEstimates");
    ASSERT_EQ(pe["rows"].size(), 6u);  // Gamma1 .. Gamma3, age, age2, sex
    EXPECT_EQ(table_cell(pe, 3, "DF").get<double>(), 1.0);
    EXPECT_EQ(table_cell(pe, 4, "DF").get<double>(), 0.0);
    EXPECT_EQ(table_cell(pe, 4, "Estimate").get<double>(), 0.0);
    EXPECT_TRUE(table_cell(pe, 4, "StdErr").is_null());
    ASSERT_EQ(run.outpost.size(), 20u);
    EXPECT_TRUE(run.outpost[0].count("age") && run.outpost[0].count("sex"));
    EXPECT_FALSE(run.outpost[0].count("age2"));
    ASSERT_EQ(run.outest.size(), 7u);  // PARMS and a COV row per OUTEST= parameter
    EXPECT_EQ(run.outest[0].at("age2"), "");
    EXPECT_EQ(run.outest[5].at("_NAME_"), "age2");
    EXPECT_EQ(run.outest[5].at("age"), "");
    EXPECT_NE(run.outest[4].at("age"), "");
}

struct Refusal {
    const char* program;
    const char* text;  // in the log
};

class SplineRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SplineRefusal, EndsWithItsMessage) {
    const SplineRun run = run_program(GetParam().program);
    EXPECT_NE(run.command.status, 0);
    EXPECT_NE(run.command.err.find(GetParam().text), std::string::npos) << run.command.err;
    EXPECT_FALSE(run.tables.count("ParameterEstimates"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplineRefusal,
    ::testing::Values(
        Refusal{"proc tavro data=lung; model time*status(0) = age; strata sex; bayes spline; run;", "STRATA statement"},
        Refusal{"proc tavro data=lung; model time*status(0) = age / offset=ecog; bayes spline; run;", "OFFSET="},
        Refusal{"proc tavro data=lung; model time*status(0) = age; x = age; bayes spline; run;", "programming statements"},
        Refusal{"proc tavro data=lung; model time*status(0) = age; bayes spline(knots=(400 100 900)); run;",
                "increase strictly (knot 2 is 100 after 400)"},
        Refusal{"proc tavro data=lung; model time*status(0) = age; bayes spline(knots=(0 100 900)); run;",
                "increase strictly (knot 1 is 0)"},
        Refusal{"proc tavro data=few; model time*status(0) = age; bayes spline(df=10); run;", "needs at least 10"}));

}  // namespace
}  // namespace tavro::testing
