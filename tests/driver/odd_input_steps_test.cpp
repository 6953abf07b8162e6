// Whole steps on odd input that must not end in a quiet wrong analysis:
// every case either stops with an error that names what is wrong, or goes
// on with a warning that says what the data hold. The data are the NCCTG
// lung and the Veterans' Administration data of R's survival package.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"

namespace tavro {
namespace {

using testing_support::FitStepsTest;
using testing_support::Json;

// The reference values of one case of tests/reference/driver/odd_input.R.
std::map<std::string, double> reference(const std::string& which) {
    std::map<std::string, double> values;
    for (const auto& row : testing_support::read_reference_csv("driver", "odd_input.csv"))
        if (row.at("case") == which) values[row.at("name")] = std::stod(row.at("value"));
    return values;
}

class OddInputSteps : public FitStepsTest {
protected:
    // Runs a step that must fit, and compares the observations used, the
    // events, the log likelihood and the estimates with R's fit (the steps
    // converge with GCONV=1e-14, which puts the estimates well inside the
    // tolerances).
    void expectFit(const std::string& program, const std::string& which) {
        const auto tables = runTables(program);
        const auto want = reference(which);
        ASSERT_TRUE(tables.count("ParameterEstimates")) << callLog();
        using testing_support::number;
        EXPECT_EQ(number(tables.at("NObs"), 0, "NObsUsed"), want.at("n")) << which;
        EXPECT_EQ(number(tables.at("CensoredSummary"), 0, "Event"), want.at("events")) << which;
        testing_support::expect_relative(-0.5 * number(tables.at("FitStatistics"), 0, "WithCovariates"),
                                         want.at("loglik"), 1e-9, which + " log L");
        const Json& estimates = tables.at("ParameterEstimates");
        ASSERT_EQ(estimates["rows"].size(), 2u) << which;
        for (std::size_t j = 0; j < 2; ++j) {
            const std::string k = std::to_string(j);
            testing_support::expect_relative(number(estimates, j, "Estimate"), want.at("coef_" + k), 1e-6,
                                             which + " estimate " + k);
            testing_support::expect_relative(number(estimates, j, "StdErr"), want.at("se_" + k), 1e-6,
                                             which + " standard error " + k);
        }
    }
};

// A run error of the programming statements ends the step with return
// code 4 and an error in the log: the program fails.
TEST_F(OddInputSteps, RunErrorFailsTheProgram) {
    const int status = run(
        "proc tavro data=lung;\n"
        "   model time*status(1) = age z;\n"
        "   array a{2} a1-a2;\n"
        "   z = a{sex + 5};\n"
        "run;\n");
    EXPECT_EQ(status, 1);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 4);
    EXPECT_NE(callLog().find("ERROR: Array subscript out of range at line 4"), std::string::npos) << callLog();
}

// A retained model variable starts every run from its kept value: with
// `retain z 1; z = 1 - z;` it alternates 0, 1, 0, ... over the rows in
// time-descending order.
TEST_F(OddInputSteps, RetainedModelVariableKeepsItsValue) {
    expectFit(
        "proc tavro data=lung;\n"
        "   model time*status(1) = age z / gconv=1e-14;\n"
        "   retain z 1;\n"
        "   z = 1 - z;\n"
        "run;\n",
        "retain");
}

}  // namespace
}  // namespace tavro
