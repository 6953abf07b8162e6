// Whole steps on R's lung data with the calories of meals (meal_cal), against
// coxph (tests/reference/fit/meal_calories.R, Efron ties):
// - meal_cal is missing for 47 patients: the CLASS levels, their order by
//   frequency and the reference level come from the observations complete
//   in the model's variables. Institution 33 has two patients, both without
//   meal_cal: it is no level (nor the reference, which is 32); by frequency
//   ph_karno 100 comes before 70 among the complete observations (26 and
//   25), after it among all (29 and 32).
// - meal_cal's coefficient has a variance of about 5e-8: below SINGULAR=1e-7,
//   which is relative to the variance's own scale, its tests keep DF 1.
//
// Tolerances: GCONV=1e-16 leaves the estimates within about 1e-8 standard
// errors of R's: estimates to 1e-6 standard errors, standard errors and
// chi-squares to 1e-6 relative, p-values to 1e-5.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/step_tables.h"

namespace tavro {
namespace {

using Json = nlohmann::json;

std::map<std::string, std::string> reference(const std::string& name) {
    static const auto rows = testing_support::read_reference_csv("fit", "meal_calories.csv");
    std::map<std::string, std::string> r;
    for (const auto& row : rows)
        if (row.at("case") == name) r[row.at("name")] = row.at("value");
    EXPECT_FALSE(r.empty()) << name;
    return r;
}

double number(const Json& table, std::size_t row, const std::string& column) {
    return testing::table_cell(table, row, column).get<double>();
}

std::string trimmed(const Json& cell) {
    const std::string t = cell.get<std::string>();
    const auto first = t.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : t.substr(first, t.find_last_not_of(' ') - first + 1);
}

testing::StepRun run_lung(const std::string& name, const std::string& classes, const std::string& model,
                          const std::string& options = "") {
    const std::string program = "proc tavro data=lung_full;\n   class " + classes + ";\n   model time*status(1) = " +
                                model + " / ties=efron gconv=1e-16" + options + ";\nrun;\n";
    return testing::run_step_tables("meal_" + name, program, "fit");
}

struct LevelCase {
    const char* name;  // also the reference case
    const char* classes;
    const char* model;
};

const LevelCase kLevelCases[] = {
    {"inst_meal", "inst", "inst meal_cal"},
    {"karno_freq", "ph_karno / order=freq", "ph_karno meal_cal pat_karno"},
};

class LevelsOfCompleteObservations : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelsOfCompleteObservations, LevelsOrderAndFitEqualCoxphOnTheCompleteObservations) {
    const LevelCase& c = GetParam();
    const testing::StepRun run = run_lung(c.name, c.classes, c.model);
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("ClassLevelInfo") && run.tables.count("ParameterEstimates")) << run.command.err;
    const auto r = reference(c.name);

    std::string levels;
    const Json& info = run.tables.at("ClassLevelInfo");
    for (std::size_t k = 0; k < info["rows"].size(); ++k) {
        if (k != 0) levels += ' ';
        levels += trimmed(testing::table_cell(info, k, "Value"));
    }
    EXPECT_EQ(levels, r.at("levels"));
    EXPECT_EQ(number(run.tables.at("NObs"), 0, "NObsUsed"), std::stod(r.at("n")));

    const Json& pe = run.tables.at("ParameterEstimates");
    std::size_t p = 0;
    while (r.count("coef_" + std::to_string(p))) ++p;
    ASSERT_EQ(pe["rows"].size(), p);
    for (std::size_t j = 0; j < p; ++j) {
        const std::string k = std::to_string(j);
        const double se = std::stod(r.at("se_" + k));
        EXPECT_EQ(number(pe, j, "DF"), 1.0) << j;
        EXPECT_NEAR(number(pe, j, "Estimate"), std::stod(r.at("coef_" + k)), 1e-6 * se) << j;
        EXPECT_NEAR(number(pe, j, "StdErr"), se, 1e-6 * se) << j;
    }
    EXPECT_NEAR(number(run.tables.at("FitStatistics"), 0, "WithCovariates"), -2.0 * std::stod(r.at("loglik")), 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Lung, LevelsOfCompleteObservations, ::testing::ValuesIn(kLevelCases),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// The tests of sex and meal_cal with SINGULAR=1e-7 in the Type 3 table
// under reference and GLM coding, and in the first removal step of
// BACKWARD (the full model).
struct ScaleCase {
    const char* name;
    const char* classes;
    const char* options;
    const char* table;  // the first table of this name holds the tests
};

const ScaleCase kScaleCases[] = {
    {"reference", "sex", "", "ModelANOVA"},
    {"glm", "sex / param=glm", "", "ModelANOVA"},
    {"backward", "sex", " selection=backward slstay=0.05 details", "EffectsToRemove"},
};

class CovariateOnALargeScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(CovariateOnALargeScale, KeepsItsDegreeOfFreedomUnderSingular) {
    const ScaleCase& c = GetParam();
    const testing::StepRun run = run_lung(std::string("scale_") + c.name, c.classes, "sex meal_cal",
                                          std::string(" singular=1e-7") + c.options);
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const Json* t = nullptr;
    for (const Json& item : run.items)
        if (item.value("name", std::string()) == c.table) {
            t = &item;
            break;
        }
    ASSERT_NE(t, nullptr) << run.command.err;
    ASSERT_EQ((*t)["rows"].size(), 2u);
    const auto r = reference("calorie_scale");
    for (std::size_t e = 0; e < 2; ++e) {
        const std::string k = std::to_string(e + 1);
        EXPECT_EQ(number(*t, e, "DF"), std::stod(r.at("df_" + k))) << k;
        const double chi = std::stod(r.at("chisq_" + k)), p = std::stod(r.at("p_" + k));
        EXPECT_NEAR(number(*t, e, "WaldChiSq"), chi, 1e-6 * chi) << k;
        EXPECT_NEAR(number(*t, e, "ProbChiSq"), p, 1e-5 * p) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Lung, CovariateOnALargeScale, ::testing::ValuesIn(kScaleCases),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro
