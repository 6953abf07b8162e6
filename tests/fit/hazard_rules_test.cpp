// Which effects of a whole step get hazard ratios in the estimates table:
// a continuous variable nested in a CLASS variable, X(A), and a MULTIMEMBER
// effect alone get exp(estimate) on each row with Wald limits exp(b -+ z
// se); the same effects lose them when one of their variables (or the
// constructed effect) is also part of another effect of the model, and the
// log then says why. Closed forms: the table's own estimates and standard
// errors, z = 1.959963984540054 for 95% limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/step_tables.h"

namespace tavro {
namespace {

constexpr double kZ = 1.959963984540054;

struct HazardCase {
    const char* name;
    const char* statements;          // between PROC and RUN
    std::vector<bool> hazardRatios;  // per row of the estimates table
};

const HazardCase kCases[] = {
    {"nested", "class celltype;\n   model time*status(0) = karno(celltype) age / risklimits;", {true, true, true, true, true}},
    {"multimember", "class celltype;\n   effect m = mm(celltype);\n   model time*status(0) = m age / risklimits;",
     {true, true, true, false, true}},  // the fourth column of m is aliased (DF 0)
    {"nested_and_main", "class celltype;\n   model time*status(0) = karno(celltype) karno / risklimits;",
     {false, false, false, false, false}},
    {"multimember_crossed", "class celltype;\n   effect m = mm(celltype);\n   model time*status(0) = m m*age / risklimits;",
     {false, false, false, false, false, false, false, false}},
};

class HazardRuleStep : public ::testing::TestWithParam<HazardCase> {};

TEST_P(HazardRuleStep, RatiosWhereTheModelGivesThemAMeaning) {
    const HazardCase& c = GetParam();
    const std::string program = std::string("proc tavro data=glm_veteran;\n   ") + c.statements + "\nrun;\n";
    const testing::StepRun run = testing::run_step_tables(std::string("hazard_") + c.name, program, "fit");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("ParameterEstimates")) << run.command.err;
    const auto& pe = run.tables.at("ParameterEstimates");
    ASSERT_EQ(pe["rows"].size(), c.hazardRatios.size());
    bool anyMissing = false;
    for (std::size_t r = 0; r < c.hazardRatios.size(); ++r) {
        SCOPED_TRACE(r);
        const auto hr = testing::table_cell(pe, r, "HazardRatio");
        const bool estimated = testing::table_cell(pe, r, "DF").get<double>() == 1.0;
        if (!c.hazardRatios[r]) {
            EXPECT_TRUE(hr.is_null());
            anyMissing = anyMissing || estimated;
            continue;
        }
        const double b = testing::table_cell(pe, r, "Estimate").get<double>();
        const double se = testing::table_cell(pe, r, "StdErr").get<double>();
        ASSERT_TRUE(hr.is_number());
        EXPECT_DOUBLE_EQ(hr.get<double>(), std::exp(b));
        EXPECT_NEAR(testing::table_cell(pe, r, "HRLowerCL").get<double>(), std::exp(b - kZ * se), 1e-12 * std::exp(b));
        EXPECT_NEAR(testing::table_cell(pe, r, "HRUpperCL").get<double>(), std::exp(b + kZ * se), 1e-12 * std::exp(b));
    }
    EXPECT_EQ(run.command.err.find("Hazard ratios are not shown") != std::string::npos, anyMissing) << run.command.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, HazardRuleStep, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HazardCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro
