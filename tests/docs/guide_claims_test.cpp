// What docs/guide.md tells a user of R holds against R's own numbers
// (tests/reference/docs/guide_claims.R): the log-rank test is the score test
// under TIES=DISCRETE, and GCONV=1e-10 reaches R's estimates where the
// default criterion stops a Newton step earlier.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/reference_csv.h"
#include "support/step_tables.h"

namespace tavro {
namespace {

using testing::run_step_tables;
using testing::table_cell;

const std::string kExamples = "../../examples";

double claim(const std::string& key) {
    for (const auto& row : testing_support::read_reference_csv("docs", "guide_claims.csv"))
        if (row.at("key") == key) return std::stod(row.at("value"));
    ADD_FAILURE() << "no reference value " << key;
    return NAN;
}

// The score row of the global tests is survdiff's chi-square, with and
// without strata.
TEST(GuideClaims, TheLogRankTestIsTheScoreTestUnderDiscreteTies) {
    struct Case {
        std::string strata, key;
    };
    for (const Case& c : {Case{"", "logrank"}, Case{"   strata ph_ecog;\n", "logrank_strata"}}) {
        SCOPED_TRACE(c.key);
        const auto run = run_step_tables("guide_claims",
                                         "proc tavro data=lung;\n" + c.strata +
                                             "   class sex;\n   model time*status(1) = sex / ties=discrete;\nrun;\n",
                                         kExamples);
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        const auto& global = run.tables.at("GlobalTests");
        EXPECT_EQ(table_cell(global, 1, "Test"), "Score");
        EXPECT_NEAR(table_cell(global, 1, "ChiSq").get<double>(), claim(c.key), 1e-9 * claim(c.key));
    }
}

// At GCONV=1e-10 the estimates and a TEST are R's to 1e-9 of their size; at
// the default the estimate of sex is off in its fifth digit.
TEST(GuideClaims, TighterGconvReachesRsEstimates) {
    const char* const names[] = {"age", "sex", "ph.ecog"};
    for (const std::string option : {" gconv=1e-10", ""}) {
        SCOPED_TRACE(option);
        const auto run = run_step_tables("guide_claims",
                                         "proc tavro data=lung;\n   model time*status(1) = age sex ph_ecog / ties=efron" +
                                             option + ";\n   test age = 0, sex = 0;\nrun;\n",
                                         kExamples);
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        const auto& estimates = run.tables.at("ParameterEstimates");
        for (std::size_t j = 0; j < 3; ++j) {
            const double r = claim(std::string("efron:") + names[j]);
            const double error = std::fabs(table_cell(estimates, j, "Estimate").get<double>() - r) / std::fabs(r);
            if (!option.empty()) {
                EXPECT_LT(error, 1e-9) << names[j];
            } else if (j == 1) {
                EXPECT_GT(error, 1e-5) << "the default criterion now reaches R's estimate of sex";
            }
        }
        if (!option.empty()) {
            EXPECT_NEAR(table_cell(run.tables.at("TestStmts"), 0, "WaldChiSq").get<double>(), claim("wald_age_sex"), 1e-8);
        }
    }
}

}  // namespace
}  // namespace tavro
