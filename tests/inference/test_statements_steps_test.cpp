// Whole steps with TEST statements against car::linearHypothesis(test =
// "Chisq") (tests/reference/inference/constrained_tests.R, Efron ties):
// chains, affine hypotheses and several rows per statement on lung; E,
// PRINT and AVERAGE; the robust covariance beside the model-based one under
// COVS COVM; CLASS parameters; a BY step whose groups have different CLASS
// levels (the statements are compiled against each group's parameters);
// dependent rows and non-estimable parameters; and the errors of a name
// that is no parameter and of a term that is not linear.
//
// Tolerances: the Wald statistics rest on the fit alone (GCONV=1e-16):
// 1e-7 relative.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "inference/hazard_ratio_reference.h"
#include "support/step_tables.h"
#include "support/json_lookup.h"

namespace tavro {
namespace {

using Reference = std::map<std::string, double>;

// Callers read the returned map with at(), so a key that a reference case lacks throws and fails
// the test instead of being compared as zero.
Reference reference(const std::string& name) { return testing_support::constrained_tests_reference(name); }

// A null cell reads as -1, which no chi-square or DF can equal, so a missing statistic fails its
// comparison instead of throwing in get<double>(). A test that expects a null has to look at the
// cell itself, as the dependent rows do.
double number(const nlohmann::json& table, std::size_t row, const std::string& column) {
    const nlohmann::json c = testing::table_cell(table, row, column);
    return c.is_null() ? -1.0 : c.get<double>();
}

// Trailing blanks are dropped, so padded labels compare equal to plain literals and an all-blank
// cell becomes "". A null cell is not covered: get<std::string>() throws on it.
std::string text(const nlohmann::json& table, std::size_t row, const std::string& column) {
    std::string s = testing::table_cell(table, row, column).get<std::string>();
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The tolerance scales with the expected value, so a chi-square of 10 may be off by 1e-6, and the
// expected value must be positive. DF is a count and is compared exactly.
void expect_chi(const nlohmann::json& t, std::size_t row, double chi, double df) {
    EXPECT_NEAR(number(t, row, "WaldChiSq"), chi, 1e-7 * chi) << row;
    EXPECT_EQ(number(t, row, "DF"), df) << row;
}

const char kLungModel[] = "   model time*status(1) = age sex ph_ecog / ties=efron gconv=1e-16;\n";

// The items of a run with the given name, in order.
std::vector<nlohmann::json> items_named(const testing::StepRun& run, const std::string& name) {
    // Lookup by name in run.tables gives a single table, so tests that expect several tables of
    // one name collect them here. Run order is kept, which lets callers index by pass or BY group.
    std::vector<nlohmann::json> out;
    for (const auto& item : run.items)
        if (item.value("name", std::string()) == name) out.push_back(item);
    return out;
}

TEST(TestStatementSteps, ChainsAffineAndJointHypothesesInOneTableWithDependentRowsMarked) {
    const std::string program = std::string("proc tavro data=lung_full;\n") + kLungModel +
                                "   chain: test age = sex = ph_ecog;\n"
                                "   affine: test sex - 2*ph_ecog + 1 = 0;\n"
                                "   test age, sex;\n"
                                "   dup: test sex, sex;\n"
                                "   contra: test sex = 1, sex = 2;\n"
                                "run;\n";
    const testing::StepRun run = testing::run_step_tables("tests_lung", program, "fit");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    // Asserted before at(), so that a missing table ends the test with the log shown rather than
    // with a bare out_of_range.
    ASSERT_TRUE(run.tables.count("TestStmts")) << run.command.err;
    const auto& t = run.tables.at("TestStmts");
    EXPECT_EQ(t["template"], "Stat.Tavro.TestStmts");
    ASSERT_EQ(t["rows"].size(), 5u);
    const Reference r = reference("lung_test");
    EXPECT_EQ(text(t, 0, "Label"), "chain");
    // The chain of three parameters makes two equations, age = sex and sex = ph_ecog, hence DF 2;
    // the affine statement is a single row, hence DF 1.
    expect_chi(t, 0, r.at("chisq_1"), 2);
    expect_chi(t, 1, r.at("chisq_2"), 1);
    // An unlabeled statement is named by its position among all statements, labeled ones included:
    // it is the third here, so "Test 3" and not "Test 1".
    EXPECT_EQ(text(t, 2, "Label"), "Test 3");
    expect_chi(t, 2, r.at("chisq_3"), 2);
    // Both statements have two rows but rank 1: dup repeats its row, and contra gives the same
    // left side two different values. Neither is reduced to a one-row test; each keeps its table
    // row with a mark, DF 0 and a null statistic.
    for (std::size_t row : {3u, 4u}) {
        EXPECT_EQ(text(t, row, "Status"), "*") << row;
        EXPECT_EQ(number(t, row, "DF"), 0.0) << row;
        EXPECT_TRUE(testing::table_cell(t, row, "WaldChiSq").is_null()) << row;
    }
    EXPECT_NE(run.command.out.find("linearly dependent"), std::string::npos) << run.command.out;
}

TEST(TestStatementSteps, CoefficientsMatricesAndAverageOfAStatementWithOptions) {
    const std::string program = std::string("proc tavro data=lung_full;\n") + kLungModel +
                                "   avg: test sex - 2*ph_ecog + 1 = 0 / e print average;\n"
                                "   test age;\n"
                                "run;\n";
    const testing::StepRun run = testing::run_step_tables("tests_options", program, "fit");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const Reference r = reference("lung_test");
    // Every statement gets its own table once one has options.
    const auto one = items_named(run, "TestStmts");
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0]["template"], "Stat.Tavro.OneTestStmt");
    expect_chi(one[0], 0, r.at("chisq_2"), 1);

    ASSERT_TRUE(run.tables.count("TestCoeff"));
    const auto& e = run.tables.at("TestCoeff");
    ASSERT_EQ(e["rows"].size(), 4u);  // age, sex, ph_ecog, CONSTANT
    // The coefficients of sex - 2*ph_ecog + 1 in parameter order, with 0 for age, which the
    // statement does not name. The constant keeps the sign it has on the left side, +1.
    const double L[] = {0, 1, -2, 1};
    for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(number(e, j, "Row1"), L[j]) << j;
    EXPECT_EQ(text(e, 3, "Parameter"), "CONSTANT");
    EXPECT_EQ(number(e, 0, "Average"), 0.0);
    // Only the sum of the two weights is checked; age, which has no part in the hypothesis, must
    // get exactly 0.
    EXPECT_NEAR(number(e, 1, "Average") + number(e, 2, "Average"), 1.0, 1e-12);

    ASSERT_TRUE(run.tables.count("TestPrint1"));
    const auto& m = run.tables.at("TestPrint1");
    ASSERT_EQ(m["rows"].size(), 2u);
    EXPECT_NEAR(tavro::testing::row_value(m, 0, 1).get<double>(), r.at("lvl"), 1e-7 * r.at("lvl"));
    // The reference value may be negative, and EXPECT_NEAR can never pass with a negative
    // tolerance, hence the abs.
    EXPECT_NEAR(tavro::testing::row_value(m, 1, 1).get<double>(), r.at("lb"), 1e-7 * std::abs(r.at("lb")));
    EXPECT_TRUE(run.tables.count("TestPrint2"));

    ASSERT_TRUE(run.tables.count("TestAverage"));
    const auto& a = run.tables.at("TestAverage");
    EXPECT_NEAR(number(a, 0, "Estimate"), r.at("avg_est"), 1e-7 * r.at("avg_est"));
    EXPECT_NEAR(number(a, 0, "StdErr"), r.at("avg_se"), 1e-7 * r.at("avg_se"));
    // The reference holds no z of its own, so the expected one is the ratio of its estimate to its
    // standard error.
    EXPECT_NEAR(number(a, 0, "zScore"), r.at("avg_est") / r.at("avg_se"), 1e-7 * r.at("avg_est") / r.at("avg_se"));
    // A tail probability magnifies a relative error in z, by roughly z squared when z is large, so
    // the tolerance is ten times wider than for the estimate.
    EXPECT_NEAR(number(a, 0, "Probz"), r.at("avg_p"), 1e-6 * r.at("avg_p"));  // two-sided, as car's chi-square
}

TEST(TestStatementSteps, ModelBasedAndSandwichPassesUnderCovsAndCovm) {
    const std::string program = "proc tavro data=lung_full covs covm;\n" + std::string(kLungModel) +
                                "   chain: test age = sex = ph_ecog;\n"
                                "   affine: test sex - 2*ph_ecog + 1 = 0;\n"
                                "run;\n";
    const testing::StepRun run = testing::run_step_tables("tests_covs", program, "fit");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const auto tables = items_named(run, "TestStmts");
    // Two tables share one name, the model-based pass first and the sandwich pass second. They are
    // told apart by template and CovType, and each holds both statements.
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0]["template"], "Stat.Tavro.TestStmts1");
    EXPECT_EQ(tables[1]["template"], "Stat.Tavro.TestStmts2");
    EXPECT_EQ(text(tables[0], 0, "CovType"), "Model-based");
    EXPECT_EQ(text(tables[1], 0, "CovType"), "Sandwich");
    const Reference r = reference("lung_covs");
    for (std::size_t s = 0; s < 2; ++s) {
        // Table rows count from 0 and reference keys from 1: row 0 is compared with mchisq_1 in
        // the first table and rchisq_1 in the second.
        const std::string k = std::to_string(s + 1);
        expect_chi(tables[0], s, r.at("mchisq_" + k), r.at("mdf_" + k));
        expect_chi(tables[1], s, r.at("rchisq_" + k), r.at("rdf_" + k));
    }
}

TEST(TestStatementSteps, ClassParametersAndGroupsWithDifferentLevels) {
    const std::string classes = "   class celltype;\n   model time*status(0) = celltype karno / ties=efron gconv=1e-16;\n";
    {
        const testing::StepRun run = testing::run_step_tables(
            "tests_class",
            "proc tavro data=glm_veteran;\n" + classes +
                "   test celltypeadeno = celltypesmallcell;\n   test celltypelarge + 2*karno = 0;\nrun;\n",
            "fit");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        const auto& t = run.tables.at("TestStmts");
        const Reference r = reference("vet_test");
        expect_chi(t, 0, r.at("chisq_1"), 1);
        expect_chi(t, 1, r.at("chisq_2"), 1);
    }
    // Treatment 2 has no large-cell patients: its model has one CLASS
    // column fewer, and the test naming that level is left out there.
    const testing::StepRun run = testing::run_step_tables(
        "tests_by",
        "proc tavro data=veteran_by;\n   by trt;\n" + classes +
            "   test karno;\n   test celltypesmallcell = celltypeadeno;\n   large: test celltypelarge;\nrun;\n",
        "inference");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const auto tables = items_named(run, "TestStmts");
    ASSERT_EQ(tables.size(), 2u);
    ASSERT_EQ(tables[0]["rows"].size(), 3u);
    // The second group loses only the statement large. As that one comes last, the rows of the
    // other two keep their indices, and the loop below can read both groups alike.
    ASSERT_EQ(tables[1]["rows"].size(), 2u);
    for (std::size_t g = 0; g < 2; ++g) {
        const Reference r = reference("vet_by" + std::to_string(g + 1));
        expect_chi(tables[g], 0, r.at("chisq_1"), 1);
        expect_chi(tables[g], 1, r.at("chisq_2"), 1);
    }
    // The unknown level is a warning here and the step still ends with status 0, whereas a name
    // that is no parameter in a step without BY groups is an error.
    EXPECT_NE(run.command.err.find("WARNING: The TEST statement large (line 7) names celltypelarge"), std::string::npos)
        << run.command.err;
    // The group's estimates carry the labels of its own parameters.
    const auto estimates = items_named(run, "ParameterEstimates");
    ASSERT_EQ(estimates.size(), 2u);
    // Without the large level, smallcell moves up to row 1, right after adeno. Labels carried over
    // from the first group would show large in this row.
    EXPECT_EQ(text(estimates[1], 1, "Label"), "celltype smallcell");
}

TEST(TestStatementSteps, AParameterThatIsNotEstimatedMarksTheTest) {
    // Under the GLM coding the last level's column is aliased.
    const testing::StepRun run = testing::run_step_tables(
        "tests_aliased",
        "proc tavro data=glm_veteran;\n   class celltype / param=glm;\n"
        "   model time*status(0) = celltype karno / ties=efron;\n"
        "   test celltypesquamous;\n   test karno;\nrun;\n",
        "fit");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const auto& t = run.tables.at("TestStmts");
    // The mark differs from the "*" of dependent rows: "#" stands for a parameter without an
    // estimate. The test of karno in the same table is unaffected and keeps its DF of 1.
    EXPECT_EQ(text(t, 0, "Status"), "#");
    EXPECT_EQ(number(t, 0, "DF"), 0.0);
    EXPECT_EQ(text(t, 1, "Status"), "");
    EXPECT_EQ(number(t, 1, "DF"), 1.0);
    EXPECT_NE(run.command.out.find("not estimated"), std::string::npos) << run.command.out;
}

TEST(TestStatementSteps, BadStatementsEndTheirStepWithTheLineAndTheNextStepRuns) {
    const std::string program = std::string("proc tavro data=lung_full;\n") + kLungModel +
                                "   test age = agex;\n"
                                "run;\n"
                                "proc tavro data=lung_full;\n" + kLungModel +
                                "   test age*sex;\n"
                                "run;\n"
                                "proc tavro data=lung_full;\n" + kLungModel +
                                "   test age;\n"
                                "run;\n";
    const testing::StepRun run = testing::run_step_tables("tests_bad", program, "fit");
    // The statement number counts within the step, while the line counts through the whole
    // program.
    EXPECT_NE(run.command.err.find("ERROR: TEST statement 1 (line 3): agex is not a parameter of the model."),
              std::string::npos)
        << run.command.err;
    EXPECT_NE(run.command.err.find("Line 7, column"), std::string::npos) << run.command.err;
    // Only the last step tests.
    EXPECT_EQ(items_named(run, "TestStmts").size(), 1u);
}

}  // namespace
}  // namespace tavro
