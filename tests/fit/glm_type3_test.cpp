// Whole steps with CLASS effects in the less-than-full-rank (GLM) coding:
// the estimates of the estimable parameters, the aliased ones with DF 0,
// and the Type 3 Wald tests, against R's coxph on the indicator columns and
// car::Anova(type = 3) under contr.sum (tests/reference/fit/glm_type3.R).
//
// The steps converge with GCONV=1e-16: g' H^-1 g / |log L| below 1e-16
// puts the estimates within about 1e-8 of the optimum in the metric of the
// information, far inside the 1e-6 relative tolerance of the chi-squares;
// R stops at a relative change of the log likelihood of 1e-14, one Newton
// step past which its estimates are exact to rounding. A p-value moves by
// about chi/2 times the relative error of its chi-square (up to 2e-5 here),
// hence 1e-4.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/step_tables.h"

namespace tavro {
namespace {

using Json = nlohmann::json;

std::map<std::string, std::string> reference(const std::string& file) { return testing_support::read_name_values("fit", file); }

// The tables of one step by name.
std::map<std::string, Json> run_step(const std::string& name, const std::string& program) {
    testing::StepRun r = testing::run_step_tables("glm_" + name, program, "fit");
    EXPECT_EQ(r.command.status, 0) << r.command.err;
    return r.tables;
}

Json cell(const Json& table, std::size_t row, const std::string& column) { return testing::table_cell(table, row, column); }

struct GlmCase {
    const char* name;
    const char* data;
    const char* classes;
    const char* effects;
    const char* ties;
    const char* reference;
    const char* censored = "0";  // lung codes death 2 and censoring 1
};

const GlmCase kCases[] = {
    {"veteran_breslow", "glm_veteran", "celltype trt", "celltype trt celltype*trt karno", "breslow",
     "glm_veteran_breslow.csv"},
    {"veteran_efron", "glm_veteran", "celltype trt", "celltype trt celltype*trt karno", "efron", "glm_veteran_efron.csv"},
    {"slopes", "glm_veteran", "celltype", "celltype karno celltype*karno age", "efron", "glm_slopes_efron.csv"},
    {"lung", "glm_lung", "sex ph_ecog", "sex ph_ecog sex*ph_ecog age", "breslow", "glm_lung_breslow.csv", "1"},
    {"colon", "glm_colon", "rx sex", "rx sex rx*sex age", "efron", "glm_colon_efron.csv"},
};

class GlmType3Step : public ::testing::TestWithParam<GlmCase> {};

TEST_P(GlmType3Step, EstimatesAndType3TestsMatchR) {
    const GlmCase& c = GetParam();
    const std::string program = std::string("proc tavro data=") + c.data + ";\n   class " + c.classes +
                                " / param=glm;\n   model time*status(" + c.censored + ") = " + c.effects + " / ties=" + c.ties +
                                " gconv=1e-16;\nrun;\n";
    const auto tables = run_step(c.name, program);
    const auto ref = reference(c.reference);
    ASSERT_TRUE(tables.count("ParameterEstimates")) << program;
    ASSERT_TRUE(tables.count("ModelANOVA")) << program;

    const Json& pe = tables.at("ParameterEstimates");
    std::size_t p = 0;
    while (ref.count("coef" + std::to_string(p))) ++p;
    ASSERT_EQ(pe["rows"].size(), p);
    for (std::size_t j = 0; j < p; ++j) {
        const std::string coef = ref.at("coef" + std::to_string(j));
        const Json df = cell(pe, j, "DF");
        if (coef == "NA") {
            EXPECT_EQ(df.get<double>(), 0.0) << "column " << j;
            continue;
        }
        ASSERT_TRUE(df.is_number() && df.get<double>() == 1.0) << "column " << j;
        const double b = std::stod(coef), se = std::stod(ref.at("se" + std::to_string(j)));
        EXPECT_NEAR(cell(pe, j, "Estimate").get<double>(), b, 1e-6 * std::fabs(b)) << "column " << j;
        EXPECT_NEAR(cell(pe, j, "StdErr").get<double>(), se, 1e-6 * se) << "column " << j;
    }

    const Json& t3 = tables.at("ModelANOVA");
    std::size_t effects = 0;
    while (ref.count("df_" + std::to_string(effects + 1))) ++effects;
    ASSERT_EQ(t3["rows"].size(), effects);
    for (std::size_t e = 0; e < effects; ++e) {
        const std::string k = std::to_string(e + 1);
        EXPECT_EQ(cell(t3, e, "DF").get<double>(), std::stod(ref.at("df_" + k))) << "effect " << k;
        const double chi = std::stod(ref.at("chisq_" + k));
        EXPECT_NEAR(cell(t3, e, "WaldChiSq").get<double>(), chi, 1e-6 * chi) << "effect " << k;
        const double pv = std::stod(ref.at("p_" + k));
        EXPECT_NEAR(cell(t3, e, "ProbChiSq").get<double>(), pv, 1e-4 * pv) << "effect " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GlmType3Step, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GlmCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro
