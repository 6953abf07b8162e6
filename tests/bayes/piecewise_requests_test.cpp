// The piecewise baseline with the BAYES statement's data sets: INITIAL=
// starts (the baseline values named Lambda1 .. or Alpha1 .. ahead of the
// coefficients) shown in the InitialValues table, a COEFFPRIOR= data set
// equal to NORMAL(VAR=) sampling the same draws, and the log hazards'
// prior from PRIOR=NORMAL(INPUT=): at every draw, LogLike - LogPost is the
// prior's term, against the multivariate normal of
// tests/reference/bayes/log_hazard_prior_data.R and the independent
// normals' closed form.
#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/step_tables.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

struct RequestRun {
    CommandResult command;
    std::map<std::string, nlohmann::json> tables;
    std::string posterior;  // the OUTPOST= file's text
    std::vector<testing_support::CsvRow> draws;
};

// Runs `model time*status(0) = karno` on veteran with the BAYES options
// given, in a folder holding veteran.csv and the data sets files (name,
// text).
RequestRun run_piecewise(const std::string& name, const std::string& bayes, const std::map<std::string, std::string>& files = {}) {
    const testing_support::TempFolder dir(name);
    write_text(dir / "veteran.csv", slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / "veteran.csv"));
    for (const auto& [file, text] : files) write_text(dir / (file + ".csv"), text);
    write_text(dir / "p.tav", "proc tavro data=veteran;\n  model time*status(0) = karno;\n  bayes seed=5 " + bayes +
                                  " outpost='post.csv';\nrun;\n");
    RequestRun run;
    run.command = run_tavro_in(dir, "--json t.json p.tav", 300);
    run.tables = tables_by_name(dir / "t.json");
    if (std::filesystem::exists(dir / "post.csv")) {
        run.posterior = slurp(dir / "post.csv");
        run.draws = testing_support::read_csv_rows((dir / "post.csv").string());
    }
    return run;
}

struct StartCase {
    const char* name;
    const char* bayes;    // the baseline and sampler
    const char* initial;  // the INITIAL= data set
    std::vector<const char*> columns;
    std::vector<double> start;
};

class PiecewiseInitial : public ::testing::TestWithParam<StartCase> {};

// The chain starts where INITIAL= says: the InitialValues row holds the
// baseline values and the coefficient in the vector's order, whatever the
// data set's column order.
TEST_P(PiecewiseInitial, StartShowsInTheInitialValuesTable) {
    const StartCase& c = GetParam();
    const RequestRun run = run_piecewise(c.name, std::string(c.bayes) + " initial=init nbi=20 nmc=50", {{"init", c.initial}});
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const nlohmann::json& table = run.tables.at("InitialValues");
    ASSERT_EQ(table["rows"].size(), 1u);
    for (std::size_t k = 0; k < c.columns.size(); ++k)
        EXPECT_EQ(table_cell(table, 0, c.columns[k]).get<double>(), c.start[k]) << c.columns[k];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PiecewiseInitial,
    ::testing::Values(
        StartCase{"hazard_gibbs", "piecewise=hazard(interval=(100 400) prior=gamma(shape=1 iscale=1))",
                  "karno,Lambda3,Lambda1,Lambda2\n-0.03,0.05,0.07,0.06\n",
                  {"Lambda1", "Lambda2", "Lambda3", "karno"},
                  {0.07, 0.06, 0.05, -0.03}},
        StartCase{"loghazard_rwm", "piecewise=loghazard(interval=(100 400)) sampling=rwm",
                  "Alpha1,Alpha2,Alpha3,karno\n-2.5,-2.75,-3,-0.035\n",
                  {"Alpha1", "Alpha2", "Alpha3", "karno"},
                  {-2.5, -2.75, -3, -0.035}}),
    [](const auto& info) { return std::string(info.param.name); });

// The Gelman-Rubin chains' generated starts of a random walk on the hazard
// scale lie within the hazards it proposes: each hazard is spread on the
// log scale (chain 2 at -3, chain 3 at +3 standard errors of the log
// hazard, symmetric about the estimate there, as karno's are about its
// estimate), so that no chain starts below 0, where it would never move;
// with 12 chains (spreads drawn within 8) every start is at least the
// least hazard proposed.
TEST(PiecewiseGelmanStarts, HazardsSpreadOnTheLogScale) {
    for (const int chains : {3, 12}) {
        SCOPED_TRACE(chains);
        const RequestRun run = run_piecewise("gelman_starts", "piecewise=hazard(n=3) sampling=rwm nbi=20 nmc=50 diagnostics=gelman(nchain=" +
                                                                  std::to_string(chains) + ")");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        const nlohmann::json& table = run.tables.at("InitialValues");
        ASSERT_EQ(table["rows"].size(), static_cast<std::size_t>(chains));
        for (std::size_t k = 0; k < table["rows"].size(); ++k)
            for (const char* name : {"Lambda1", "Lambda2", "Lambda3"}) EXPECT_GE(table_cell(table, k, name).get<double>(), 1e-10) << k;
        if (chains != 3) continue;
        const auto at = [&](std::size_t k, const char* name) { return table_cell(table, k, name).get<double>(); };
        for (const char* name : {"Lambda1", "Lambda2", "Lambda3"}) {
            const double down = std::log(at(1, name) / at(0, name)), up = std::log(at(2, name) / at(0, name));
            EXPECT_LT(down, 0.0) << name;
            EXPECT_NEAR(down, -up, 1e-9 * up) << name;
        }
        EXPECT_NEAR(at(1, "karno") - at(0, "karno"), at(0, "karno") - at(2, "karno"), 1e-12);
    }
}

// A baseline value the data set lacks is named; the step ends before any
// draw.
TEST(PiecewiseInitialRefusal, MissingBaselineVariableIsNamed) {
    const RequestRun run = run_piecewise("initial_lacks", "piecewise=loghazard(interval=(100 400)) initial=init nbi=20 nmc=50",
                                         {{"init", "Alpha1,Alpha3,karno\n-2.5,-3,-0.035\n"}});
    EXPECT_NE(run.command.err.find("The variable Alpha2 is not in the INITIAL="), std::string::npos) << run.command.err;
    EXPECT_TRUE(run.posterior.empty());
}

// A VAR row of 4 for the coefficient is NORMAL(VAR=4) (precision 0.25
// either way): the same draws to the last digit, on both scales.
TEST(PiecewiseCoeffPriorData, VarRowSamplesAsVarOption) {
    for (const char* baseline : {"piecewise=hazard(interval=(100 400) prior=gamma(shape=1 iscale=1))",
                                  "piecewise=loghazard(interval=(100 400) prior=normal(var=100)) sampling=rwm"}) {
        SCOPED_TRACE(baseline);
        const std::string common = std::string(baseline) + " nbi=100 nmc=500";
        const RequestRun option = run_piecewise("pw_var", common + " coeffprior=normal(var=4)");
        const RequestRun data = run_piecewise("pw_data", common + " coeffprior=normal(input=d)", {{"d", "_TYPE_,karno\nVAR,4\n"}});
        ASSERT_EQ(option.command.status, 0) << option.command.err;
        ASSERT_EQ(data.command.status, 0) << data.command.err;
        ASSERT_FALSE(option.posterior.empty());
        EXPECT_EQ(option.posterior, data.posterior);
        const nlohmann::json& prior = data.tables.at("CoeffPrior");
        ASSERT_EQ(prior["rows"].size(), 1u);
        EXPECT_EQ(table_cell(prior, 0, "Precision").get<double>(), 0.25);
    }
}

// The hazards' gamma prior from a SHAPE/ISCALE data set: rows equal to the
// SHAPE= and ISCALE= options sample the same draws; rows of their own
// reach each interval by its variable's name, whatever the columns' and
// rows' order; a missing interval variable is named and ends the step.
TEST(PiecewiseHazardPriorData, ShapeAndIscaleRows) {
    const std::string common = " nbi=100 nmc=500";
    const RequestRun option = run_piecewise("pw_gamma", "piecewise=hazard(interval=(100 400) prior=gamma(shape=1.5 iscale=20))" + common);
    const RequestRun data = run_piecewise("pw_gamma_data", "piecewise=hazard(interval=(100 400) prior=gamma(input=hp))" + common,
                                          {{"hp", "_TYPE_,Lambda1,Lambda2,Lambda3\nSHAPE,1.5,1.5,1.5\nISCALE,20,20,20\n"}});
    ASSERT_EQ(option.command.status, 0) << option.command.err;
    ASSERT_EQ(data.command.status, 0) << data.command.err;
    ASSERT_FALSE(option.posterior.empty());
    EXPECT_EQ(option.posterior, data.posterior);

    for (const char* prior : {"gamma", "argamma"}) {
        SCOPED_TRACE(prior);
        const RequestRun own = run_piecewise("pw_gamma_own", std::string("piecewise=hazard(interval=(100 400) prior=") + prior +
                                                                 "(input=hp)) nbi=10 nmc=50",
                                             {{"hp", "_TYPE_,Lambda3,Lambda1,Lambda2\nISCALE,30,10,20\nSHAPE,3,1,2\n"}});
        ASSERT_EQ(own.command.status, 0) << own.command.err;
        const nlohmann::json& table = own.tables.at("HazardPrior");
        ASSERT_EQ(table["rows"].size(), 3u);
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(table_cell(table, j, "Shape").get<double>(), static_cast<double>(j + 1));
    }

    const RequestRun lacks = run_piecewise("pw_gamma_lacks", "piecewise=hazard(interval=(100 400) prior=gamma(input=hp))" + common,
                                           {{"hp", "_TYPE_,Lambda1,Lambda3\nSHAPE,1,3\nISCALE,10,30\n"}});
    EXPECT_NE(lacks.command.status, 0);
    EXPECT_NE(lacks.command.err.find("The variable Lambda2 is not in the prior data set"), std::string::npos) << lacks.command.err;
    EXPECT_TRUE(lacks.posterior.empty());
}

// The multivariate normal prior of the log hazards: COV rows by _NAME_ (in
// no particular order, one triangle given twice) and a MEAN row. The table
// shows the means and the matrix; under either sampler the term at every
// draw is 1/2 (alpha - m)' S^-1 (alpha - m), S^-1 from R, whose form the
// reference's mvtnorm log densities confirm at three points.
TEST(PiecewiseLogHazardPriorData, MultivariateNormalTermAtEveryDraw) {
    const auto ref = testing_support::case_values(testing_support::read_reference_csv("bayes", "log_hazard_prior_data.csv"), "mvn");
    const auto precision = [&](int i, int j) { return ref.at("precision" + std::to_string(i) + "_" + std::to_string(j)); };
    const auto term = [&](const double* alpha) {
        double t = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                t += 0.5 * (alpha[i] - ref.at("mean" + std::to_string(i))) * precision(i, j) * (alpha[j] - ref.at("mean" + std::to_string(j)));
        return t;
    };
    for (int k = 0; k < 3; ++k) {
        double point[3];
        for (int i = 0; i < 3; ++i) point[i] = ref.at("point" + std::to_string(k) + "_" + std::to_string(i));
        EXPECT_NEAR(term(point), ref.at("term" + std::to_string(k)), 1e-12);
    }
    const std::string prior = "_TYPE_,_NAME_,Alpha1,Alpha2,Alpha3\nMEAN,,-2.7,-2.8,-3\nCOV,Alpha2,0.1,0.8,-0.1\n"
                              "cov,alpha1,0.5,0.1,0.05\nCOV,Alpha3,0.05,-0.1,0.6\n";
    for (const char* sampler : {"", " sampling=rwm"}) {
        SCOPED_TRACE(sampler);
        const RequestRun run = run_piecewise("loghaz_mvn", std::string("piecewise=loghazard(interval=(100 400) prior=normal(input=h))") +
                                                               sampler + " nbi=50 nmc=200",
                                             {{"h", prior}});
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        const nlohmann::json& table = run.tables.at("HazardPrior");
        ASSERT_EQ(table["rows"].size(), 3u);
        EXPECT_EQ(table_cell(table, 0, "Mean").get<double>(), -2.7);
        EXPECT_EQ(table_cell(table, 1, "Alpha1").get<double>(), 0.1);
        EXPECT_EQ(table_cell(table, 2, "Alpha2").get<double>(), -0.1);
        EXPECT_EQ(table_cell(table, 2, "Alpha3").get<double>(), 0.6);
        ASSERT_EQ(run.draws.size(), 200u);
        for (const testing_support::CsvRow& r : run.draws) {
            const double alpha[3] = {std::stod(r.at("Alpha1")), std::stod(r.at("Alpha2")), std::stod(r.at("Alpha3"))};
            EXPECT_NEAR(std::stod(r.at("LogLike")) - std::stod(r.at("LogPost")), term(alpha), 1e-9);
        }
    }
}

