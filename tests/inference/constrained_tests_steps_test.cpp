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

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "inference/hazard_ratio_reference.h"
#include "support/step_tables.h"
#include "support/temp_folder.h"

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

// TYPE3(LR) alone takes each refit's log likelihood at its end from the fit
// routine's pass without the derivatives, which the score tests of
// TYPE3(ALL) want: the same numbers to the bit. The stratum of 110,000 rows
// of three covariates is one that the information pass splits into chunks
// and that a value pass of its own would not split (from some 123,000 rows
// on). Drawn from the engine's raw output alone, so that every standard
// library makes the same file.
TEST(Type3LikelihoodRatio, AloneEqualsTheTestBesideTheScoreTests) {
    const testing_support::TempFolder dir("type3_lr_alone");
    {
        std::mt19937_64 engine(20261217);
        const auto uniform = [&engine] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; };
        std::ofstream out(dir / "big.csv");
        out << "time,status,x1,x2,x3\n";
        for (int i = 0; i < 110000; ++i) {
            const double x1 = uniform() * 2.0 - 1.0, x2 = uniform() < 0.4 ? 1.0 : 0.0, x3 = uniform() * 3.0;
            const double t = -std::log(uniform()) / std::exp(0.5 * x1 - 0.3 * x2 + 0.1 * x3);
            out << std::ceil(t * 50.0) / 50.0 << ',' << (uniform() < 0.7 ? 1 : 0) << ',' << x1 << ',' << x2 << ',' << x3 << '\n';
        }
    }
    const auto lr = [&](const char* name, const char* tests) {
        testing::write_text(dir / (std::string(name) + ".tav"),
                            std::string("proc tavro data=big; model time*status(0) = x1 x2 x3 / ties=efron type3(") + tests +
                                "); run;\n");
        const testing::CommandResult r = testing::run_tavro_in(dir, std::string("--data-dir . --json ") + name + ".json " + name + ".tav", 300);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const nlohmann::json& item : testing::named_items(dir / (std::string(name) + ".json")))
            if (item.value("name", std::string()) == "ModelANOVA") return item;
        ADD_FAILURE() << "no ModelANOVA: " << r.err;
        return nlohmann::json();
    };
    const nlohmann::json alone = lr("alone", "lr"), all = lr("all", "all");
    ASSERT_EQ(alone["rows"].size(), 3u);
    for (std::size_t e = 0; e < 3; ++e)
        for (const char* column : {"LRChiSq", "ProbLRChiSq"})
            EXPECT_EQ(testing::table_cell(alone, e, column), testing::table_cell(all, e, column)) << e << column;
}

}  // namespace
}  // namespace tavro
