// The Type 3 request of the MODEL statement in whole steps on veteran with
// the cell type as a CLASS effect: TYPE3 and TYPE3(WALD) give the Wald
// tests in the table "Stat.Tavro.Type3" (reference or GLM coding), the
// default request the same tests under "Stat.Tavro.Type3Analysis", all
// equal to car::Anova(type = 3, test.statistic = "Wald")
// (tests/reference/fit/type3_wald.R); TYPE3(LR), TYPE3(SCORE), TYPE3(ALL)
// and TYPE3(WALD LR) give the columns of the tests they name.
//
// Tolerances: GCONV=1e-16 leaves the estimates within about 1e-8 standard
// errors of R's (converged to rounding): the chi-squares to 1e-7 relative;
// a p-value moves by chi/2 times that: 1e-6 relative.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "support/reference_csv.h"
#include "support/step_tables.h"

namespace tavro {
namespace {

struct Type3Case {
    const char* name;
    const char* coding;   // the CLASS statement's options
    const char* request;  // the MODEL option
    const char* templatePath;
};

const Type3Case kWaldCases[] = {
    {"type3", "", "type3", "Stat.Tavro.Type3"},
    {"type3_wald", "", "type3(wald)", "Stat.Tavro.Type3"},
    {"type3_wald_glm", " / param=glm", "type3(wald)", "Stat.Tavro.Type3"},
    {"default", "", "", "Stat.Tavro.Type3Analysis"},
};

std::string program(const Type3Case& c) {
    return std::string("proc tavro data=glm_veteran;\n   class celltype") + c.coding +
           ";\n   model time*status(0) = karno age celltype / ties=efron gconv=1e-16 " + c.request + ";\nrun;\n";
}

class Type3WaldRequest : public ::testing::TestWithParam<Type3Case> {};

TEST_P(Type3WaldRequest, WaldTestsMatchCar) {
    const Type3Case& c = GetParam();
    const auto ref = testing_support::read_name_values("fit", "type3_wald_veteran.csv");
    const testing::StepRun run = testing::run_step_tables(std::string("type3_") + c.name, program(c), "fit");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("ModelANOVA")) << run.command.err;
    const auto& t = run.tables.at("ModelANOVA");
    EXPECT_EQ(t["template"], c.templatePath);
    ASSERT_EQ(t["rows"].size(), 3u);
    for (std::size_t e = 0; e < 3; ++e) {
        const std::string k = std::to_string(e + 1);
        EXPECT_EQ(testing::table_cell(t, e, "DF").get<double>(), std::stod(ref.at("df_" + k))) << k;
        const double chi = std::stod(ref.at("chisq_" + k)), p = std::stod(ref.at("p_" + k));
        EXPECT_NEAR(testing::table_cell(t, e, "WaldChiSq").get<double>(), chi, 1e-7 * chi) << k;
        EXPECT_NEAR(testing::table_cell(t, e, "ProbChiSq").get<double>(), p, 1e-6 * p) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, Type3WaldRequest, ::testing::ValuesIn(kWaldCases),
                         [](const ::testing::TestParamInfo<Type3Case>& info) { return std::string(info.param.name); });

// The named tests choose the table's columns; the likelihood-ratio and
// score columns come from refits (their values are checked against R in
// tests/inference/constrained_tests_steps_test.cpp).
TEST(Type3Request, NamedTestsGiveTheirColumnsOnly) {
    struct Request {
        const char* request;
        bool lr, score, wald;
    };
    for (const Request& r : {Request{"type3(lr)", true, false, false}, Request{"type3(score)", false, true, false},
                             Request{"type3(all)", true, true, true}, Request{"type3(wald lr)", true, false, true}}) {
        SCOPED_TRACE(r.request);
        const Type3Case c{"named", "", r.request, ""};
        const testing::StepRun run = testing::run_step_tables("type3_named", program(c), "fit");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        ASSERT_TRUE(run.tables.count("ModelANOVA")) << run.command.err;
        const auto& t = run.tables.at("ModelANOVA");
        EXPECT_EQ(t["template"], "Stat.Tavro.Type3");
        std::set<std::string> columns;
        for (const auto& column : t["columns"]) columns.insert(column["name"].get<std::string>());
        EXPECT_EQ(columns.count("LRChiSq"), r.lr ? 1u : 0u);
        EXPECT_EQ(columns.count("ScoreChiSq"), r.score ? 1u : 0u);
        EXPECT_EQ(columns.count("WaldChiSq"), r.wald ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tavro