// VAR and MEAN rows are independent normals: the table's precisions are
// the variances' reciprocals and the term at every draw is
// sum (alpha_j - m_j)^2 / (2 v_j); a data set without a value row, or
// without an interval's variable, is refused by name.
TEST(PiecewiseLogHazardPriorData, IndependentNormalsAndRefusals) {
    const double v[3] = {0.25, 0.5, 2.0}, m[3] = {-2.5, -3.0, -3.5};
    const RequestRun run = run_piecewise("loghaz_var", "piecewise=loghazard(interval=(100 400) prior=normal(input=h)) nbi=50 nmc=200",
                                         {{"h", "_TYPE_,Alpha3,Alpha1,Alpha2\nVAR,2,0.25,0.5\nMEAN,-3.5,-2.5,-3\n"}});
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const nlohmann::json& table = run.tables.at("HazardPrior");
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(table_cell(table, j, "Mean").get<double>(), m[j]);
        EXPECT_EQ(table_cell(table, j, "Precision").get<double>(), 1.0 / v[j]);
    }
    ASSERT_FALSE(run.draws.empty());
    for (const testing_support::CsvRow& r : run.draws) {
        double t = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double d = std::stod(r.at("Alpha" + std::to_string(j + 1))) - m[j];
            t += d * d / (2.0 * v[j]);
        }
        EXPECT_NEAR(std::stod(r.at("LogLike")) - std::stod(r.at("LogPost")), t, 1e-9);
    }
    struct Refusal {
        const char* data;
        const char* message;
    };
    for (const Refusal& c : {Refusal{"_TYPE_,Alpha1,Alpha2,Alpha3\nMEAN,0,0,0\n", "has no PRECISION, VAR or COV observation"},
                             Refusal{"_TYPE_,Alpha1,Alpha3\nVAR,1,1\n", "The variable Alpha2 is not in the prior data set"},
                             Refusal{"_TYPE_,_NAME_,Alpha1,Alpha2,Alpha3\nCOV,Alpha1,1,2,0\nCOV,Alpha2,2,1,0\nCOV,Alpha3,0,0,1\n",
                                     "is not positive definite"}}) {
        SCOPED_TRACE(c.data);
        const RequestRun bad = run_piecewise("loghaz_bad", "piecewise=loghazard(interval=(100 400) prior=normal(input=h)) nbi=50 nmc=200",
                                             {{"h", c.data}});
        EXPECT_NE(bad.command.err.find(c.message), std::string::npos) << bad.command.err;
        EXPECT_TRUE(bad.draws.empty());
    }
}

}  // namespace
}  // namespace tavro::testing
