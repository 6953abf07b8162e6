// The analysis of whole steps as the driver runs it: the row layout that the
// set-up chooses, the fit of each BY group with the likelihood that TIES=
// and the data form select, and the requests whose stages this version
// lacks, which end the step by name before any group is read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "support/module_fixture.h"
#include "prob/reference_table.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

class AnalysisStepTest : public ModuleTest {
protected:
    AnalysisStepTest() { host.dataSets.setDataDir(std::string(TAVRO_TEST_DATA_DIR) + "/likelihood"); }

    // The estimates of the latest ParameterEstimates table (the output
    // document holds every step of the test).
    std::vector<double> estimates() const {
        std::vector<double> b;
        const nlohmann::json document = json();
        for (const nlohmann::json& t : document["items"]) {
            if (t.value("name", "") != "ParameterEstimates") continue;
            b.clear();
            for (std::size_t r = 0; r < t["rows"].size(); ++r) b.push_back(tableCell(t, r, "Estimate").get<double>());
        }
        return b;
    }
};

// heart as (start, stop] data: with and without PROC FAST the rows are
// swept (FAST takes no entry and exit records, whose sums cannot be formed
// afresh, and so no note 862; the log says FAST has no effect) and the fit
// gives R's estimates
// (tests/reference/fit/coxph_fit.R, coxph on the same data; at GCONV=1e-16
// the fit stops at the optimum to rounding).
TEST_F(AnalysisStepTest, FastLayoutFitsTheSameModel) {
    const testing::ReferenceTable efron("heart_efron.csv", "fit");
    const auto coef = [&efron](int i) { return efron(efron.Row("coef" + std::to_string(i)), "value"); };
    const std::string model = " model (start, time)*status(0) = age year surgery transplant / gconv=1e-16 ties=";
    for (const std::string fast : {"", " fast"}) {
        SCOPED_TRACE(fast);
        ASSERT_EQ(run("proc tavro data=heart" + fast + ";" + model + "efron; run;"), 0) << callLog();
        EXPECT_EQ(callLog().find("entry and exit records"), std::string::npos) << callLog();
        EXPECT_EQ(callLog().find("The FAST option has no effect") != std::string::npos, !fast.empty()) << callLog();
        const std::vector<double> b = estimates();
        ASSERT_EQ(b.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], coef(i), 1e-8) << i;
    }
}

// DEBUG='TIMES' (in any case, among other words) ends the step with a note
// of each stage's seconds, the stages that ran named, and the whole step's;
// other DEBUG words and no DEBUG leave the log without it.
TEST_F(AnalysisStepTest, DebugTimesReportsTheStagesAtTheEndOfTheStep) {
    struct Case {
        std::string debug;
        bool report;
    };
    const Case cases[] = {{"", false}, {"syn", false}, {"syn Times", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug);
        ASSERT_EQ(run("options debug='" + c.debug + "'; proc tavro data=lung; model time*status(1) = age sex; run;"), 0)
            << callLog();
        const std::string log = callLog();
        const std::size_t note = log.find("The step's stages took");
        ASSERT_EQ(note != std::string::npos, c.report) << log;
        if (!c.report) continue;
        const std::string table = log.substr(note);
        for (const char* stage : {"statements and data read", "analysis set-up", "data pass", "summaries", "fit", "whole step"})
            EXPECT_NE(table.find(stage), std::string::npos) << stage << "\n" << table;
        EXPECT_EQ(table.find("CONTRAST"), std::string::npos) << table;
    }
}

// A request whose stage is missing ends the step at the set-up with message
// 998 naming the stage, before any table of a group is printed.
TEST_F(AnalysisStepTest, MissingStagesEndTheStepByName) {
    struct Case {
        std::string statements, stage;
    };
    const Case cases[] = {
        {"proc tavro data=lung; model time*status(1) = age; baseline out=b / strataid=on;", "STRATAID=ON of BASELINE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        run(c.statements + " run;");
        EXPECT_EQ(codes, (std::vector<int>{2000}));
        EXPECT_NE(callLog().find("The " + c.stage + " stage is not part of this version"), std::string::npos) << callLog();
        EXPECT_EQ(callLog().find("Convergence criterion"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavro::testing_support
