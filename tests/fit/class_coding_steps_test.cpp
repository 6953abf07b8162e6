// Whole steps on veteran whose results depend on the CLASS coding, against
// R (tests/reference/fit/coding_tests.R, coxph with Efron ties):
// - the tests of the model effects when the cell type is crossed with, or
//   nested in, the treatment: under reference coding joint tests of each
//   effect's own columns (table JointWald, its title line over the table
//   and the log note once), under the GLM coding Type 3 tests of car::Anova
//   (table Type3Analysis, neither title nor note);
// - under EFFECT coding, the hazard ratio of a level against the last level,
//   exp(b_j + sum b) with Wald limits from the variance of that sum;
// - under EFFECT coding crossed with a continuous variable, the last level's
//   columns carry minus the variable, not minus one: the fit equals coxph
//   on model.matrix's contr.sum columns.
//
// Tolerances: GCONV=1e-16 leaves the estimates within about 1e-8 standard
// errors of R's, which converges to rounding: estimates within 1e-6
// standard errors, standard errors, chi-squares and hazard ratios to 1e-6
// relative; a p-value moves by chi/2 times the relative error of its
// chi-square (chi up to 35): 1e-5 relative.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "support/reference_csv.h"
#include "support/step_tables.h"

namespace tavro {
namespace {

using Reference = std::map<std::string, double>;

// The reference values of one case of coding_tests.csv.
Reference reference(const std::string& name) {
    static const auto rows = testing_support::read_reference_csv("fit", "coding_tests.csv");
    Reference r;
    for (const auto& row : rows)
        if (row.at("case") == name) r[row.at("name")] = std::stod(row.at("value"));
    EXPECT_FALSE(r.empty()) << name;
    return r;
}

testing::StepRun run_veteran(const std::string& name, const std::string& classes, const std::string& model,
                             const std::string& options = "") {
    const std::string program = "proc tavro data=glm_veteran;\n   class " + classes + ";\n   model time*status(0) = " +
                                model + " / ties=efron gconv=1e-16" + options + ";\nrun;\n";
    return testing::run_step_tables("coding_" + name, program, "fit");
}

double number(const nlohmann::json& table, std::size_t row, const std::string& column) {
    return testing::table_cell(table, row, column).get<double>();
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

struct EffectTestsCase {
    const char* name;  // also the reference case
    const char* classes;
    const char* model;
    bool joint;
};

const EffectTestsCase kEffectTestsCases[] = {
    {"ref_crossed", "celltype trt", "celltype trt celltype*trt karno", true},
    {"ref_nested", "celltype trt", "trt celltype(trt) karno", true},
    {"glm_crossed", "celltype trt / param=glm", "celltype trt celltype*trt karno", false},
    {"glm_nested", "celltype trt / param=glm", "trt celltype(trt) karno", false},
};

class EffectTestsByCoding : public ::testing::TestWithParam<EffectTestsCase> {};

TEST_P(EffectTestsByCoding, JointUnderReferenceCodingType3UnderGlm) {
    const EffectTestsCase& c = GetParam();
    const testing::StepRun run = run_veteran(c.name, c.classes, c.model);
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("ModelANOVA")) << run.command.err;
    const auto& t = run.tables.at("ModelANOVA");
    EXPECT_EQ(t["template"], c.joint ? "Stat.Tavro.JointWald" : "Stat.Tavro.Type3Analysis");
    // The title line over the joint tests (listing) and the note (log).
    EXPECT_EQ(occurrences(run.command.out, "tested jointly"), c.joint ? 1u : 0u) << run.command.out;
    EXPECT_EQ(occurrences(run.command.err, "tested jointly"), c.joint ? 1u : 0u) << run.command.err;

    const Reference r = reference(c.name);
    std::size_t effects = 0;
    while (r.count("df_" + std::to_string(effects + 1))) ++effects;
    ASSERT_EQ(t["rows"].size(), effects);
    for (std::size_t e = 0; e < effects; ++e) {
        const std::string k = std::to_string(e + 1);
        EXPECT_EQ(number(t, e, "DF"), r.at("df_" + k)) << k;
        const double chi = r.at("chisq_" + k), p = r.at("p_" + k);
        EXPECT_NEAR(number(t, e, "WaldChiSq"), chi, 1e-6 * chi) << k;
        EXPECT_NEAR(number(t, e, "ProbChiSq"), p, 1e-5 * p) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Veteran, EffectTestsByCoding, ::testing::ValuesIn(kEffectTestsCases),
                         [](const ::testing::TestParamInfo<EffectTestsCase>& info) { return std::string(info.param.name); });

// The estimates and standard errors of rows 0 .. count-1 of the table.
void expect_estimates(const nlohmann::json& pe, const Reference& r, std::size_t count) {
    ASSERT_EQ(pe["rows"].size(), count);
    for (std::size_t j = 0; j < count; ++j) {
        const std::string k = std::to_string(j);
        const double se = r.at("se_" + k);
        EXPECT_NEAR(number(pe, j, "Estimate"), r.at("coef_" + k), 1e-6 * se) << j;
        EXPECT_NEAR(number(pe, j, "StdErr"), se, 1e-6 * se) << j;
    }
}

// EFFECT coding: the hazard ratio of adeno, large and smallcell against
// squamous (coded -1 in every column) and its limits.
TEST(EffectCodingSteps, HazardRatiosOfEachLevelAgainstTheLastLevel) {
    const testing::StepRun run = run_veteran("effect_ratios", "celltype / param=effect", "celltype karno", " risklimits");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("ParameterEstimates")) << run.command.err;
    const auto& pe = run.tables.at("ParameterEstimates");
    const Reference r = reference("effect_ratios");
    expect_estimates(pe, r, 4);
    for (std::size_t j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        const std::string k = std::to_string(j);
        for (const auto& [column, name] : {std::pair{"HazardRatio", "hr_"}, {"HRLowerCL", "lcl_"}, {"HRUpperCL", "ucl_"}}) {
            const double want = r.at(name + k);
            EXPECT_NEAR(number(pe, j, column), want, 1e-6 * want) << column;
        }
    }
    EXPECT_NEAR(number(pe, 3, "HazardRatio"), std::exp(r.at("coef_3")), 1e-6);
}

// EFFECT coding crossed with the Karnofsky score: the columns of
// karno*celltype are karno times the coded columns, -karno on squamous rows.
TEST(EffectCodingSteps, ACodedLevelTimesAContinuousVariableCarriesMinusTheVariable) {
    const testing::StepRun run =
        run_veteran("effect_slopes", "celltype / param=effect", "celltype karno celltype*karno");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("ParameterEstimates")) << run.command.err;
    const Reference r = reference("effect_slopes");
    expect_estimates(run.tables.at("ParameterEstimates"), r, 7);
    EXPECT_NEAR(number(run.tables.at("FitStatistics"), 0, "WithCovariates"), -2.0 * r.at("loglik"), 1e-8);
}

// GLM coding: each level's parameter is its log hazard ratio against the
// last level, so the estimates, hazard ratios and estimable contrasts equal
// those of reference coding with the last level as reference. A contrast of
// one level's column alone is not estimable (the columns sum to one, which
// the baseline hazard absorbs): it is named in the log and not tested.
TEST(GlmCodingSteps, RatiosAndContrastsEqualReferenceCodingAndANonEstimableRowIsNotTested) {
    const std::string contrasts = ";\n   contrast 'one' celltype 1 0 0 0 / estimate;\n   contrast 'diff' celltype 1 -1 0 0 / estimate";
    const testing::StepRun glm = run_veteran("glm_ratios", "celltype / param=glm", "celltype karno", contrasts);
    const testing::StepRun ref = run_veteran("ref_ratios", "celltype / param=ref", "celltype karno",
                                             ";\n   contrast 'diff' celltype 1 -1 0 / estimate");
    ASSERT_TRUE(glm.tables.count("ParameterEstimates") && glm.tables.count("ContrastEstimate")) << glm.command.err;
    ASSERT_TRUE(ref.tables.count("ParameterEstimates") && ref.tables.count("ContrastEstimate")) << ref.command.err;
    const auto& g = glm.tables.at("ParameterEstimates");
    const auto& r = ref.tables.at("ParameterEstimates");
    ASSERT_EQ(g["rows"].size(), 5u);
    for (std::size_t j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        EXPECT_NEAR(number(g, j, "Estimate"), number(r, j, "Estimate"), 1e-9);
        EXPECT_NEAR(number(g, j, "HazardRatio"), std::exp(number(g, j, "Estimate")), 1e-12);
        EXPECT_NEAR(number(g, j, "HazardRatio"), number(r, j, "HazardRatio"), 1e-9);
    }
    EXPECT_NE(glm.command.err.find("CONTRAST one is not estimable"), std::string::npos) << glm.command.err;
    const auto& ge = glm.tables.at("ContrastEstimate");
    ASSERT_EQ(ge["rows"].size(), 2u);
    EXPECT_TRUE(testing::table_cell(ge, 0, "Estimate").is_null());
    EXPECT_NEAR(number(ge, 1, "Estimate"), number(ref.tables.at("ContrastEstimate"), 0, "Estimate"), 1e-9);
    EXPECT_NEAR(number(ge, 1, "WaldChiSq"), number(ref.tables.at("ContrastEstimate"), 0, "WaldChiSq"), 1e-7);
}

}  // namespace
}  // namespace tavro
