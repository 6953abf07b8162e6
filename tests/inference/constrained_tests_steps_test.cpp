// Whole steps with TYPE3(ALL): the likelihood-ratio and score tests of each
// effect from refits of the model on the optimizer module, and the Wald
// tests beside them, against R (tests/reference/inference/constrained_tests.R:
// car::Anova(type = 3, test.statistic = "LR"), coxph(full, init = the refit,
// iter.max = 0)$score, Efron ties) on lung, veteran and colon, under
// reference coding (the effect's columns left out) and the GLM coding (its
// Type 3 rows as linear constraints).
//
// Tolerances: the refits stop at the optimizer's own convergence criteria
// and are finished by Newton steps within the constraints, R's at eps 1e-12:
// LR and score to 1e-8 relative (they agree to 2e-10 and 6e-13); the Wald
// tests use the full fit (GCONV=1e-16) alone: 1e-7 relative.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "inference/hazard_ratio_reference.h"
#include "support/step_tables.h"

namespace tavro {
namespace {

using Reference = std::map<std::string, double>;

Reference reference(const std::string& name) { return testing_support::constrained_tests_reference(name); }

double number(const nlohmann::json& table, std::size_t row, const std::string& column) {
    return testing::table_cell(table, row, column).get<double>();
}

struct Type3Case {
    const char* name;  // also the reference case
    const char* data;
    const char* classes;  // empty: no CLASS statement
    const char* model;
    const char* templatePath;
};

const Type3Case kType3Cases[] = {
    {"lung_cont", "lung_full", "", "time*status(1) = age sex ph_ecog", "Stat.Tavro.Type3"},
    {"vet_ref", "glm_veteran", "celltype trt", "time*status(0) = celltype trt celltype*trt karno",
     "Stat.Tavro.JointTest"},
    {"vet_glm", "glm_veteran", "celltype trt / param=glm", "time*status(0) = celltype trt celltype*trt karno",
     "Stat.Tavro.Type3"},
    {"colon_ref", "glm_colon", "rx sex", "time*status(0) = rx sex rx*sex", "Stat.Tavro.JointTest"},
    {"colon_glm", "glm_colon", "rx sex / param=glm", "time*status(0) = rx sex rx*sex", "Stat.Tavro.Type3"},
};

class Type3AllTests : public ::testing::TestWithParam<Type3Case> {};

TEST_P(Type3AllTests, LikelihoodRatioScoreAndWaldPerEffectAgreeWithR) {
    const Type3Case& c = GetParam();
    std::string program = std::string("proc tavro data=") + c.data + ";\n";
    if (*c.classes != '\0') program += std::string("   class ") + c.classes + ";\n";
    program += std::string("   model ") + c.model + " / ties=efron gconv=1e-16 type3(all);\nrun;\n";
    const testing::StepRun run = testing::run_step_tables(std::string("type3all_") + c.name, program, "fit");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("ModelANOVA")) << run.command.err;
    const auto& t = run.tables.at("ModelANOVA");
    EXPECT_EQ(t["template"], c.templatePath);

    const Reference r = reference(c.name);
    std::size_t effects = 0;
    while (r.count("lr_" + std::to_string(effects + 1))) ++effects;
    ASSERT_EQ(t["rows"].size(), effects);
    for (std::size_t e = 0; e < effects; ++e) {
        const std::string k = std::to_string(e + 1);
        SCOPED_TRACE("effect " + k);
        const double lr = r.at("lr_" + k), score = r.at("score_" + k), wald = r.at("wald_" + k);
        EXPECT_EQ(number(t, e, "LRDF"), r.at("lrdf_" + k));
        EXPECT_EQ(number(t, e, "ScoreDF"), r.at("lrdf_" + k));
        EXPECT_EQ(number(t, e, "DF"), r.at("walddf_" + k));
        EXPECT_NEAR(number(t, e, "LRChiSq"), lr, 1e-8 * lr);
        EXPECT_NEAR(number(t, e, "ScoreChiSq"), score, 1e-8 * score);
        EXPECT_NEAR(number(t, e, "WaldChiSq"), wald, 1e-7 * wald);
    }
}

INSTANTIATE_TEST_SUITE_P(Data, Type3AllTests, ::testing::ValuesIn(kType3Cases),
                         [](const ::testing::TestParamInfo<Type3Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro
