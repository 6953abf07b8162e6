// Whole steps with CONTRAST statements against R's coxph
// (tests/reference/inference/hazard_ratios.R): Wald tests of L b = 0 with
// the model-based and the robust covariance, likelihood-ratio and score
// tests against R's refit under L b = 0 (coxph reparametrised in the null
// space of L; coxph with init and iter.max = 0 for the score), and the
// estimates L b, exp(L b) with their standard errors. Both full fits run to
// GCONV=1e-16 (R to eps 1e-12), the refit under L b = 0 is finished by
// Newton steps: the statistics agree to 1e-7 relative (the LR and score to
// about 1e-13).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "fit/fit_steps_fixture.h"
#include "inference/hazard_ratio_reference.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

using Reference = std::map<std::string, double>;

Reference reference(const std::string& name) { return hazard_ratio_reference(name); }

const char* kVeteranModel = "proc tavro data=veteran covs covm; class celltype; "
                            "model time*status(0) = celltype trt karno / ties=efron gconv=1e-16; ";

// TEST(LR) and TEST(SCORE) ask the set-up for the optimizer module.
class ContrastStepsTest : public FitStepsTest {
protected:
    ContrastStepsTest() { host.loader.setDirectory(TAVRO_BIN_DIR); }
};

TEST_F(ContrastStepsTest, WaldLikelihoodRatioAndScoreTests) {
    std::vector<Json> testTables, estimateTables;
    for (const Json& item : runItems(std::string(kVeteranModel) +
                                     "contrast 'adeno vs large' celltype 1 -1 0 / estimate=exp test(all); "
                                     "contrast 'two' celltype 1 0 0, celltype 0 1 0 / test(all); contrast 'plain' trt 1; run;")) {
        if (item.value("name", std::string()) == "ContrastTest") testTables.push_back(item);
        if (item.value("name", std::string()) == "ContrastEstimate") estimateTables.push_back(item);
    }
    ASSERT_EQ(testTables.size(), 2u) << callLog();
    ASSERT_EQ(estimateTables.size(), 2u);
    const Json& tests = testTables[0];
    EXPECT_EQ(tests["template"], "Stat.Tavro.NewContrastTest");
    ASSERT_EQ(tests["rows"].size(), 3u);
    const char* cases[] = {"contrast_one", "contrast_two"};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(cases[k]);
        const Reference ref = reference(cases[k]);
        EXPECT_EQ(number(tests, k, "DF"), static_cast<double>(k + 1));
        expect_relative(number(tests, k, "WaldChiSq"), ref.at("wald"), 1e-7, "Wald");
        expect_relative(number(tests, k, "LRChiSq"), ref.at("lr"), 1e-7, "LR");
        expect_relative(number(tests, k, "ScoreChiSq"), ref.at("score"), 1e-7, "score");
        EXPECT_EQ(number(tests, k, "LRDF"), static_cast<double>(k + 1));
    }
    // A statement without TEST(LR) keeps missing LR and score cells.
    EXPECT_TRUE(cell(tests, 2, "LRChiSq").is_null());
    EXPECT_FALSE(cell(tests, 2, "WaldChiSq").is_null());

    // The robust pass: Wald tests with the sandwich covariance.
    const Json& robust = testTables[1];
    EXPECT_EQ(robust["template"], "Stat.Tavro.ContrastCovSTest");
    const Reference one = reference("contrast_one");
    expect_relative(number(robust, 0, "WaldChiSq"), one.at("rwald"), 1e-7, "robust Wald");

    const Json& estimates = estimateTables[0];
    ASSERT_EQ(estimates["rows"].size(), 1u);
    EXPECT_EQ(text(estimates, 0, "Type"), "EXP");
    expect_relative(number(estimates, 0, "Estimate"), std::exp(one.at("est1")), 1e-7, "exp estimate");
    expect_relative(number(estimates, 0, "StdErr"), one.at("se1") * std::exp(one.at("est1")), 1e-7, "delta-method SE");
}

// FIRTH's penalised likelihood gives no likelihood-ratio test of a contrast:
// the table has no LR columns, one note counts the statements, the score and
// Wald tests are still given.
TEST_F(ContrastStepsTest, FirthDropsTheLikelihoodRatioTestsWithANote) {
    const char* program = "proc tavro data=veteran; class celltype; "
                          "model time*status(0) = celltype trt karno / firth; "
                          "contrast 'a' celltype 1 -1 0 / test(all); contrast 'b' trt 1 / test(lr); "
                          "contrast 'c' karno 1 / test(wald); run;";
    Json tests;
    for (const Json& item : runItems(program))
        if (item.value("name", std::string()) == "ContrastTest") tests = item;
    ASSERT_FALSE(tests.is_null()) << callLog();
    EXPECT_NE(callLog().find("NOTE: FIRTH maximizes a penalized likelihood: the likelihood-ratio tests of 2 CONTRAST statements"),
              std::string::npos)
        << callLog();
    for (const Json& column : tests["columns"]) EXPECT_NE(column["name"], "LRChiSq");
    EXPECT_FALSE(cell(tests, 0, "ScoreChiSq").is_null());
    EXPECT_FALSE(cell(tests, 0, "WaldChiSq").is_null());
}

