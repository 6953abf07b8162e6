// A covariate in other units (tests/reference/frailty/frailty_units.R):
// lung with 12 made-up clusters, age in years, seconds (x 31557600),
// millionths of a year (x 1e6) and millions of years (x 1e-6), with sex;
// gamma and lognormal frailties, Efron ties. In every unit the fit is R's
// coxph(... + frailty(grp, sparse = FALSE)) in that unit, and it is the fit
// in years with age's estimate and standard error divided by the factor:
// the variance, sex, the tests and the marginal log likelihood the same.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/reference_csv.h"
#include "support/step_tables.h"

namespace tavro::testing {
namespace {

using testing_support::CsvRow;
using testing_support::read_reference_csv;

StepRun fit(const std::string& dist, const std::string& column) {
    return run_step_tables("frailty_units_" + dist + "_" + column,
                           "proc tavro data=lung_units;\n  class grp;\n  model time*status(1) = " + column +
                               " sex / ties=efron;\n  random grp / dist=" + dist + " pconv=1e-9;\nrun;\n",
                           "frailty");
}

double cell(const StepRun& run, const char* table, std::size_t row, const char* column) {
    if (run.tables.count(table) == 0) {
        ADD_FAILURE() << "no table " << table;
        return NAN;
    }
    return table_cell(run.tables.at(table), row, column).get<double>();
}

void expect_relative(double ours, double theirs, double tol, const std::string& what) {
    EXPECT_NEAR(ours, theirs, tol * std::fabs(theirs)) << what;
}

TEST(FrailtyUnits, TheFitFollowsTheCovariatesUnits) {
    const auto reference = read_reference_csv("frailty", "lung_units_reference.csv");
    ASSERT_EQ(reference.size(), 8u);
    for (const char* dist : {"gamma", "lognormal"}) {
        const StepRun years = fit(dist, "age");
        ASSERT_EQ(years.command.status, 0) << years.command.err;
        for (const CsvRow& r : reference) {
            if (r.at("dist") != (std::string(dist) == "gamma" ? "gamma" : "gaussian")) continue;
            const std::string column = r.at("column");
            SCOPED_TRACE(std::string(dist) + " " + column);
            const StepRun run = column == "age" ? years : fit(dist, column);
            ASSERT_EQ(run.command.status, 0) << run.command.err;
            EXPECT_EQ(run.command.err.find("WARNING"), std::string::npos) << run.command.err;
            EXPECT_NE(run.command.err.find("Convergence criterion (PCONV=1e-09) satisfied"), std::string::npos)
                << run.command.err;
            // R's fit in the same units.
            constexpr double kR = 1e-4;
            expect_relative(cell(run, "CovParms", 0, "Estimate"), std::stod(r.at("theta")), kR, "theta");
            expect_relative(cell(run, "ParameterEstimates", 0, "Estimate"), std::stod(r.at("beta_age")), kR, "beta age");
            expect_relative(cell(run, "ParameterEstimates", 0, "StdErr"), std::stod(r.at("se_age")), kR, "se age");
            expect_relative(cell(run, "ParameterEstimates", 1, "Estimate"), std::stod(r.at("beta_sex")), kR, "beta sex");
            expect_relative(cell(run, "ParameterEstimates", 1, "StdErr"), std::stod(r.at("se_sex")), kR, "se sex");
            if (!r.at("loglik").empty())
                expect_relative(cell(run, "FitStatistics", 0, "Value"), std::stod(r.at("loglik")), kR, "log likelihood");
            // The fit in years, to rounding.
            const double factor = std::stod(r.at("factor"));
            constexpr double kSame = 1e-8;
            expect_relative(cell(run, "ParameterEstimates", 0, "Estimate") * factor,
                            cell(years, "ParameterEstimates", 0, "Estimate"), kSame, "beta age in years");
            expect_relative(cell(run, "ParameterEstimates", 0, "StdErr") * factor, cell(years, "ParameterEstimates", 0, "StdErr"),
                            kSame, "se age in years");
            for (const auto& [table, row, name] : {std::tuple{"CovParms", 0, "Estimate"}, {"ParameterEstimates", 1, "Estimate"},
                                                   {"ParameterEstimates", 1, "StdErr"}, {"FitStatistics", 0, "Value"},
                                                   {"GlobalTests", 1, "ChiSq"}, {"Type3", 0, "WaldChiSq"},
                                                   {"Type3", 2, "WaldChiSq"}, {"Type3", 2, "DF2"}})
                expect_relative(cell(run, table, static_cast<std::size_t>(row), name), cell(years, table, static_cast<std::size_t>(row), name),
                                kSame, std::string(table) + " " + name);
        }
    }
}

}  // namespace
}  // namespace tavro::testing
