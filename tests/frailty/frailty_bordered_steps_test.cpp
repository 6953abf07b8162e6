// The bordered Newton steps of many clusters (and the whole Hessian that
// the bordered pass forms at the end) against the optimizer's Newton-Raphson
// on the dense member's Hessian (NLOPTIONS TECHNIQUE=NRRIDG): on the same
// program every estimate, standard error, frailty and test agrees, over the
// inputs the passes treat differently (Breslow and Efron ties, strata, FREQ
// with WEIGHT, either distribution).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/step_tables.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"
#include "support/json_lookup.h"

namespace tavro::testing {
namespace {

// 60 clusters of 2 to 9 rows: a cluster frailty, two covariates, times on a
// coarse grid (many ties), a weight, a frequency and a stratum.
std::string clustered_rows() {
    std::ostringstream out;
    out << "id,x1,x2,time,status,w,f,s\n";
    unsigned state = 12345u;
    auto uniform = [&] {
        state = state * 1103515245u + 12345u;
        return ((state >> 8) & 0xFFFFu) / 65536.0;
    };
    for (int k = 0; k < 60; ++k) {
        const double frailty = 0.5 + 1.5 * uniform();
        const int rows = 2 + k % 8;
        for (int r = 0; r < rows; ++r) {
            const double x1 = uniform() - 0.5, x2 = (r + k) % 3;
            const double rate = frailty * std::exp(0.8 * x1 - 0.3 * x2);
            const double t = 1.0 + std::floor(-std::log(1.0 - uniform()) / rate * 10.0);
            const int status = uniform() < 0.7 ? 1 : 0;
            out << k << ',' << x1 << ',' << x2 << ',' << t << ',' << status << ','
                << 0.5 + uniform() << ',' << 1 + (k + r) % 3 << ',' << k % 2 << '\n';
        }
    }
    return out.str();
}

struct Case {
    const char* name;
    const char* response;
    const char* ties;
    const char* random;
    const char* more;
};

nlohmann::json run(const testing_support::TempFolder& dir, const Case& c, bool dense) {
    std::string program = std::string("proc tavro data=clustered;\n  class id;\n  model ") + c.response +
                          " = x1 x2 / ties=" + c.ties + ";\n" + c.more + "  random id / " + c.random +
                          " pconv=1e-10 solution;\n";
    if (dense) program += "  nloptions tech=nrridg;\n";
    program += "run;\n";
    write_text(dir / "p.tav", program);
    const CommandResult r = run_tavro_in(dir, "--json t.json p.tav", 300);
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir / "t.json");
    nlohmann::json tables;
    if (!in) return tables;
    const nlohmann::json document = nlohmann::json::parse(in);
    for (const nlohmann::json& item : document["items"])
        if (item.contains("name")) tables[item["name"].get<std::string>()] = item;
    return tables;
}

// Every number of the table's rows agrees to tol relative.
void expect_same_numbers(const nlohmann::json& ours, const nlohmann::json& dense, double tol, const std::string& what) {
    ASSERT_EQ(ours["rows"].size(), dense["rows"].size()) << what;
    for (std::size_t i = 0; i < ours["rows"].size(); ++i) {
        ASSERT_EQ(tavro::testing::element(tavro::testing::member(ours, "rows"), i).size(), tavro::testing::element(tavro::testing::member(dense, "rows"), i).size()) << what << " row " << i;
        for (std::size_t j = 0; j < tavro::testing::element(tavro::testing::member(ours, "rows"), i).size(); ++j) {
            const nlohmann::json& a = tavro::testing::row_value(ours, i, j);
            const nlohmann::json& b = tavro::testing::row_value(dense, i, j);
            if (!a.is_number() || !b.is_number()) continue;
            const double x = a.get<double>(), y = b.get<double>();
            EXPECT_NEAR(x, y, tol * std::max(1.0, std::fabs(y))) << what << " row " << i << " column " << j << " " << x << " " << y;
        }
    }
}

class BorderedSteps : public ::testing::TestWithParam<Case> {};

TEST_P(BorderedSteps, AgreeWithTheDenseNewtonFit) {
    const Case& c = GetParam();
    const testing_support::TempFolder dir(std::string("frailty_bordered_") + c.name);
    write_text(dir / "clustered.csv", clustered_rows());
    const nlohmann::json ours = run(dir, c, false), dense = run(dir, c, true);
    // The two fits stop at different points near the same optimum, within
    // 1e-6 relative in the estimates; the Wald statistics of the whole
    // frailty vector and the likelihood ratio magnify that about tenfold. A
    // fault in the frailty block (a left-out pair term is of the order of
    // 1/q of a diagonal one) moves the frailties' standard errors and the
    // adjusted degrees of freedom by far more.
    for (const char* table : {"CovParms", "FitStatistics", "ParameterEstimates", "SolutionR", "GlobalTests", "Type3"}) {
        ASSERT_TRUE(ours.contains(table) && dense.contains(table)) << table;
        const bool tests = std::string(table) == "GlobalTests" || std::string(table) == "Type3";
        expect_same_numbers(ours[table], dense[table], tests ? 5e-5 : 2e-6, table);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BorderedSteps,
    ::testing::Values(Case{"gamma_breslow", "time*status(0)", "breslow", "dist=gamma", ""},
                      Case{"gamma_efron_strata_weights", "time*status(0)", "efron", "dist=gamma",
                           "  strata s;\n  freq f;\n  weight w;\n"},
                      Case{"lognormal_breslow_weights", "time*status(0)", "breslow", "dist=lognormal", "  weight w;\n"},
                      Case{"lognormal_efron_ml", "time*status(0)", "efron", "dist=lognormal method=ml", "  freq f;\n"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The numbers of the COV rows of an OUTEST= data set, from the fifth field on.
std::vector<double> cov_values(const std::string& csv) {
    std::vector<double> out;
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(",COV,") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; std::getline(fields, field, ','); ++i)
            if (i >= 4) out.push_back(std::atof(field.c_str()));
    }
    return out;
}

// A gamma fit that prints nothing forms only the fixed effects' rows of
// H^-1 (through the frailty block's factor and the Schur complement): its
// OUTEST= covariance is the printing fit's, taken from the whole inverse.
TEST(BorderedSteps, FixedRowsOfTheInverseWithoutPrinting) {
    const testing_support::TempFolder dir("frailty_fixed_rows");
    write_text(dir / "rats.csv", slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "frailty" / "rats.csv"));
    std::string program;
    for (const char* print : {" noprint", ""})
        program += std::string("proc tavro data=rats") + print + " outest=est" + (*print != 0 ? "1" : "2") +
                   " covout;\n  class litter;\n  model time*status(0) = rx male / ties=efron;\n"
                   "  random litter / dist=gamma;\nrun;\n";
    write_text(dir / "p.tav", program);
    const CommandResult r = run_tavro_in(dir, "p.tav", 300);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> x = cov_values(slurp(dir / "est1.csv")), y = cov_values(slurp(dir / "est2.csv"));
    ASSERT_EQ(x.size(), y.size());
    ASSERT_GE(x.size(), 6u);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], 1e-12 * std::max(1.0, std::fabs(y[i]))) << i;
}

}  // namespace
}  // namespace tavro::testing
