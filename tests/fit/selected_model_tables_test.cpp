// After a selection the CovB, CorrB and LastGradient tables show the
// parameters of the selected model only, under their names: FORWARD and
// BACKWARD on veteran keep karno and the cell type, and the two matrices
// equal R's vcov and cov2cor of that model
// (tests/reference/fit/selected_covariance.R).
//
// Tolerance: the selection's last fit stops at GCONV=1e-16, so the
// covariance at its estimates matches R's (converged to rounding) to about
// 1e-9 relative; 1e-7 relative (1e-9 absolute for the correlations).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/step_tables.h"

namespace tavro {
namespace {

using Json = nlohmann::json;

std::vector<std::string> column_names(const Json& table) {
    std::vector<std::string> names;
    for (const Json& c : table["columns"])
        if (c["name"] != "RowName") names.push_back(c["name"].get<std::string>());
    return names;
}

class SelectedModelTables : public ::testing::TestWithParam<const char*> {};

TEST_P(SelectedModelTables, ShowOnlyTheSelectedParameters) {
    const std::string method = GetParam();
    const auto ref = testing_support::read_name_values("fit", "selected_covariance.csv");
    std::vector<std::string> params;
    for (std::size_t i = 0; ref.count("param" + std::to_string(i)); ++i) params.push_back(ref.at("param" + std::to_string(i)));
    const std::string program = "proc tavro data=glm_veteran;\n   class celltype;\n   model time*status(0) = karno age celltype / selection=" +
                                method + " covb corrb itprint gconv=1e-16;\nrun;\n";
    const testing::StepRun run = testing::run_step_tables("selected_" + method, program, "fit");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    for (const char* name : {"CovB", "CorrB", "LastGradient"}) {
        ASSERT_TRUE(run.tables.count(name)) << name;
        EXPECT_EQ(column_names(run.tables.at(name)), params) << name;
    }
    const Json& cov = run.tables.at("CovB");
    const Json& corr = run.tables.at("CorrB");
    ASSERT_EQ(cov["rows"].size(), params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        EXPECT_EQ(testing::table_cell(cov, i, "RowName"), params[i]);
        for (std::size_t j = 0; j <= i; ++j) {
            const std::string ij = std::to_string(i) + "_" + std::to_string(j);
            const double v = std::stod(ref.at("cov" + ij));
            EXPECT_NEAR(testing::table_cell(cov, i, params[j]).get<double>(), v, 1e-7 * std::fabs(v)) << ij;
            EXPECT_NEAR(testing::table_cell(corr, i, params[j]).get<double>(), std::stod(ref.at("corr" + ij)), 1e-9) << ij;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, SelectedModelTables, ::testing::Values("forward", "backward"));

}  // namespace
}  // namespace tavro
