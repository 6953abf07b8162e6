// The piecewise baseline with the BAYES statement's data sets: INITIAL=
// starts (the baseline values named Lambda1 .. or Alpha1 .. ahead of the
// coefficients) shown in the InitialValues table, and a COEFFPRIOR= data
// set equal to NORMAL(VAR=) sampling the same draws.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/step_tables.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

struct RequestRun {
    CommandResult command;
    std::map<std::string, nlohmann::json> tables;
    std::string posterior;  // the OUTPOST= file's text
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
    if (std::ifstream in(dir / "t.json"); in) {
        const nlohmann::json document = nlohmann::json::parse(in);
        for (const nlohmann::json& item : document["items"])
            if (item.contains("name")) run.tables[item["name"].get<std::string>()] = item;
    }
    if (std::filesystem::exists(dir / "post.csv")) run.posterior = slurp(dir / "post.csv");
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

}  // namespace
}  // namespace tavro::testing
