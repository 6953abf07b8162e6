// The parameters that the IterHistory, LastGradient, CovB and CorrB tables
// show, under their names. After a selection, those of the selected model
// only: FORWARD and BACKWARD on veteran keep karno and the cell type, and
// the two matrices equal R's vcov and cov2cor of that model
// (tests/reference/fit/selected_covariance.R). In a BY group that lacks a
// CLASS level, the group's own parameters: veteran without the adeno
// patients of the standard arm, by arm, against R's fit of each arm
// (tests/reference/fit/veteran_gap.R).
//
// Tolerance: the selection's last fit stops at GCONV=1e-16, so the
// covariance at its estimates matches R's (converged to rounding) to about
// 1e-9 relative; 1e-7 relative (1e-9 absolute for the correlations).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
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

TEST(ByGroupModelTables, ShowTheGroupsOwnParameters) {
    std::map<std::string, std::vector<std::pair<std::string, double>>> ref;
    for (const auto& row : testing_support::read_reference_csv("fit", "veteran_gap_estimates.csv"))
        ref["trt=" + row.at("trt")].emplace_back(row.at("name"), std::stod(row.at("value")));
    const testing::StepRun run = testing::run_step_tables(
        "gap_by", "proc tavro data=veteran_gap;\n   by trt;\n   class celltype;\n"
                  "   model time*status(0) = celltype karno / itprint covb gconv=1e-16;\nrun;\n", "fit");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    std::map<std::string, int> seen;
    for (const Json& item : run.items) {
        const std::string name = item["name"].get<std::string>();
        if (name != "IterHistory" && name != "LastGradient" && name != "CovB") continue;
        const std::string group = item["byGroup"][0]["name"].get<std::string>() + "=" + item["byGroup"][0]["formatted"].get<std::string>();
        SCOPED_TRACE(group + " " + name);
        ASSERT_TRUE(ref.count(group));
        const auto& want = ref.at(group);
        std::vector<std::string> names;
        for (const auto& [n, b] : want) names.push_back(n);
        std::vector<std::string> got = column_names(item);
        if (name == "IterHistory") got.erase(got.begin(), got.begin() + 3);  // Iteration, Ridge, LogLikelihood
        EXPECT_EQ(got, names);
        if (name == "IterHistory") {
            const std::size_t last = item["rows"].size() - 1;
            for (const auto& [n, b] : want) EXPECT_NEAR(testing::table_cell(item, last, n).get<double>(), b, 1e-7 * std::fabs(b)) << n;
        }
        ++seen[name];
    }
    EXPECT_EQ(seen, (std::map<std::string, int>{{"CovB", 2}, {"IterHistory", 2}, {"LastGradient", 2}}));
}

}  // namespace
}  // namespace tavro
