// A covariate in other units: lung's age in seconds (age_s = age *
// 31557600, tests/data/bayes/lung_seconds.csv) beside age in years, each
// fitted with sex under the same seed by both samplers. The draws of age_s
// are those of age divided by 31557600 (to 1e-10 relative at most), so
// every printed summary and diagnostic of age_s is age's in its units:
// divided by 31557600 (locations, spreads, Monte Carlo errors) or the same
// (sizes, autocorrelations, tests, run lengths), and sex's are the same.
// Likewise the maximum-likelihood fit of a spline baseline.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/step_tables.h"

namespace tavro::testing {
namespace {

using nlohmann::json;

constexpr double kSecondsPerYear = 31557600.0;

// The named items of each step, by name, in the order of the steps.
std::vector<std::map<std::string, json>> steps_of(const StepRun& run) {
    std::vector<std::map<std::string, json>> steps;
    for (const json& item : run.items) {
        if (item["name"] == "ModelInfo") steps.emplace_back();
        if (!steps.empty()) steps.back()[item["name"].get<std::string>()] = item;
    }
    return steps;
}

TEST(CovariateUnitsProgram, SummariesAndDiagnosticsFollowTheCovariatesUnits) {
    std::string program;
    for (const char* sampling : {"", " sampling=rwm"})
        for (const char* age : {"age", "age_s"})
            program += std::string("proc tavro data=lung_seconds;\n  model time*status(1) = ") + age +
                       " sex;\n  bayes seed=1 nbi=500 nmc=5000 plots=none diagnostics=all" + sampling + ";\nrun;\n";
    const StepRun run = run_step_tables("covariate_units", program, "bayes");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const std::vector<std::map<std::string, json>> steps = steps_of(run);
    ASSERT_EQ(steps.size(), 4u);
    for (std::size_t s = 0; s < 4; s += 2) {
        SCOPED_TRACE(s == 0 ? "Gibbs" : "RWM");
        for (const char* name : {"PostSumInt", "AutoCorr", "Gelman", "Geweke", "Raftery", "Heidelberger", "ESS", "MCSE"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(steps[s].count(name) && steps[s + 1].count(name));
            const json& years = steps[s].at(name);
            const json& seconds = steps[s + 1].at(name);
            ASSERT_EQ(years["rows"].size(), 2u);
            ASSERT_EQ(seconds["rows"].size(), 2u);
            for (std::size_t row = 0; row < 2; ++row) {
                ASSERT_EQ(years["rows"][row].size(), years["columns"].size()) << "row " << row;
                ASSERT_EQ(seconds["rows"][row].size(), years["columns"].size()) << "row " << row;
                for (std::size_t j = 0; j < years["columns"].size(); ++j) {
                    const json& y = years["rows"][row][j];
                    const json& x = seconds["rows"][row][j];
                    const std::string column = years["columns"][j]["name"];
                    if (!y.is_number()) {
                        EXPECT_EQ(x.is_number(), false) << column;
                        continue;
                    }
                    ASSERT_TRUE(x.is_number()) << column << " row " << row << ": " << x << " against " << y;
                    // The chains agree to about 1e-12 in these figures; 1e-9
                    // leaves room for another compiler's rounding.
                    const double a = y.get<double>(), b = x.get<double>();
                    const double tolerance = 1e-9 * std::fabs(a);
                    const bool same = std::fabs(b - a) <= tolerance, scaled = std::fabs(b * kSecondsPerYear - a) <= tolerance;
                    EXPECT_TRUE(same || (row == 0 && scaled)) << column << " row " << row << ": " << b << " against " << a;
                }
            }
        }
    }
}

// The maximum-likelihood fit a spline baseline starts from (the optimizer's
// ridged Newton-Raphson and its covariance): in seconds, age's estimate and
// standard error are those in years divided by 31557600, and the spline's
// coefficients and sex's are the same, none of them taken for singular.
TEST(CovariateUnitsProgram, SplineMaximumLikelihoodFollowsTheCovariatesUnits) {
    std::vector<StepRun> runs;
    for (const char* age : {"age", "age_s"})
        runs.push_back(run_step_tables(std::string("spline_units_") + age,
                                       std::string("proc tavro data=lung_seconds;\n  model time*status(1) = ") + age +
                                           " sex;\n  bayes spline(df=3) seed=27 nbi=10 nmc=10 plots=none diagnostics=none;\nrun;\n",
                                       "bayes"));
    for (const StepRun& run : runs) {
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        EXPECT_EQ(run.command.err.find("WARNING"), std::string::npos) << run.command.err;
        ASSERT_TRUE(run.tables.count("ParameterEstimates")) << run.command.err;
    }
    const json& years = runs[0].tables.at("ParameterEstimates");
    const json& seconds = runs[1].tables.at("ParameterEstimates");
    ASSERT_EQ(years["rows"].size(), seconds["rows"].size());
    bool sawAge = false;
    for (std::size_t row = 0; row < years["rows"].size(); ++row) {
        const bool age = table_cell(years, row, "Variable").get<std::string>() == "age";
        sawAge = sawAge || age;
        const double factor = age ? kSecondsPerYear : 1.0;
        for (const char* column : {"Estimate", "StdErr"}) {
            ASSERT_TRUE(table_cell(seconds, row, column).is_number()) << row << " " << column;
            const double a = table_cell(years, row, column).get<double>();
            EXPECT_NEAR(table_cell(seconds, row, column).get<double>() * factor, a, 1e-8 * std::fabs(a)) << row << " " << column;
        }
    }
    EXPECT_TRUE(sawAge);
}

}  // namespace
}  // namespace tavro::testing
