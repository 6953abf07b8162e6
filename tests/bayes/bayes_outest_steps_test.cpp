// OUTEST= under BAYES: the maximum-likelihood fit that starts the Cox
// model's analysis (tests/data/bayes/mle.csv, coxph's estimates and standard
// errors from tests/reference/bayes/cox_fits.R), as PARMS and, with COVOUT,
// the model-based covariance as COV rows, never a robust covariance, and
// never posterior summaries. The fit runs to GCONV=1e-12, so that its
// values agree with coxph's to 1e-6 of the standard errors.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

TEST(BayesOutest, HoldsTheMaximumLikelihoodFit) {
    const testing_support::TempFolder dir("bayes_outest");
    write_text(dir / "p.tav",
               "proc tavro data=veteran outest=\"est.csv\" covout covs noprint;\n"
               "  model time*status(0) = karno trt / ties=efron gconv=1e-12;\n"
               "  bayes seed=4 nbi=20 nmc=100 coeffprior=zellner(g=0.01);\nrun;\n");
    const CommandResult r = run_tavro_in(dir, "--data-dir " + std::string(TAVRO_TEST_DATA_DIR) + "/bayes p.tav", 300);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::filesystem::exists(dir / "est.csv"));
    const auto rows = testing_support::read_csv_rows((dir / "est.csv").string());
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::string> types, names;
    for (const auto& row : rows) {
        types.push_back(row.at("_TYPE_"));
        names.push_back(row.at("_NAME_"));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"PARMS", "COV", "COV"}));
    EXPECT_EQ(names, (std::vector<std::string>{"time", "karno", "trt"}));
    std::size_t diagonal = 1;
    for (const auto& ref : testing_support::read_reference_csv("bayes", "mle.csv")) {
        if (ref.at("model") != "veteran" || ref.at("ties") != "efron") continue;
        const std::string parameter = ref.at("parameter");
        const double estimate = std::stod(ref.at("estimate")), se = std::stod(ref.at("stderr"));
        EXPECT_NEAR(std::stod(rows[0].at(parameter)), estimate, 1e-6 * se) << parameter;
        EXPECT_NEAR(std::stod(rows[diagonal++].at(parameter)), se * se, 1e-6 * se * se) << parameter;
    }
    EXPECT_EQ(diagonal, 3u) << "no reference rows";
}

}  // namespace
}  // namespace tavro::testing
