// Constructed effects through whole steps: the EFFECT statements, the design
// set-up over the data and the DETAILS tables printed with the data summaries.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/detail_tables.h"
#include "support/end_of_task_hook.h"
#include "support/module_fixture.h"
#include "support/fit_stage_stub.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

class DetailStepTest : public ModuleTest {
    ::tavro::testing_support::FitStageStub fitStageStub_;  // the fit of the small data is not tested here
protected:
    // The driver prints the details with each BY group's data summaries.
    DetailStepTest() { host.dataSets.setDataDir(std::string(TAVRO_TEST_DATA_DIR) + "/design"); }
};

// lag_panel: subjects 1 to 3 over periods 1 to 3; subject 2 has no period 2,
// subject 3 no period 1.
TEST_F(DetailStepTest, DesignOfAPanelThroughTheStep) {
    ASSERT_EQ(run("proc tavro data=lag_panel; class id t x;"
                  "effect l = lag(x / period=t within=id nlag=1 details);"
                  "model time*status(0) = l; run;"),
              0)
        << log();
    const nlohmann::json items = json()["items"];
    const nlohmann::json* design = nullptr;
    for (const auto& item : items) {
        if (item.value("name", std::string()) == "LagDesign") design = &item;
    }
    ASSERT_NE(design, nullptr) << items.dump(1);
    EXPECT_EQ(ModuleTest::names(*design), (std::vector<std::string>{"id", "Period1", "Period2", "Period3"}));
    EXPECT_EQ((*design)["rows"],
              (nlohmann::json{{1.0, 0.0, 1.0, 0.0}, {2.0, 1.0, nullptr, 1.0}, {3.0, nullptr, 0.0, 0.0}}));
}

// The items of the named table, in emitted order.
std::vector<nlohmann::json> tables_named(const nlohmann::json& items, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& item : items) {
        if (item.value("name", std::string()) == name) out.push_back(item);
    }
    return out;
}

// Spline and polynomial details from the knots and scalings that the set-up
// placed on lung: a cubic B-spline with three equally spaced knots (nine
// knots, seven columns), a split spline printed once, multiscale knots of
// scales 0 to 2, and a standardized polynomial.
TEST_F(DetailStepTest, SplineAndPolynomialDetailsThroughTheStep) {
    ASSERT_EQ(run("proc tavro data=lung;"
                  "effect sp = spline(age / details);"
                  "effect sps = spline(inst / split details);"
                  "effect ms = spline(age / knotmethod=multiscale(endscale=2) details);"
                  "effect pl = poly(age inst / degree=2 standardize(method=range)=center details);"
                  "model time*status(0) = sp sps ms pl; run;"),
              0)
        << log();
    const nlohmann::json items = json()["items"];
    const std::vector<nlohmann::json> knots = tables_named(items, "SplineKnots");
    ASSERT_EQ(knots.size(), 3u) << log();
    std::vector<nlohmann::json> boundary;
    for (const auto& row : knots[0]["rows"]) boundary.push_back(row[1]);
    EXPECT_EQ(boundary, (std::vector<nlohmann::json>{1, 1, 1, 0, 0, 0, 1, 1, 1}));
    const std::vector<nlohmann::json> basis = tables_named(items, "BSplineDetails");
    ASSERT_EQ(basis.size(), 3u);
    std::vector<nlohmann::json> supporting;
    const int at = 4;  // Variable, Column, Left, Right, SupportingKnots
    for (const auto& row : basis[0]["rows"]) supporting.push_back(row[at]);
    EXPECT_EQ(supporting, (std::vector<nlohmann::json>{"1-4", "1-5", "2-6", "3-7", "4-8", "5-9", "6-9"}));
    EXPECT_EQ(basis[1]["rows"].size(), 7u);  // the split spline: one table from its first record
    // Multiscale: the scales' knots one after the other, each later scale
    // marked.
    const nlohmann::json& scales = knots[2];
    ASSERT_EQ(ModuleTest::names(scales)[1], "Scale");
    std::vector<int> scaleOfRow;
    for (const auto& row : scales["rows"]) scaleOfRow.push_back(row[1].get<int>());
    EXPECT_TRUE(std::is_sorted(scaleOfRow.begin(), scaleOfRow.end()));
    EXPECT_EQ(scaleOfRow.front(), 0);
    EXPECT_EQ(scaleOfRow.back(), 2);
    const std::vector<nlohmann::json> scaling = tables_named(items, "PolynomialScaling");
    ASSERT_EQ(scaling.size(), 1u);
    EXPECT_EQ(ModuleTest::names(scaling[0]), (std::vector<std::string>{"Variable", "Minimum", "Maximum", "Center"}));
    EXPECT_EQ(scaling[0]["rows"].size(), 2u);
}

}  // namespace
}  // namespace tavro
