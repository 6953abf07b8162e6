// The post-fit hand-over through the test post-fit module, which records
// what it is handed: every field against R's coxph on the same rows
// (tests/reference/driver/post_fit_handover.R). The arrays carry the
// constant at position 0, then the handed model's columns.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "driver/post_fit_reference.h"
#include "fit/fit_steps_fixture.h"
#include "support/post_fit_recording.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

using tavro::testing::PostFitRecording;

void expect_close(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << what << " [" << i << "]";
}

class PostFitHandOverTest : public FitStepsTest {
protected:
    PostFitHandOverTest() { host.loader.setDirectory(TAVRO_TEST_MODULE_DIR); }

    // The module as this process loaded it; null before the first load.
    static void* module() {
        return ::dlopen((std::string(TAVRO_TEST_MODULE_DIR) + "/libzepkovan.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    }
    static const PostFitRecording& recording() {
        void* handle = module();
        EXPECT_NE(handle, nullptr);
        static const PostFitRecording empty;
        if (handle == nullptr) return empty;
        const auto* r = reinterpret_cast<tavro::testing::RecordingFn>(::dlsym(handle, tavro::testing::kRecordingSymbol))();
        ::dlclose(handle);
        return *r;
    }
    // Whether the module asks for the fit statistics from its next load on.
    static void wantStatistics(bool on) {
        void* handle = ::dlopen((std::string(TAVRO_TEST_MODULE_DIR) + "/libzepkovan.so").c_str(), RTLD_NOW);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        reinterpret_cast<tavro::testing::ConfigureFn>(::dlsym(handle, tavro::testing::kConfigureSymbol))(on);
        ::dlclose(handle);
    }
};

// Identity matrix of order q, by columns.
std::vector<double> identity(int q) {
    std::vector<double> h(static_cast<std::size_t>(q * q), 0.0);
    for (int i = 0; i < q; ++i) h[static_cast<std::size_t>(i * q + i)] = 1.0;
    return h;
}

TEST_F(PostFitHandOverTest, PlainFitEveryField) {
    wantStatistics(true);
    const auto tables = runTables("proc tavro data=lung; model time*status(1) = age sex ph_ecog / ties=efron gconv=1e-16; "
                                  "estimate 'age' age 1; lsmeans; run;");
    EXPECT_EQ(tables.count("ParameterEstimates"), 1u) << callLog();
    const PostFitRecording& r = recording();
    EXPECT_EQ(r.loads, 1);
    EXPECT_EQ(r.setUpText, "PROC TAVRO");
    EXPECT_EQ(r.identityArea, "Stat");
    EXPECT_EQ(r.identityProcedure, "Tavro");
    EXPECT_TRUE(r.levelBlockGiven);
    EXPECT_EQ(r.loaded, 1);
    EXPECT_EQ(r.noPrint, 0);

    // One group: reset, model, Hermite matrix, cross-products, the two
    // vectors of means, coefficients, covariance, statistics, run, done.
    const std::vector<std::string> calls = {"1", "8", "10", "2:9", "5:7", "5:14", "5:15", "5:3", "5:6", "9", "4", "3:4", "0"};
    EXPECT_EQ(r.calls, calls);
    ASSERT_EQ(r.models.size(), 1u);
    EXPECT_EQ(r.models[0].effectCount, 3);
    EXPECT_EQ(r.models[0].columnCount, 3);
    EXPECT_EQ(r.models[0].firstColumns, (std::vector<int>{0, 1, 2}));

    ASSERT_EQ(r.coefficients.size(), 1u);
    expect_close(r.coefficients[0], post_fit_reference("plain", "coef"), 1e-6, "coefficients");
    ASSERT_EQ(r.covariances.size(), 1u);
    expect_close(r.covariances[0].packed, post_fit_reference("plain", "cov"), 1e-6, "covariance");
    EXPECT_TRUE(r.covariances[0].kind.empty());
    ASSERT_EQ(r.crossProducts.size(), 1u);
    expect_close(r.crossProducts[0], post_fit_reference("plain", "xpx"), 1e-12, "cross-products");
    ASSERT_EQ(r.hermite.size(), 1u);
    expect_close(r.hermite[0], identity(4), 0.0, "Hermite matrix");
    ASSERT_EQ(r.inputs.size(), 1u);
    expect_close(r.inputs[0], post_fit_reference("plain", "means"), 1e-12, "input means");
    expect_close(r.weightedInputs[0], post_fit_reference("plain", "means"), 1e-12, "weighted input means");
    EXPECT_TRUE(r.effectMeans.empty());
    EXPECT_EQ(r.flags & kPostFitEstimatesHanded, kPostFitEstimatesHanded);

    ASSERT_EQ(r.statistics.size(), 1u);
    const PostFitFitStatistics& s = r.statistics[0];
    const std::vector<double> want = post_fit_reference("plain", "stats");
    EXPECT_EQ(s.observationsUsed, want[0]);
    EXPECT_EQ(s.observationsRead, 228.0);
    EXPECT_NEAR(s.logLik, want[1], 1e-6);
    EXPECT_NEAR(s.aic, want[2], 1e-6);
    EXPECT_NEAR(s.sbc, want[3], 1e-6);
    wantStatistics(false);
}

// COVS with COVM: two passes, the model-based covariance first, each with
// its covariance-type texts; COVS alone: one pass with the robust one.
TEST_F(PostFitHandOverTest, BothCovariancesInTwoPasses) {
    runTables("proc tavro data=lung covs covm; model time*status(1) = age sex ph_ecog / ties=efron gconv=1e-16; "
              "estimate 'sex' sex 1; run;");
    const PostFitRecording& r = recording();
    const std::vector<std::string> calls = {"1", "8", "14", "10", "2:9", "5:7", "5:14", "5:15", "5:3",
                                            "5:6", "4", "6:6", "5:6", "4", "3:4", "0"};
    EXPECT_EQ(r.calls, calls);
    ASSERT_EQ(r.covariances.size(), 2u);
    expect_close(r.covariances[0].packed, post_fit_reference("plain", "cov"), 1e-6, "model-based");
    EXPECT_EQ(r.covariances[0].kind, "Model-Based");
    EXPECT_EQ(r.covariances[0].description, "Model-Based Covariance");
    expect_close(r.covariances[1].packed, post_fit_reference("plain", "robust"), 1e-6, "robust");
    EXPECT_EQ(r.covariances[1].kind, "Sandwich");
    EXPECT_EQ(r.covariances[1].description, "Robust Sandwich Covariance");

    runTables("proc tavro data=lung covs; model time*status(1) = age sex ph_ecog / ties=efron gconv=1e-16; store out=x; run;");
    const PostFitRecording& alone = recording();
    ASSERT_EQ(alone.covariances.size(), 1u);
    expect_close(alone.covariances[0].packed, post_fit_reference("plain", "robust"), 1e-6, "robust alone");
    EXPECT_TRUE(alone.covariances[0].kind.empty());
}

// FORWARD selection that keeps two of five effects: the module sees those
// two, their columns renumbered, and the arrays of those columns alone;
// the fitted model is back in place afterwards (the OUTPUT-free step ends
// cleanly and a second group would find it).
TEST_F(PostFitHandOverTest, SelectionHandsTheKeptEffects) {
    const auto tables = runTables("proc tavro data=lung; model time*status(1) = age sex ph_ecog ph_karno wt_loss "
                                  "/ selection=forward slentry=0.01 ties=efron gconv=1e-16; lsmeans; run;");
    const PostFitRecording& r = recording();
    ASSERT_EQ(r.models.size(), 1u) << callLog();
    EXPECT_EQ(r.models[0].effectCount, 2);
    EXPECT_EQ(r.models[0].columnCount, 2);
    EXPECT_EQ(r.models[0].effectNames, (std::vector<std::string>{"sex", "ph_ecog"}));
    EXPECT_EQ(r.models[0].firstColumns, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.models[0].columnNames, (std::vector<std::string>{"sex", "ph_ecog"}));
    expect_close(r.coefficients[0], post_fit_reference("forward", "coef"), 1e-5, "coefficients");
    expect_close(r.covariances[0].packed, post_fit_reference("forward", "cov"), 1e-5, "covariance");
    expect_close(r.crossProducts[0], post_fit_reference("forward", "xpx"), 1e-12, "cross-products");
    expect_close(r.hermite[0], identity(3), 0.0, "Hermite matrix");
}

// BY groups with a selection method: at the set-up the module is given the
// model (slot 10) and the selection (slot 16), then every group is reset
// (slot 8) and handed its own kept effects; the step's model is back in
// place for the next group.
TEST_F(PostFitHandOverTest, ByGroupsWithSelection) {
    std::ifstream in(dir / "lung.csv");
    std::ofstream out(dir / "lung2.csv");
    std::string line;
    std::getline(in, line);
    out << "g," << line << "\n";
    for (int row = 0; std::getline(in, line); ++row) out << (row < 114 ? 1 : 2) << "," << line << "\n";
    out.close();
    wantStatistics(true);
    runTables("proc tavro data=lung2; by g; model time*status(1) = age sex ph_ecog ph_karno "
              "/ selection=stepwise slentry=0.2 slstay=0.2; lsmeans; run;");
    wantStatistics(false);
    const PostFitRecording& r = recording();
    ASSERT_GE(r.calls.size(), 3u) << callLog();
    EXPECT_EQ(std::vector<std::string>(r.calls.begin(), r.calls.begin() + 3), (std::vector<std::string>{"1", "10", "16"}));
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "8"), 2);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "3:4"), 2);
    EXPECT_EQ(r.selectionSteps, 1);
    // The set-up's model and one per group, each with the group's kept
    // effects numbered from column 0.
    ASSERT_EQ(r.models.size(), 3u);
    EXPECT_EQ(r.models[0].effectCount, 4);
    for (std::size_t g = 1; g < 3; ++g) {
        const auto& m = r.models[g];
        EXPECT_LE(m.effectCount, 4);
        int column = 0;
        for (int e = 0; e < m.effectCount; ++e) {
            EXPECT_EQ(m.firstColumns[static_cast<std::size_t>(e)], column);
            column += m.columnCounts[static_cast<std::size_t>(e)];
        }
        EXPECT_EQ(m.columnCount, column);
        EXPECT_EQ(r.coefficients[g - 1].size(), static_cast<std::size_t>(column + 1));
    }
}

