// The auxiliary (concordance and ROC) and cause-specific modules as a
// normal run meets them (not installed, or not allowed by the analysis),
// and what the test modules of the same names are handed.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <string>

#include "driver/post_fit_reference.h"
#include "fit/fit_steps_fixture.h"
#include "support/sibling_recording.h"
#include "support/test_paths.h"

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
        {"concordance=uno(seed=-0.5)", "The SEED= value of CONCORDANCE=UNO must be a whole number."},
        {"rocoptions(method=ipcw(seed=7.25))", "The SEED= value of ROCOPTIONS(METHOD=IPCW) must be a whole number."},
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
    // Without its module nothing is fitted: the step ends with the way to fit
    // each cause by an ordinary MODEL statement.
    EXPECT_TRUE(has(log, "ERROR: EVENTCODE(COX)= (a cause-specific analysis) is not available.")) << log;
    EXPECT_EQ(codes.back(), kExitFatalUser);
}

class InstalledSiblingsTest : public FitStepsTest {
protected:
    InstalledSiblingsTest() { host.loader.setDirectory(TAVRO_TEST_MODULE_DIR); }

    template <class Fn>
    static auto recording(const char* library, const char* symbol) {
        void* handle = ::dlopen((std::string(TAVRO_TEST_MODULE_DIR) + "/" + library).c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(handle, nullptr);
        const auto* r = reinterpret_cast<Fn>(::dlsym(handle, symbol))();
        ::dlclose(handle);
        return r;
    }
};

// The concordance-and-ROC module: its options, the statement chain, the
// model after the fit, the estimates in its data block, its line in the
// model information and its return code.
TEST_F(InstalledSiblingsTest, AuxiliaryModuleIsHandedTheFit) {
    const auto tables = runTables("proc tavro data=lung concordance; model time*status(1) = age sex / roclabel='Full'; run;");
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 4);  // the module's return code
    const auto* r = recording<tavro::testing::AuxiliaryRecordingFn>("libtilvocam.so", tavro::testing::kAuxiliaryRecordingSymbol);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->calls, (std::vector<std::string>{"5", "8", "6", "7", "0"}));
    EXPECT_EQ(r->firstStatement, "TAVRO");
    EXPECT_EQ(r->identityProcedure, "TAVRO");
    EXPECT_EQ(r->noPrint, 0);
    EXPECT_EQ(r->optionsConcordance, 1);
    EXPECT_EQ(r->optionsRocMethod, 4);
    EXPECT_EQ(r->modelLabel, "Full");
    EXPECT_EQ(r->afterFitEffects, 2);
    EXPECT_EQ(r->byVariableCount, 0);
    EXPECT_TRUE(r->contextGiven && r->inputGiven && r->levelBlockGiven);
    EXPECT_EQ(r->ties, 1);
    const Json& estimates = tables.at("ParameterEstimates");
    ASSERT_EQ(r->beta.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(r->beta[k], tableCell(estimates, k, "Estimate").get<double>());
    const Json& info = tables.at("ModelInfo");
    bool line = false;
    for (std::size_t k = 0; k < info["rows"].size(); ++k)
        line = line || (tableCell(info, k, "Description") == "Auxiliary Analysis" && tableCell(info, k, "cValue") == "Test ROC");
    EXPECT_TRUE(line) << info.dump();
}

// CONCORDANCE's SE option reaches the module under either statistic.
TEST_F(InstalledSiblingsTest, ConcordanceStandardErrorsAreHandedOver) {
    const std::vector<std::pair<std::string, std::pair<int, int>>> cases = {
        {"concordance", {1, 0}}, {"concordance=harrell(se)", {1, 1}}, {"concordance=uno(se)", {2, 1}}, {"concordance=uno", {2, 0}}};
    for (const auto& [option, expected] : cases) {
        SCOPED_TRACE(option);
        runTables("proc tavro data=lung " + option + "; model time*status(1) = age sex; run;");
        const auto* r = recording<tavro::testing::AuxiliaryRecordingFn>("libtilvocam.so", tavro::testing::kAuxiliaryRecordingSymbol);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->optionsConcordance, expected.first);
        EXPECT_EQ(r->optionsStandardErrors, expected.second);
    }
}

// The ROC submodels that the module lists are fitted on the optimizer
// module: against coxph on the submodel's covariates, the same rows.
TEST_F(InstalledSiblingsTest, RocSubmodelsAreFitted) {
    host.loader.setDirectory(TAVRO_TEST_MODULE_DIR);
    runTables("proc tavro data=lung concordance; model time*status(1) = age sex ph_ecog / ties=efron; run;");
    const auto* r = recording<tavro::testing::AuxiliaryRecordingFn>("libtilvocam.so", tavro::testing::kAuxiliaryRecordingSymbol);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->submodels.size(), 2u) << callLog();
    const char* cases[] = {"roc1", "roc2"};
    const char* pivots[] = {"100", "011"};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(cases[k]);
        const auto& m = r->submodels[k];
        EXPECT_EQ(m.failed, 0);
        EXPECT_EQ(m.empty, 0);
        EXPECT_EQ(m.columns, 3);
        EXPECT_EQ(m.pivots, pivots[k]);
        const auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6 * std::max(1.0, std::fabs(want[i]))) << i;
        };
        near(m.estimates, post_fit_reference(cases[k], "coef"));
        near(m.covariance, post_fit_reference(cases[k], "cov"));
    }
}

// EVENTCODE(COX)=: every BY group goes to the module and the procedure's
// own analysis does not run; the step's code is the largest of the groups'.
TEST_F(InstalledSiblingsTest, CauseSpecificModuleRunsEveryGroup) {
    std::ofstream(dir / "groups.csv") << "g,time,status,age\n1,5,2,50\n1,8,1,60\n1,3,2,70\n2,4,2,55\n2,9,0,65\n";
    const auto tables = runTables("proc tavro data=groups; by g; model time*status(0) = age / eventcode(cox)=2; run;");
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 4);
    EXPECT_EQ(tables.count("ParameterEstimates"), 0u);
    const auto* r =
        recording<tavro::testing::CauseSpecificRecordingFn>("libmurdasen.so", tavro::testing::kCauseSpecificRecordingSymbol);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->calls, (std::vector<std::string>{"2", "3", "3", "0"}));
    EXPECT_EQ(r->groups, 2);
    EXPECT_EQ(r->identityProcedure, "TAVRO");
    EXPECT_EQ(r->eventCode, 2.0);
    EXPECT_EQ(r->modelAlpha, 0.05);
    EXPECT_TRUE(r->inputGiven);
    EXPECT_GT(r->maxIter, 0.0);
}

}  // namespace
}  // namespace tavro::testing_support
