// Shared frailty models with a covariate that programming statements
// compute from the failure time, by whole programs: kidney with
// late = female after time 60, against the same model on kidney split at 60
// into (start, stop] rows with late changing there (kidney_split60.csv,
// written by tests/reference/frailty/bayes_time_dependent.R). The classical fit, with
// the risk sets written per event time and under MULTIPASS, equals the fit
// of the split rows; under BAYES the posterior means agree within
// Monte-Carlo error. A covariate missing up to a cut time drops the events
// at or before it from their clusters' counts, against coxph on the split
// rows without the missing pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "support/reference_csv.h"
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

// kidney with agem = age after a cut time and missing up to it: a row whose
// event falls at or before the cut leaves its own risk set, so the gamma
// marginal likelihood's event count of its cluster leaves that event out
// (counting it would lower the breslow30 value by the 24 dropped events).
// Against coxph on the split rows without the missing pieces
// (tests/reference/frailty/missing_at_event.R); R's integrated likelihood
// less the events used is the marginal log likelihood printed.
TEST(FrailtyTimeDependent, EventsMissingAtTheirOwnTimeLeaveTheClusterCounts) {
    const auto rows = testing_support::read_reference_csv("frailty", "gamma_missing_at_event.csv");
    for (const auto& [name, cut, ties] : {std::tuple{"breslow30", "30", "breslow"}, std::tuple{"efron15", "15", "efron"}}) {
        SCOPED_TRACE(name);
        auto r = testing_support::case_name_values(rows, name);
        const std::string statements = std::string("  if time > ") + cut + " then agem = age; else agem = .;\n" +
                                       "  model time*status(0) = agem female / ties=" + ties + ";\n";
        const StepRun run = run_step_tables(std::string("td_missing_") + name, program("kidney", statements.c_str(), "dist=gamma pconv=1e-9"), "frailty");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        ASSERT_TRUE(run.tables.count("CovParms")) << run.command.err;
        const auto near = [](double ours, double theirs, const char* what) {
            EXPECT_NEAR(ours, theirs, 1e-4 * std::max(1.0, std::fabs(theirs))) << what;
        };
        near(cell(run, "CovParms", 0, "Estimate"), r["theta"], "theta");
        near(cell(run, "FitStatistics", 0, "Value"), r["loglik_marginal"], "marginal log likelihood");
        near(cell(run, "ParameterEstimates", 0, "Estimate"), r["beta_agem"], "agem");
        near(cell(run, "ParameterEstimates", 1, "Estimate"), r["beta_female"], "female");
        near(cell(run, "ParameterEstimates", 0, "StdErr"), r["se_agem"], "agem's standard error");
        near(cell(run, "ParameterEstimates", 1, "StdErr"), r["se_female"], "female's standard error");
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