// GLM coding: the last level of celltype is aliased with the constant and
// the other levels; the Hermite matrix holds its coefficients in its row,
// its coefficient and covariance are 0, and the effect means lead with 1.
TEST_F(PostFitHandOverTest, GlmCodingAliasedLevel) {
    runTables("proc tavro data=veteran; class celltype / param=glm; model time*status(0) = celltype karno / gconv=1e-16; "
              "lsmeans celltype; run;");
    const PostFitRecording& r = recording();
    ASSERT_EQ(r.hermite.size(), 1u) << callLog();
    const int q = 6;
    std::vector<double> h = identity(q);
    // Column 4 (squamous) = constant - adeno - large - smallcell: row 4 of
    // H (stored by columns: element (4, j) at j * q + 4).
    h[4 * q + 4] = 0.0;
    for (int j = 0; j < 4; ++j) h[static_cast<std::size_t>(j * q + 4)] = j == 0 ? 1.0 : -1.0;
    expect_close(r.hermite[0], h, 1e-9, "Hermite matrix");
    expect_close(r.coefficients[0], post_fit_reference("glm", "coef"), 1e-6, "coefficients");
    expect_close(r.covariances[0].packed, post_fit_reference("glm", "cov"), 1e-6, "covariance");
    ASSERT_EQ(r.effectMeans.size(), 1u);
    ASSERT_EQ(r.effectMeans[0].size(), 3u);
    EXPECT_EQ(r.effectMeans[0][0], 1.0);
    // celltype: the level shares add to 1; karno: its mean.
    EXPECT_NEAR(r.effectMeans[0][1], 1.0, 1e-12);
    EXPECT_NEAR(r.effectMeans[0][2], 58.56934306569343, 1e-9);
}

