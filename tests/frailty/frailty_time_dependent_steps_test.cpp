// Shared frailty models with a covariate that programming statements
// compute from the failure time, by whole programs: kidney with
// late = female after time 60, against the same model on kidney split at 60
// into (start, stop] rows with late changing there (kidney_split60.csv,
// written by tests/reference/frailty/bayes_time_dependent.R). The classical fit, with
// the risk sets written per event time and under MULTIPASS, equals the fit
// of the split rows; under BAYES the posterior means agree within
// Monte-Carlo error.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/step_tables.h"

namespace tavro::testing {
namespace {

constexpr const char* kStatements =
    "  if time > 60 then late = female; else late = 0;\n  model time*status(0) = age female late / ties=efron;\n";
constexpr const char* kSplit = "  model (start, time)*status(0) = age female late / ties=efron;\n";

std::string program(const std::string& data, const char* model, const std::string& random, const std::string& more = "") {
    return "proc tavro data=" + data + ";\n  class id;\n" + model + "  random id / " + random + ";\n" + more + "run;\n";
}

double cell(const StepRun& run, const char* table, std::size_t row, const char* column) {
    return table_cell(run.tables.at(table), row, column).get<double>();
}

TEST(FrailtyTimeDependent, ClassicalFitEqualsTheSplitRows) {
    for (const char* dist : {"gamma", "lognormal"}) {
        const std::string random = std::string("dist=") + dist + " pconv=1e-9";
        const StepRun split = run_step_tables(std::string("td_split_") + dist, program("kidney_split60", kSplit, random), "frailty");
        ASSERT_EQ(split.command.status, 0) << split.command.err;
        for (const char* data : {"kidney", "kidney multipass"}) {
            SCOPED_TRACE(std::string(dist) + " " + data);
            const StepRun td = run_step_tables(std::string("td_statements_") + dist, program(data, kStatements, random), "frailty");
            ASSERT_EQ(td.command.status, 0) << td.command.err;
            ASSERT_TRUE(td.tables.count("CovParms")) << td.command.err;
            const auto same = [](double a, double b, const char* what) {
                EXPECT_NEAR(a, b, 1e-7 * std::max(1.0, std::fabs(b))) << what;
            };
            same(cell(td, "CovParms", 0, "Estimate"), cell(split, "CovParms", 0, "Estimate"), "theta");
            same(cell(td, "FitStatistics", 0, "Value"), cell(split, "FitStatistics", 0, "Value"), "marginal log likelihood");
            for (std::size_t r = 0; r < 3; ++r) {
                same(cell(td, "ParameterEstimates", r, "Estimate"), cell(split, "ParameterEstimates", r, "Estimate"), "estimate");
                same(cell(td, "ParameterEstimates", r, "StdErr"), cell(split, "ParameterEstimates", r, "StdErr"), "std err");
            }
        }
    }
}

// The same seed on both programs; each mean's Monte-Carlo error from the
// run's own MCSE table. The two likelihoods are equal, so the posteriors are
// one and the same.
TEST(FrailtyTimeDependent, PosteriorEqualsTheSplitRowsPosterior) {
    const std::string random = "dist=gamma";
    const std::string bayes =
        "  bayes seed=7 nbi=300 nmc=3000 dispersionprior=gamma(shape=1 iscale=1) statistics=summary diagnostics=mcse plots=none;\n";
    const StepRun split = run_step_tables("td_bayes_split", program("kidney_split60", kSplit, random, bayes), "frailty");
    const StepRun td = run_step_tables("td_bayes_statements", program("kidney", kStatements, random, bayes), "frailty");
    for (const StepRun* run : {&split, &td}) {
        ASSERT_EQ(run->command.status, 0) << run->command.err;
        ASSERT_TRUE(run->tables.count("MCSE")) << run->command.err;
    }
    for (std::size_t r = 0; r < 4; ++r) {
        const std::string name = table_cell(td.tables.at("PostSummaries"), r, "Parameter").get<std::string>();
        SCOPED_TRACE(name);
        EXPECT_EQ(name, table_cell(split.tables.at("PostSummaries"), r, "Parameter").get<std::string>());
        const double error = std::hypot(cell(td, "MCSE", r, "MCerror"), cell(split, "MCSE", r, "MCerror"));
        EXPECT_NEAR(cell(td, "PostSummaries", r, "Mean"), cell(split, "PostSummaries", r, "Mean"), 4.0 * error);
        EXPECT_NEAR(cell(td, "PostSummaries", r, "StdDev"), cell(split, "PostSummaries", r, "StdDev"),
                    0.25 * cell(split, "PostSummaries", r, "StdDev"));
    }
}

}  // namespace
}  // namespace tavro::testing
