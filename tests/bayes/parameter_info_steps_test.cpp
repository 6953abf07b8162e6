// The ParmInfo table of a Bayesian analysis: each parameter's effect and
// the levels of the effect's CLASS variables and the columns of its
// constructed effects; none with neither.
#include <gtest/gtest.h>

#include <string>

#include "support/step_tables.h"

namespace tavro::testing {
namespace {

// A short Bayesian step of veteran with the statements given (and the
// BAYES statement's further options).
StepRun bayes_step(const std::string& name, const std::string& statements, const std::string& options = "") {
    const std::string program = "proc tavro data=veteran;\n" + statements + "  bayes seed=2 nbi=10 nmc=20 " + options + ";\nrun;\n";
    const StepRun run = run_step_tables(name, program, "bayes");
    EXPECT_EQ(run.command.status, 0) << run.command.err;
    return run;
}

// The position of the first item of that name in the run's output.
std::size_t item_position(const StepRun& run, const std::string& name) {
    for (std::size_t i = 0; i < run.items.size(); ++i)
        if (run.items[i].value("name", std::string()) == name) return i;
    return run.items.size();
}

// The Cox model and the spline baseline alike: the spline baseline's
// coefficients come after its knots and before its estimates.
TEST(BayesParmInfo, MapsEachParameterToItsEffectAndLevels) {
    for (const std::string options : {"", "spline"}) {
        SCOPED_TRACE(options);
        const StepRun run = bayes_step("parminfo", "  class trt;\n  model time*status(0) = karno trt karno*trt;\n", options);
        ASSERT_TRUE(run.tables.count("ParmInfo"));
        const nlohmann::json& t = run.tables.at("ParmInfo");
        ASSERT_EQ(t["rows"].size(), 3u);
        const std::string expected[3][3] = {{"karno", "karno", ""}, {"trt1", "trt", "1"}, {"trt1karno", "karno*trt", "1"}};
        for (std::size_t r = 0; r < 3; ++r) {
            EXPECT_EQ(table_cell(t, r, "Parameter").get<std::string>(), expected[r][0]) << r;
            EXPECT_EQ(table_cell(t, r, "Effect").get<std::string>(), expected[r][1]) << r;
            EXPECT_EQ(table_cell(t, r, "trt").get<std::string>(), expected[r][2]) << r;
        }
        if (!options.empty()) {
            EXPECT_LT(item_position(run, "SplineKnots"), item_position(run, "ParmInfo"));
            EXPECT_LT(item_position(run, "ParmInfo"), item_position(run, "ParameterEstimates"));
        }
        const StepRun plain = bayes_step("parminfo_none", "  model time*status(0) = karno trt;\n", options);
        EXPECT_FALSE(plain.tables.count("ParmInfo"));
    }
}

// A constructed effect gets a column before the CLASS variables: its basis
// number for the spline's parameters, alone or crossed with a CLASS level.
TEST(BayesParmInfo, ShowsTheColumnsOfConstructedEffects) {
    const StepRun run = bayes_step("parminfo_spline",
                                   "  class trt;\n  effect s = spline(karno / knotmethod=list(40 60));\n"
                                   "  model time*status(0) = trt s s*trt;\n");
    ASSERT_TRUE(run.tables.count("ParmInfo"));
    const nlohmann::json& t = run.tables.at("ParmInfo");
    ASSERT_EQ(t["rows"].size(), 13u);  // trt1, six basis columns, six crossed with trt
    const std::string expected[4][4] = {
        {"trt1", "trt", "", "1"}, {"s1", "s", "1", ""}, {"s6", "s", "6", ""}, {"s2trt1", "s*trt", "2", "1"}};
    const std::size_t rows[4] = {0, 1, 6, 8};
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(table_cell(t, rows[r], "Parameter").get<std::string>(), expected[r][0]) << r;
        EXPECT_EQ(table_cell(t, rows[r], "Effect").get<std::string>(), expected[r][1]) << r;
        EXPECT_EQ(table_cell(t, rows[r], "s").get<std::string>(), expected[r][2]) << r;
        EXPECT_EQ(table_cell(t, rows[r], "trt").get<std::string>(), expected[r][3]) << r;
    }
}

}  // namespace
}  // namespace tavro::testing
