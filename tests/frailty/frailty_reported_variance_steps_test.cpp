// The frailty variance and the marginal log likelihood a fit reports are
// those of the fit its tables were computed at, by whole programs.
//
// Gamma: the golden-section search's last evaluation is often not its best
// point, at which the final fit runs. Refitting at the printed variance,
// held there (INITIALVARIANCE= with MAXITER=0: one evaluation, then the
// final fit at that variance), gives the same tables and the same marginal
// log likelihood in OUTEST= to 12 digits, and OUTEST= writes the printed
// marginal log likelihood. On rats (50 litters: bordered Newton
// steps) and kidney (38 patients: the optimizer's steps), where the search
// ends at a point other than its best with the default PCONV=.
//
// Lognormal: an inner fit that fails (NLOPTIONS MAXITER= too small) ends
// the outer loop; the tables are that fit's, so the variance reported is
// the one it ran at, with its marginal log likelihood and standard error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/reference_csv.h"
#include "support/step_tables.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

struct Fit {
    std::map<std::string, nlohmann::json> tables;
    double lnLike = NAN;  // OUTEST='s _LNLIKE_
};

Fit run_fit(const std::string& name, const std::string& program, const std::string& data) {
    const testing_support::TempFolder dir(name);
    write_text(dir / "p.tav", program);
    write_text(dir / (data + ".csv"), slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "frailty" / (data + ".csv")));
    const CommandResult r = run_tavro_in(dir, "--json t.json p.tav", 300);
    EXPECT_EQ(r.status, 0) << r.err;
    Fit fit;
    fit.tables = tables_by_name(dir / "t.json");
    const auto rows = testing_support::read_csv_rows((dir / "est.csv").string());
    if (rows.size() == 1) fit.lnLike = std::stod(rows[0].at("_LNLIKE_"));
    else ADD_FAILURE() << data << ": OUTEST= has " << rows.size() << " rows";
    return fit;
}

double cell(const Fit& f, const char* table, std::size_t row, const char* column) {
    if (!f.tables.count(table)) {
        ADD_FAILURE() << "no table " << table;
        return NAN;
    }
    const nlohmann::json v = table_cell(f.tables.at(table), row, column);
    return v.is_number() ? v.get<double>() : NAN;  // a missing value is null
}

// Every number of the two tables' rows agrees to tol relative.
void expect_same_numbers(const Fit& a, const Fit& b, const char* table, double tol) {
    ASSERT_TRUE(a.tables.count(table) && b.tables.count(table)) << table;
    const nlohmann::json& x = a.tables.at(table)["rows"];
    const nlohmann::json& y = b.tables.at(table)["rows"];
    ASSERT_EQ(x.size(), y.size()) << table;
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(x[i].size(), y[i].size()) << table << " row " << i;
        for (std::size_t j = 0; j < x[i].size(); ++j) {
            if (!x[i][j].is_number() || !y[i][j].is_number()) continue;
            const double u = x[i][j].get<double>(), v = y[i][j].get<double>();
            EXPECT_NEAR(u, v, tol * std::max(1.0, std::fabs(v))) << table << " row " << i << " column " << j << ": " << u << " against " << v;
        }
    }
}

struct GammaCase {
    const char* data;
    const char* cluster;
    const char* covariates;
};

class GammaReportedVariance : public ::testing::TestWithParam<GammaCase> {};

TEST_P(GammaReportedVariance, TablesAreThoseOfThePrintedVariance) {
    const GammaCase& c = GetParam();
    const auto program = [&](const std::string& held) {
        return std::string("proc tavro data=") + c.data + " outest=est;\n  class " + c.cluster + ";\n  model time*status(0) = " +
               c.covariates + " / ties=breslow" + (held.empty() ? "" : " maxiter=0") + ";\n  random " + c.cluster +
               " / dist=gamma solution" + (held.empty() ? "" : " initialvariance=" + held) + ";\nrun;\n";
    };
    const Fit searched = run_fit(std::string("variance_searched_") + c.data, program(""), c.data);
    const double theta = cell(searched, "CovParms", 0, "Estimate");
    ASSERT_TRUE(theta > 0) << theta;
    char held[32];
    std::snprintf(held, sizeof held, "%.17g", theta);
    const Fit refit = run_fit(std::string("variance_held_") + c.data, program(held), c.data);
    EXPECT_EQ(cell(refit, "CovParms", 0, "Estimate"), theta);
    // The two final fits solve at one variance from different starts, each
    // to the inner fit's tolerance: they agree to about 1e-6 (kidney's
    // likelihood ratio, 4e-7). At the search's last evaluation instead (a
    // variance 1.5e-4 away, relatively) the tests and their adjusted degrees
    // of freedom move by 7e-5 to 1e-4.
    for (const char* table : {"FitStatistics", "ParameterEstimates", "GlobalTests", "Type3", "SolutionR"})
        expect_same_numbers(searched, refit, table, 1e-5);
    // The marginal log likelihood is flat at the best point: the two final
    // fits give it to 2e-11 (kidney; rats to the last digit), while the
    // search's last evaluation's moves it by 5e-9 (rats) and 9e-8 (kidney),
    // beyond the printed 3 decimals but not beyond OUTEST='s 17 digits.
    EXPECT_NEAR(searched.lnLike, refit.lnLike, 1e-12 * std::fabs(refit.lnLike));
    EXPECT_NEAR(searched.lnLike, cell(searched, "FitStatistics", 0, "Value"), 1e-12 * std::fabs(searched.lnLike));
}

INSTANTIATE_TEST_SUITE_P(RatsAndKidney, GammaReportedVariance,
                         ::testing::Values(GammaCase{"rats", "litter", "rx male"}, GammaCase{"kidney", "id", "age female"}),
                         [](const ::testing::TestParamInfo<GammaCase>& i) { return std::string(i.param.data); });

TEST(LognormalReportedVariance, AFailedInnerFitReportsItsOwnVariance) {
    const Fit f = run_fit("variance_failed_inner",
                          "proc tavro data=kidney outest=est;\n  class id;\n"
                          "  model time*status(0) = age female / ties=breslow;\n"
                          "  random id / dist=lognormal initialvariance=0.5;\n  nloptions maxiter=3;\nrun;\n",
                          "kidney");
    EXPECT_EQ(cell(f, "CovParms", 0, "Estimate"), 0.5);
    EXPECT_GT(cell(f, "CovParms", 0, "StdErr"), 0.0);
    const double ll = cell(f, "FitStatistics", 0, "Value");
    EXPECT_TRUE(std::isfinite(ll) && ll < -100.0) << ll;
    EXPECT_NEAR(f.lnLike, ll, 1e-12 * std::fabs(ll));
    EXPECT_TRUE(std::isfinite(cell(f, "GlobalTests", 0, "ChiSq")));
}

}  // namespace
}  // namespace tavro::testing