TEST_F(ContrastStepsTest, ModelBasedTablesComeFirstUnderCovsAndCovm) {
    std::vector<std::string> names;
    for (const Json& item : runItems(std::string(kVeteranModel) + "contrast 'c' celltype 1 -1 0 / estimate; run;"))
        if (item["kind"] == "table" && item["name"].get<std::string>().rfind("Contrast", 0) == 0)
            names.push_back(item["template"].get<std::string>());
    const std::vector<std::string> want = {"Stat.Tavro.ContrastCovMTest", "Stat.Tavro.ContrastCovMEstimate",
                                           "Stat.Tavro.ContrastCovSTest", "Stat.Tavro.ContrastCovSEstimate"};
    EXPECT_EQ(names, want) << callLog();
}

TEST_F(ContrastStepsTest, EstimatesOnBothScales) {
    const std::map<std::string, Json> t =
        runTables("proc tavro data=lung; model time*status(1) = age sex ph_ecog / ties=breslow gconv=1e-16; "
                  "contrast 'age10' age 10 / estimate=both; run;");
    const Json& e = t.at("ContrastEstimate");
    ASSERT_EQ(e["rows"].size(), 2u) << callLog();
    const Reference ref = reference("lung");
    EXPECT_EQ(text(e, 0, "Type"), "PARM");
    expect_relative(number(e, 0, "Estimate"), ref.at("c_est"), 1e-7, "estimate");
    expect_relative(number(e, 0, "StdErr"), ref.at("c_se"), 1e-7, "standard error");
    const double z = 1.959963984540054;
    expect_relative(number(e, 0, "LowerLimit"), ref.at("c_est") - z * ref.at("c_se"), 1e-7, "lower");
    EXPECT_EQ(text(e, 1, "Type"), "EXP");
    expect_relative(number(e, 1, "UpperLimit"), std::exp(ref.at("c_est") + z * ref.at("c_se")), 1e-7, "exp upper");
}

// Statements that cannot be tested get a row with DF 0 and a message that
// names them; the other statements of the step are tested as usual. A row
// without a nonzero coefficient is said by its number and left out of the
// tests (its statement's other rows are tested, LR too, with no note of
// dependent rows).
TEST_F(ContrastStepsTest, UntestableStatements) {
    struct Case {
        const char* statement;
        const char* message;
        double df;
        bool dependentNote;
    };
    const Case cases[] = {
        {"contrast 'gone' wt_loss 1;", "", 0.0, false},
        {"contrast 'twice' age 1, age 2;", "The rows of CONTRAST twice are linearly dependent", 1.0, true},
        {"contrast 'zero' age 0;", "WARNING: Row 1 of CONTRAST zero has no nonzero coefficient", 0.0, false},
        {"contrast 'half' age 0, age 1 / test(all);", "WARNING: Row 1 of CONTRAST half has no nonzero coefficient", 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        const std::vector<Json> items =
            runItems(std::string("proc tavro data=lung; model time*status(1) = age sex / ties=breslow; ") + c.statement +
                         " contrast 'fine' sex 1; run;",
                     run_status_any);
        const Json* tests = nullptr;
        for (const Json& item : items)
            if (item.value("name", std::string()) == "ContrastTest") tests = &item;
        if (std::string(c.statement).find("wt_loss") != std::string::npos) {
            // wt_loss is not in the model: the statement is refused by the
            // effect parser or left untested; either way sex is tested.
            if (tests == nullptr) continue;
        }
        ASSERT_NE(tests, nullptr) << callLog();
        ASSERT_EQ((*tests)["rows"].size(), 2u);
        EXPECT_EQ(number(*tests, 0, "DF"), c.df);
        EXPECT_EQ(number(*tests, 1, "DF"), 1.0);
        EXPECT_FALSE(cell(*tests, 1, "WaldChiSq").is_null());
        if (*c.message != '\0') {
            EXPECT_NE(callLog().find(c.message), std::string::npos) << callLog();
        }
        EXPECT_EQ(callLog().find("linearly dependent") != std::string::npos, c.dependentNote) << callLog();
        if (std::string(c.statement).find("test(all)") != std::string::npos) {
            EXPECT_EQ(number(*tests, 0, "LRDF"), 1.0);
            EXPECT_GT(number(*tests, 0, "LRChiSq"), 0.0);
        }
    }
}

// The refit's constraints are the rows that add a direction: two rows that
// are multiples of each other test as the one row does (LR and score, DF the
// Wald rank 1), beside the dependent-rows warning.
TEST_F(ContrastStepsTest, DependentRowsTestAsTheirSpan) {
    const Json* tests = nullptr;
    const std::vector<Json> items =
        runItems("proc tavro data=lung; model time*status(1) = age sex / ties=breslow; "
                 "contrast 'twice' age 1, age 2 / test(all); contrast 'once' age 1 / test(all); run;",
                 run_status_any);
    for (const Json& item : items)
        if (item.value("name", std::string()) == "ContrastTest") tests = &item;
    ASSERT_NE(tests, nullptr) << callLog();
    EXPECT_NE(callLog().find("The rows of CONTRAST twice are linearly dependent"), std::string::npos) << callLog();
    EXPECT_EQ(callLog().find("refit of the model"), std::string::npos) << callLog();
    for (const char* column : {"LRChiSq", "ScoreChiSq"}) {
        SCOPED_TRACE(column);
        EXPECT_GT(number(*tests, 1, column), 0.0);
        expect_relative(number(*tests, 0, column), number(*tests, 1, column), 1e-9, column);
    }
    EXPECT_EQ(number(*tests, 0, "LRDF"), 1.0);
    EXPECT_EQ(number(*tests, 0, "ScoreDF"), 1.0);
}

// A refit that stops short (NLOPTIONS MAXITER=0 governs the refits too) is
// said by the statement's label; the statistics are those of its last point
// and the return code is 4.
TEST_F(ContrastStepsTest, RefitThatFailsIsSaid) {
    const Json* tests = nullptr;
    const std::vector<Json> items = runItems("proc tavro data=lung; model time*status(1) = age sex ph_ecog / ties=breslow; "
                                             "nloptions maxiter=0; contrast 'two' age 1, sex 1 / test(lr); run;",
                                             run_status_any);
    for (const Json& item : items)
        if (item.value("name", std::string()) == "ContrastTest") tests = &item;
    ASSERT_NE(tests, nullptr) << callLog();
    EXPECT_NE(callLog().find("WARNING: The refit of the model for the likelihood-ratio test of CONTRAST two failed"),
              std::string::npos)
        << callLog();
    EXPECT_NE(callLog().find("return code 4"), std::string::npos) << callLog();
    EXPECT_FALSE(cell(*tests, 0, "LRChiSq").is_null());
    EXPECT_EQ(number(*tests, 0, "LRDF"), 2.0);
    // Where a failed refit stops depends on its start: it is made from the
    // projected estimates (the statistic printed so far; from the fit's
    // quadratic model it stops at 12.9028).
    EXPECT_NEAR(number(*tests, 0, "LRChiSq"), 12.910733416348194, 1e-8);
}

// Under the GLM coding the last level's column is aliased: a difference of
// levels is estimable and tests as under reference coding (Wald, LR and
// score).
TEST_F(ContrastStepsTest, LevelDifferenceUnderGlmCoding) {
    const Json* tests = nullptr;
    const std::vector<Json> items = runItems("proc tavro data=veteran; class celltype / param=glm; "
                                             "model time*status(0) = celltype trt karno / ties=efron gconv=1e-16; "
                                             "contrast 'adeno vs large' celltype 1 -1 0 0 / test(all); run;");
    for (const Json& item : items)
        if (item.value("name", std::string()) == "ContrastTest") tests = &item;
    ASSERT_NE(tests, nullptr) << callLog();
    const Reference ref = reference("contrast_one");
    EXPECT_EQ(number(*tests, 0, "DF"), 1.0);
    expect_relative(number(*tests, 0, "WaldChiSq"), ref.at("wald"), 1e-7, "Wald");
    expect_relative(number(*tests, 0, "LRChiSq"), ref.at("lr"), 1e-7, "LR");
    expect_relative(number(*tests, 0, "ScoreChiSq"), ref.at("score"), 1e-7, "score");
}

TEST_F(ContrastStepsTest, NoTablesWhenEveryStatementSaysTestNone) {
    for (const Json& item : runItems("proc tavro data=lung; model time*status(1) = age sex / ties=breslow; "
                                     "contrast 'a' age 1 / test(none) estimate; run;"))
        EXPECT_EQ(item.value("name", std::string()).rfind("Contrast", 0), std::string::npos) << item;
}

}  // namespace
}  // namespace tavro::testing_support
