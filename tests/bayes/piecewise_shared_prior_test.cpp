// One data set as both COEFFPRIOR=NORMAL(INPUT=) and the log hazards'
// PRIOR=NORMAL(INPUT=) of a piecewise model: the prior the sampler applies
// against the multivariate normal of tests/reference/bayes/
// shared_prior_data.R (its precision matrix, solved in R), through
// LogPost - LogLike of each draw, which is minus the prior's term; and the
// prior tables: joint over log hazards and coefficients when a covariance
// ties them, else the log hazards' table beside the coefficients'.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/step_tables.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

constexpr std::size_t kOrder = 5;  // Alpha1 .. Alpha3, karno, trt
const char* const kNames[kOrder] = {"Alpha1", "Alpha2", "Alpha3", "karno", "trt"};

struct SharedRun {
    CommandResult command;
    std::map<std::string, nlohmann::json> tables;
    std::vector<testing_support::CsvRow> draws;
};

// The step on veteran with the data set d as both priors; model: the
// MODEL statement's effects (k2: a copy of karno); sampling: BAYES
// options beside them.
SharedRun run_shared(const std::string& name, const std::string& priorText, const std::string& model = "karno trt",
                     const std::string& sampling = "") {
    const testing_support::TempFolder dir("shared_prior_" + name);
    const std::filesystem::path data(TAVRO_TEST_DATA_DIR);
    write_text(dir / "veteran.csv", slurp(data / "bayes" / "veteran.csv"));
    write_text(dir / "d.csv", priorText);
    write_text(dir / "p.tav",
               "proc tavro data=veteran;\n  model time*status(0) = " + model + ";\n" +
                   (model.find("k2") != std::string::npos ? "  k2 = karno;\n" : "") + "  bayes seed=3 nbi=0 nmc=50 outpost='post.csv' " +
                   sampling + " piecewise=loghazard(intervals=(60.37 200.37) prior=normal(input=d)) coeffprior=normal(input=d);\nrun;\n");
    SharedRun run;
    run.command = run_tavro_in(dir, "--json t.json p.tav", 300);
    run.tables = tables_by_name(dir / "t.json");
    if (std::filesystem::exists(dir / "post.csv")) run.draws = testing_support::read_csv_rows((dir / "post.csv").string());
    return run;
}

std::string prior_data_set(const std::string& name) {
    return slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / ("shared_prior_" + name + ".csv"));
}

// Half the quadratic form (theta - m)' P (theta - m) of a draw.
double half_form(const testing_support::CsvRow& draw, const std::map<std::string, double>& ref) {
    double d[kOrder];
    for (std::size_t i = 0; i < kOrder; ++i) d[i] = std::stod(draw.at(kNames[i])) - ref.at("mean" + std::to_string(i));
    double q = 0.0;
    for (std::size_t i = 0; i < kOrder; ++i)
        for (std::size_t j = 0; j < kOrder; ++j) q += d[i] * ref.at("precision" + std::to_string(kOrder * i + j)) * d[j];
    return 0.5 * q;
}

// LogPost - LogLike = -(the prior's term) + a constant: its changes
// between draws are those of minus the reference's quadratic form.
void expect_prior_term(const SharedRun& run, const std::map<std::string, double>& ref) {
    ASSERT_GE(run.draws.size(), 50u);
    const auto minus_term = [](const testing_support::CsvRow& r) { return std::stod(r.at("LogPost")) - std::stod(r.at("LogLike")); };
    const double base = minus_term(run.draws[0]), baseForm = half_form(run.draws[0], ref);
    for (std::size_t k = 1; k < run.draws.size(); ++k) {
        const double expected = -(half_form(run.draws[k], ref) - baseForm);
        EXPECT_NEAR(minus_term(run.draws[k]) - base, expected, 1e-9 * (1.0 + std::fabs(expected))) << "draw " << k;
    }
}

TEST(PiecewiseSharedPrior, AppliesTheDataSetsNormalToTheWholeVector) {
    struct Case {
        const char* dataSet;
        std::size_t coefficientRows;  // CoeffPrior rows
        bool logHazardTable;          // a HazardPrior table of its own
    };
    const Case cases[] = {{"joint", 5, false}, {"block", 2, true}, {"variances", 2, true}};
    const auto reference = testing_support::read_reference_csv("bayes", "shared_prior_data.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataSet);
        const auto ref = testing_support::case_values(reference, c.dataSet);
        const SharedRun run = run_shared(c.dataSet, prior_data_set(c.dataSet));
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        expect_prior_term(run, ref);
        ASSERT_TRUE(run.tables.count("CoeffPrior"));
        const nlohmann::json& coefficients = run.tables.at("CoeffPrior");
        ASSERT_EQ(coefficients["rows"].size(), c.coefficientRows);
        ASSERT_EQ(run.tables.count("HazardPrior") != 0, c.logHazardTable);
        const std::size_t lead = kOrder - c.coefficientRows;
        EXPECT_DOUBLE_EQ(table_cell(coefficients, 0, "Mean").get<double>(), ref.at("mean" + std::to_string(lead)));
        if (!c.logHazardTable) {
            // The joint prior's table holds the covariances across the two.
            EXPECT_DOUBLE_EQ(table_cell(coefficients, 3, "Alpha1").get<double>(), 0.002);
            continue;
        }
        const nlohmann::json& hazards = run.tables.at("HazardPrior");
        ASSERT_EQ(hazards["rows"].size(), 3u);
        EXPECT_DOUBLE_EQ(table_cell(hazards, 2, "Mean").get<double>(), ref.at("mean2"));
        if (std::string(c.dataSet) == "block") {
            // Given as lower triangles in reverse order: the mirrored cells filled.
            EXPECT_DOUBLE_EQ(table_cell(hazards, 0, "Alpha2").get<double>(), 0.1);
            EXPECT_DOUBLE_EQ(table_cell(coefficients, 0, "trt").get<double>(), 0.0005);
        } else {
            EXPECT_DOUBLE_EQ(table_cell(hazards, 1, "Precision").get<double>(), 1.0 / 0.9);
            EXPECT_DOUBLE_EQ(table_cell(coefficients, 1, "Precision").get<double>(), 1.0 / 0.3);
        }
    }
}

// Random-walk sampling of a model with a coefficient that is not
// estimated (k2, a copy of karno) samples the reduced vector: the joint
// prior over it keeps the log hazards ahead of the estimated coefficients,
// whose positions follow them (k2's row and column, independent of the
// others, leave the prior of the five sampled positions the reference's).
TEST(PiecewiseSharedPrior, AReducedRandomWalkKeepsTheJointPriorsLogHazards) {
    std::string text;
    std::istringstream in(prior_data_set("joint"));
    for (std::string line; std::getline(in, line);) text += line + (text.empty() ? ",k2\n" : ",0\n");
    text += "COV,k2,0,0,0,0,0,1\n";
    const auto ref = testing_support::case_values(testing_support::read_reference_csv("bayes", "shared_prior_data.csv"), "joint");
    const SharedRun run = run_shared("reduced_rwm", text, "karno trt k2", "sampling=rwm");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_FALSE(run.draws.empty());
    EXPECT_EQ(run.draws[0].count("k2"), 0u);
    expect_prior_term(run, ref);
}

}  // namespace
}  // namespace tavro::testing
