// What docs/guide.md tells a user of R holds against R's own numbers
// (tests/reference/docs/guide_claims.R): the log-rank test is the score test
// under TIES=DISCRETE, GCONV=1e-10 and 1e-16 reach R's estimates where the
// default criterion stops a Newton step earlier, a CLASS variable's
// HAZARDRATIO takes R's direction under DIFF=REF and the inverse by
// default, and the Cox model's posterior survival leaves out the baseline's
// uncertainty that survfit's standard error and a piecewise baseline's
// posterior carry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/reference_csv.h"
#include "support/step_tables.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro {
namespace {

using testing::CommandResult;
using testing::run_step_tables;
using testing::run_tavro_in;
using testing::slurp;
using testing::table_cell;
using testing::write_text;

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

// At GCONV=1e-10 and 1e-16 the estimates and a TEST are R's to 1e-9 of
// their size; at the default the estimate of sex is off in its fifth digit.
TEST(GuideClaims, TighterGconvReachesRsEstimates) {
    const char* const names[] = {"age", "sex", "ph.ecog"};
    for (const std::string option : {" gconv=1e-10", " gconv=1e-16", ""}) {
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

// A CLASS variable's hazard ratio compares its levels as DIFF= says, not
// against REF=: by default the earlier level against the later, R's
// exp(coef) inverted; under DIFF=REF each level against REF=, R's
// direction, with R's Wald limits.
TEST(GuideClaims, HazardRatioOfAClassVariableFollowsDiff) {
    struct Case {
        const char* option;
        const char* description;
        bool inverse;
    };
    for (const Case& c : {Case{"", "trt 1 vs 2", true}, Case{" / diff=ref", "trt 2 vs 1", false}}) {
        SCOPED_TRACE(c.description);
        const auto run = run_step_tables("guide_claims",
                                         std::string("proc tavro data=veteran;\n   class trt(ref='1');\n   model "
                                                     "time*status(0) = trt karno / ties=efron gconv=1e-16;\n   hazardratio trt") +
                                             c.option + ";\nrun;\n",
                                         kExamples);
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        ASSERT_TRUE(run.tables.count("HazardRatios"));
        const auto& hr = run.tables.at("HazardRatios");
        ASSERT_EQ(hr["rows"].size(), 1u);
        EXPECT_EQ(table_cell(hr, 0, "Description").get<std::string>().find(c.description), 0u);
        const auto r = [&](const char* key) { return c.inverse ? 1.0 / claim(key) : claim(key); };
        EXPECT_NEAR(table_cell(hr, 0, "HazardRatio").get<double>(), r("hr_trt:ratio"), 1e-9);
        EXPECT_NEAR(table_cell(hr, 0, "WaldLower").get<double>(), r(c.inverse ? "hr_trt:upper" : "hr_trt:lower"), 1e-9);
        EXPECT_NEAR(table_cell(hr, 0, "WaldUpper").get<double>(), r(c.inverse ? "hr_trt:lower" : "hr_trt:upper"), 1e-9);
    }
}

// The posterior SD of the survival at one year (age 60, either sex) against
// survfit's standard error: about 0.56 and 0.77 of it when each draw takes
// Breslow's baseline, nearly all of it (0.94, 0.97) when the baseline is
// sampled too. The bands allow for the Monte-Carlo error of 5,000 draws.
TEST(GuideClaims, TheCoxModelsPosteriorCurvesLeaveOutTheBaselinesUncertainty) {
    const testing_support::TempFolder dir("guide_claims_bands");
    const std::filesystem::path examples = std::filesystem::path(TAVRO_TEST_DATA_DIR) / kExamples;
    for (const char* file : {"lung.csv", "lung_settings.csv"}) write_text(dir / file, slurp(examples / file));
    const std::string draws = " seed=5 nbi=1000 nmc=5000 statistics=none diagnostics=none;\n";
    const std::string program =
        "proc tavro data=lung;\n   model time*status(1) = age sex / ties=breslow;\n   bayes" + draws +
        "   baseline out=cox covariates=lung_settings stderr=se timelist=365;\nrun;\n"
        "proc tavro data=lung;\n   model time*status(1) = age sex;\n   bayes piecewise=loghazard(n=10)" + draws +
        "   baseline out=piecewise covariates=lung_settings stderr=se timelist=365;\nrun;\n";
    write_text(dir / "p.tav", program);
    const CommandResult run = run_tavro_in(dir, "p.tav", 120);
    ASSERT_EQ(run.status, 0) << run.err;
    struct Case {
        const char* file;
        double lower[2], upper[2];  // the ratio's band for each sex
    };
    for (const Case& c : {Case{"cox.csv", {0.50, 0.70}, {0.62, 0.84}}, Case{"piecewise.csv", {0.88, 0.88}, {1.05, 1.05}}}) {
        const auto rows = testing_support::read_csv_rows((dir / c.file).string());
        ASSERT_EQ(rows.size(), 2u) << c.file;
        for (std::size_t sex = 0; sex < 2; ++sex) {
            const double ratio = std::stod(rows[sex].at("se")) / claim("survfit_se:" + std::to_string(sex + 1));
            EXPECT_GT(ratio, c.lower[sex]) << c.file << " sex " << sex + 1;
            EXPECT_LT(ratio, c.upper[sex]) << c.file << " sex " << sex + 1;
        }
    }
}

}  // namespace
}  // namespace tavro