// The module is dropped when no model is fitted: message 715 for every
// post-fit statement but CODE, nothing loaded.
TEST_F(PostFitHandOverTest, NoModelDropsTheModule) {
    const int loadsBefore = module() != nullptr ? recording().loads : 0;
    runTables("proc tavro data=lung; model time*status(1) = age sex / selection=score; "
              "lsmeans; lsmestimate sex 1; store out=s; code file='x'; run;");
    const std::string log = callLog();
    for (const char* name : {"LSMEANS", "LSMESTIMATE", "STORE"})
        EXPECT_NE(log.find(std::string("The ") + name + " statement is ignored: no model is fitted"), std::string::npos)
            << name << "\n" << log;
    EXPECT_EQ(log.find("CODE statement"), std::string::npos);
    if (module() != nullptr) {
        EXPECT_EQ(recording().loads, loadsBefore);
    }
}

// A normal run: the module is not installed. One warning per post-fit
// statement, and the rest of the step's output.
TEST_F(PostFitHandOverTest, ModuleNotInstalled) {
    host.loader.setDirectory(dataDir());
    const auto tables = runTables("proc tavro data=lung; model time*status(1) = age sex; estimate 'a' age 1; "
                                  "lsmeans; code file='x'; run;");
    const std::string log = callLog();
    EXPECT_EQ(tables.count("ParameterEstimates"), 1u) << log;
    EXPECT_NE(log.find("Failed to load zepkovan bridge."), std::string::npos) << log;
    for (const char* name : {"ESTIMATE", "LSMEANS", "CODE"})
        EXPECT_NE(log.find(std::string("WARNING: The ") + name + " statement is not run: the post-fit module (zepkovan) is not installed."),
                  std::string::npos)
            << name << "\n" << log;
}

}  // namespace
}  // namespace tavro::testing_support
