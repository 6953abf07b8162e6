// The ROC submodels' tables, through the test module of the concordance and
// ROC analyses (tests/support/sibling_test_modules.cpp), which lists the
// model's first effect and its second and third as two submodels: against
// coxph on the submodel's own columns (tests/reference/inference/
// roc_submodels.R). The full model karno celltype trt*celltype on veteran
// makes the second submodel a CLASS effect with its interaction with a
// continuous variable, so that its effect tests are joint tests.
//
// Tolerances: the submodel is refitted on the optimizer module to a
// relative gradient of 1e-12, which leaves estimates, standard errors and
// chi-squares within some 1e-8 of R's (tightened fits); compared at 1e-6
// relative. The profile limits converge to PLCONV=1e-4: 1e-4 on the log
// scale, as in the hazard-ratio tests.
#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "inference/hazard_ratio_reference.h"
#include "support/reference_csv.h"
#include "support/sibling_recording.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

std::map<std::string, double> reference(const std::string& name) {
    static const auto rows = read_reference_csv("inference", "roc_submodels.csv");
    return case_reference(rows, name);
}

class RocSubmodelStepsTest : public FitStepsTest {
protected:
    RocSubmodelStepsTest() { host.loader.setDirectory(TAVRO_TEST_MODULE_DIR); }

    // The tables of the run by output group ("" for those outside the ROC
    // groups), in order.
    std::map<std::string, std::vector<Json>> runGroups(const std::string& program) {
        std::map<std::string, std::vector<Json>> groups;
        for (const Json& item : runItems(program, run_status_any)) {
            if (item["kind"] != "table") continue;
            std::string group;
            for (const Json& name : item.value("groupPath", Json::array()))
                if (name.get<std::string>().rfind("ROC", 0) == 0) group = name.get<std::string>();
            groups[group].push_back(item);
        }
        return groups;
    }

    static const tavro::testing::AuxiliaryRecording* recording() {
        void* handle = ::dlopen((std::string(TAVRO_TEST_MODULE_DIR) + "/libtilvocam.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(handle, nullptr);
        const auto* r = reinterpret_cast<tavro::testing::AuxiliaryRecordingFn>(::dlsym(handle, tavro::testing::kAuxiliaryRecordingSymbol))();
        ::dlclose(handle);
        return r;
    }
};

std::vector<std::string> table_names(const std::vector<Json>& tables) {
    std::vector<std::string> n;
    for (const Json& t : tables) n.push_back(t["name"].get<std::string>());
    return n;
}

const Json& table(const std::vector<Json>& tables, const std::string& name) {
    for (const Json& t : tables)
        if (t.value("name", std::string()) == name) return t;
    ADD_FAILURE() << "no table " << name;
    static const Json none;
    return none;
}

// Each submodel's group: its tables in order, its fit statistics, global
// tests and estimates against coxph on its own columns, the joint tests of
// the second, and profile limits of the submodel's own (not the full
// model's) under RISKLIMITS=PL. The joint tests' note goes to the log once.
TEST_F(RocSubmodelStepsTest, TablesOfEachSubmodel) {
    auto groups = runGroups(
        "proc tavro data=veteran concordance; class celltype; "
        "model time*status(0) = karno celltype trt*celltype / risklimits=pl; run;");
    ASSERT_EQ(groups.count("ROC1"), 1u) << callLog();
    ASSERT_EQ(groups.count("ROC2"), 1u) << callLog();
    const std::vector<Json>& full = groups[""];
    const double fullKarnoLower = number(table(full, "ParameterEstimates"), 0, "HRLowerPLCL");
    const double nullM2ll = number(table(full, "FitStatistics"), 0, "WithoutCovariates");
    struct Case {
        const char* group;
        const char* reference;
        std::vector<std::string> tables;
        std::int32_t r;
    };
    const Case cases[] = {
        {"ROC1", "karno", {"ConvergenceStatus", "FitStatistics", "GlobalTests", "ParameterEstimates"}, 1},
        {"ROC2", "cell", {"ConvergenceStatus", "FitStatistics", "GlobalTests", "ModelANOVA", "ParameterEstimates"}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const std::vector<Json>& g = groups[c.group];
        const auto ref = reference(c.reference);
        EXPECT_EQ(table_names(g), c.tables);
        EXPECT_NE(text(table(g, "ConvergenceStatus"), 0, "Reason").find("satisfied"), std::string::npos);
        const Json& fit = table(g, "FitStatistics");
        const char* statistics[] = {"m2ll", "aic", "sbc"};
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(number(fit, k, "WithoutCovariates"), nullM2ll);
            expect_relative(number(fit, k, "WithCovariates"), ref.at(statistics[k]), 1e-9, statistics[k]);
        }
        const Json& tests = table(g, "GlobalTests");
        const char* global[] = {"lr", "score", "wald"};
        for (std::size_t k = 0; k < 3; ++k) {
            expect_relative(number(tests, k, "ChiSq"), ref.at(global[k]), 1e-6, global[k]);
            EXPECT_EQ(number(tests, k, "DF"), c.r);
        }
        const Json& estimates = table(g, "ParameterEstimates");
        ASSERT_EQ(estimates["rows"].size(), static_cast<std::size_t>(c.r));
        for (std::int32_t j = 0; j < c.r; ++j) {
            const std::string n = std::to_string(j + 1);
            expect_relative(number(estimates, j, "Estimate"), ref.at("b" + n), 1e-6, "estimate " + n);
            expect_relative(number(estimates, j, "StdErr"), ref.at("se" + n), 1e-6, "standard error " + n);
        }
    }
    const auto karno = reference("karno");
    const Json& estimates = table(groups["ROC1"], "ParameterEstimates");
    EXPECT_NEAR(std::log(number(estimates, 0, "HRLowerPLCL")), std::log(karno.at("pl1")), 1e-4);
    EXPECT_NEAR(std::log(number(estimates, 0, "HRUpperPLCL")), std::log(karno.at("pu1")), 1e-4);
    // The full model's limit lies beyond the tolerance: a copy of it fails.
    EXPECT_GT(std::fabs(std::log(fullKarnoLower) - std::log(karno.at("pl1"))), 2e-4);
    const auto cell = reference("cell");
    const Json& joint = table(groups["ROC2"], "ModelANOVA");
    EXPECT_EQ(joint["template"], "Stat.Tavro.JointWald");
    const char* effects[] = {"celltype", "trt*celltype"};
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(text(joint, k, "Effect"), effects[k]);
        EXPECT_EQ(number(joint, k, "DF"), 3.0);
        expect_relative(number(joint, k, "WaldChiSq"), cell.at(std::string("w_") + effects[k]), 1e-6, effects[k]);
    }
    const std::string log = callLog();
    const std::string note = "Effects that cross a CLASS variable are tested jointly";
    const auto first = log.find(note);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(note, first + 1), std::string::npos) << log;
}

// NOPRINT: the submodels are fitted and handed over, and nothing of them is
// printed.
TEST_F(RocSubmodelStepsTest, NoPrintStillFits) {
    auto groups = runGroups("proc tavro data=veteran concordance noprint; model time*status(0) = karno trt diagtime; run;");
    EXPECT_EQ(groups.count("ROC1") + groups.count("ROC2"), 0u);
    const auto* r = recording();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->submodels.size(), 2u);
    for (const auto& m : r->submodels) {
        EXPECT_EQ(m.failed, 0);
        EXPECT_EQ(m.columns, 3);
    }
}

}  // namespace
}  // namespace tavro::testing_support
