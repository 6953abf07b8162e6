// The auxiliary (concordance and ROC) and cause-specific modules as a
// normal run meets them: not installed, or not allowed by the analysis.
#include <gtest/gtest.h>

#include <string>

#include "fit/fit_steps_fixture.h"

namespace tavro::testing_support {
namespace {

class SiblingModulesTest : public FitStepsTest {
protected:
    SiblingModulesTest() { host.loader.setDirectory(dataDir()); }  // a folder without modules
};

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// What the log says, and whether the step still fits, for the requests of
// the auxiliary analyses.
TEST_F(SiblingModulesTest, AuxiliaryRequests) {
    struct Case {
        const char* program;
        const char* says;
        bool loads;  // the module was looked for
    };
    const Case cases[] = {
        {"proc tavro data=lung concordance; model time*status(1) = age sex; run;",
         "WARNING: The CONCORDANCE analysis is not done: the module of the concordance and ROC analyses (tilvocam) is not "
         "installed.",
         true},
        {"proc tavro data=lung rocoptions(method=km); model time*status(1) = age sex; run;",
         "The ROCOPTIONS analysis is not done", true},
        {"proc tavro data=lung concordance; strata sex; model time*status(1) = age; run;",
         "NOTE: Concordance and ROC analyses are not available with a STRATA statement; they are not done.", false},
        {"proc tavro data=lung concordance covs; model time*status(1) = age sex; run;",
         "Concordance and ROC analyses are not available with the COVS option of the PROC TAVRO statement", false},
        {"proc tavro data=lung concordance; model time*status(1) = age sex / selection=score; run;",
         "not available with the SELECTION=SCORE option of the MODEL statement", false},
        {"proc tavro data=lung; model time*status(1) = age sex; roc 'age' age; run;",
         "WARNING: The ROC statement is not run: only PROC CONCORDANCE, ROCOPTIONS or PLOTS=ROC ask for the ROC "
         "analyses.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const auto tables = runTables(c.program);
        const std::string log = callLog();
        EXPECT_TRUE(has(log, c.says)) << log;
        EXPECT_EQ(has(log, "Failed to load tilvocam bridge."), c.loads) << log;
        EXPECT_TRUE(tables.count("ParameterEstimates") == 1 || tables.count("BestSubsets") == 1) << log;
    }
}

// SEED= values the analyses cannot take end the step (3000).
TEST_F(SiblingModulesTest, AuxiliaryValueChecks) {
    struct Case {
        const char* options;
        const char* says;
    };
    const Case cases[] = {
        {"rocoptions(method=ipcw(seed=-1))", "The SEED= value of ROCOPTIONS(METHOD=IPCW) must not be negative."},
        {"rocoptions(method=ipcw(seed=2147483399))", "The SEED= value of ROCOPTIONS(METHOD=IPCW) must be below 2147483399."},
        {"concordance=uno(seed=-2)", "The SEED= value of CONCORDANCE=UNO must not be negative."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        run(std::string("proc tavro data=lung ") + c.options + "; model time*status(1) = age; run;");
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], 3000);
        EXPECT_TRUE(has(callLog(), c.says)) << callLog();
    }
}

// EVENTCODE(COX)=: an analysis the cause-specific module does not allow
// ends the step; without the module the log says that nothing was done.
TEST_F(SiblingModulesTest, CauseSpecific) {
    run("proc tavro data=lung; weight age; model time*status(0) = sex / eventcode(cox)=2; run;");
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 3000);
    EXPECT_TRUE(has(callLog(), "ERROR: The cause-specific analysis (EVENTCODE(COX)=) cannot be used with a WEIGHT statement."))
        << callLog();

    run("proc tavro data=lung; strata sex; model time*status(0) = age / eventcode(cox)=2; run;");
    EXPECT_TRUE(has(callLog(), "cannot be used with a STRATA statement.")) << callLog();

    run("proc tavro data=lung; model time*status(0) = age sex / eventcode(cox)=2; run;");
    const std::string log = callLog();
    EXPECT_TRUE(has(log, "Failed to load murdasen bridge.")) << log;
    EXPECT_TRUE(has(log, "WARNING: The cause-specific analysis (EVENTCODE(COX)=) is not done: its module (murdasen) is not installed."))
        << log;
    EXPECT_FALSE(has(log, "ERROR")) << log;
}

}  // namespace
}  // namespace tavro::testing_support
