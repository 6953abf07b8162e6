// Whole frailty fits under TIES=DISCRETE and EXACT, and of (start, stop]
// input. Where no two event times are tied, the discrete, exact, Breslow
// and Efron likelihoods are the same function, and a row split at some
// time into (0, s] and (s, t] is the row itself; so every table of the fit
// (the variance, the fixed effects, the frailties, the fit statistics and
// tests) agrees with the Breslow fit of the whole rows: the driver, the
// variance search and the tables take the widened plain passes end to end,
// per event time for the split rows. The member itself is checked where
// times are tied (frailty_ties_member_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "support/step_tables.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

// 25 clusters of 2 to 6 rows, two covariates, distinct times; with split,
// each row as two, (0, t/2] censored and (t/2, t] with the row's status.
std::string untied_rows(bool split) {
    std::ostringstream out;
    out.precision(12);
    out << (split ? "id,x1,x2,start,time,status\n" : "id,x1,x2,time,status\n");
    unsigned state = 777u;
    auto uniform = [&] {
        state = state * 1103515245u + 12345u;
        return ((state >> 8) & 0xFFFFu) / 65536.0;
    };
    for (int k = 0; k < 25; ++k) {
        const double frailty = 0.4 + 1.6 * uniform();
        for (int r = 0; r < 2 + k % 5; ++r) {
            const double x1 = uniform() - 0.5, x2 = (r + k) % 3;
            const double rate = frailty * std::exp(0.8 * x1 - 0.3 * x2);
            const double t = -std::log(1.0 - 0.999 * uniform()) / rate + 1e-6 * (10 * k + r);
            const int status = uniform() < 0.75 ? 1 : 0;
            if (!split) {
                out << k << ',' << x1 << ',' << x2 << ',' << t << ',' << status << '\n';
                continue;
            }
            out << k << ',' << x1 << ',' << x2 << ",0," << t / 2 << ",0\n";
            out << k << ',' << x1 << ',' << x2 << ',' << t / 2 << ',' << t << ',' << status << '\n';
        }
    }
    return out.str();
}

nlohmann::json run(const testing_support::TempFolder& dir, const std::string& ties, const std::string& dist,
                   bool split = false) {
    const std::string program = std::string("proc tavro data=") + (split ? "split" : "untied") + ";\n  class id;\n  model " +
                                (split ? "(start, time)" : "time") + "*status(0) = x1 x2 / ties=" + ties +
                                ";\n  random id / dist=" + dist + " solution;\nrun;\n";
    write_text(dir / "p.tav", program);
    const CommandResult r = run_tavro_in(dir, "--json t.json p.tav", 300);
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json tables;
    std::ifstream in(dir / "t.json");
    if (!in) return tables;
    const nlohmann::json document = nlohmann::json::parse(in);
    for (const nlohmann::json& item : document["items"])
        if (item.contains("name")) tables[item["name"].get<std::string>()] = item;
    return tables;
}

class FrailtyTiesSteps : public ::testing::TestWithParam<const char*> {};

TEST_P(FrailtyTiesSteps, UntiedTimesGiveTheBreslowFit) {
    const testing_support::TempFolder dir(std::string("frailty_ties_") + GetParam());
    write_text(dir / "untied.csv", untied_rows(false));
    write_text(dir / "split.csv", untied_rows(true));
    for (const auto& [dist, split] : {std::pair{"gamma", false}, std::pair{"lognormal", false}, std::pair{"gamma", true}}) {
        const nlohmann::json breslow = run(dir, "breslow", dist), other = run(dir, GetParam(), dist, split);
        // The same function evaluated in another order of operations: the
        // inner optima agree to the optimizer's convergence (about 1e-8
        // relative), the variance search's to its PCONV=; the tables are
        // printed to 4 to 6 significant digits, so 1e-6 relative catches any
        // difference of the functions.
        for (const char* table : {"CovParms", "FitStatistics", "ParameterEstimates", "SolutionR", "GlobalTests"}) {
            ASSERT_TRUE(breslow.contains(table) && other.contains(table)) << table << " " << dist;
            const nlohmann::json& a = other[table]["rows"];
            const nlohmann::json& b = breslow[table]["rows"];
            ASSERT_EQ(a.size(), b.size()) << table;
            for (std::size_t i = 0; i < a.size(); ++i) {
                ASSERT_EQ(a[i].size(), b[i].size()) << table << " " << dist << " row " << i;
                for (std::size_t j = 0; j < a[i].size(); ++j) {
                    if (!a[i][j].is_number() || !b[i][j].is_number()) {
                        EXPECT_EQ(a[i][j], b[i][j]) << table << " " << dist << " row " << i << " column " << j;
                        continue;
                    }
                    const double x = a[i][j].get<double>(), y = b[i][j].get<double>();
                    EXPECT_NEAR(x, y, 1e-6 * std::max(1.0, std::fabs(y)))
                        << table << " " << dist << " row " << i << " column " << j;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ties, FrailtyTiesSteps, ::testing::Values("discrete", "exact", "efron"));

}  // namespace
}  // namespace tavro::testing
