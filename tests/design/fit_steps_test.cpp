// The fit services and the Type 3 rows over a whole step's design: the
// MODEL statement sets up the design of the veteran data under GLM coding
// and registers the services; at the end of the step the Type 3 sums of
// squares of time on celltype*trt + karno equal car::Anova(type = 3) with
// contr.sum (tests/reference/design/type3_lm.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/proc_context.h"
#include "design/design_fixture.h"
#include "design/design_row.h"
#include "design/fit_services.h"
#include "design/type3_rows.h"
#include "common/current_step.h"
#include "driver/driver.h"
#include "support/end_of_task_hook.h"
#include "support/module_fixture.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

// What the end of the step saw: per item ("sse", "sst", an effect's name)
// its sum of squares and degrees of freedom.
struct FitSnapshot {
    std::map<std::string, double> ss;
    std::map<std::string, std::int64_t> df;
    std::int32_t observations = 0;
};
FitSnapshot g_fit;

void take_fit_snapshot() {
    LevelBlock* lb = &current_context()->levelBlock;
    if (lb->modelSpec == nullptr || lb->fitServices.getXpXHandle == nullptr) return;
    g_fit.ss["sse"] = *static_cast<const double*>(zlevfit(lb, fitcode::kSSE, 0));
    g_fit.ss["sst"] = *static_cast<const double*>(zlevfit(lb, fitcode::kSST, 0));
    g_fit.observations = lb->observationsUsed;
    auto* basis = static_cast<EstimableBasis*>(zlevfit(lb, fitcode::kBasis));
    // The model of the hazard has no intercept effect: effect 0 takes part
    // in the Type 3 rows as every other effect does.
    ModelSpec* spec = lb->modelSpec;
    const std::uint8_t flags = spec->flags;
    spec->flags = static_cast<std::uint8_t>(flags | kSpecNoIntercept);
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        estimable_basis_restore(basis);
        ContrastRows* rows = zlevss(kType3Rows, e, basis, nullptr);
        auto* t = static_cast<FitTest*>(zlevfit(lb, fitcode::kTest, rows, 0, "ds"));
        std::string name = spec->effects[e].name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        g_fit.ss[name] = t->testSS[0];
        g_fit.df[name] = t->testDF;
    }
    spec->flags = flags;
    zlevfit(lb, fitcode::kRelease);
}

// A CONTRAST row of a SPLINE effect by level list: the spline's
// columns at karno = 60 minus those at karno = 80; beside it the same
// columns from the design rows at those values.
struct SplineSnapshot {
    std::vector<double> contrast;
    std::vector<double> designDifference;
    std::vector<double> row;  // the whole CONTRAST row
};
SplineSnapshot g_spline;

// The spline effect's columns of the design row at karno = value.
std::vector<double> spline_columns(LevelBlock* lb, const ModelEffect& effect, std::int32_t variable, double value) {
    const ModelSpec* spec = lb->modelSpec;
    std::vector<double> x(static_cast<std::size_t>(spec->variableCount) + 1, 0.0), row(static_cast<std::size_t>(spec->columnCount));
    std::vector<std::int32_t> levels(static_cast<std::size_t>(spec->classVarCount) + 1, 0);
    x[static_cast<std::size_t>(variable)] = value;
    tvgrgx(lb, x.data(), levels.data(), row.data());
    return std::vector<double>(row.begin() + effect.firstColumn, row.begin() + effect.firstColumn + effect.columnCount);
}

void take_spline_snapshot() {
    LevelBlock* lb = &current_context()->levelBlock;
    ModelSpec* spec = lb->modelSpec;
    if (spec == nullptr || spec->effectCount < 1 || spec->effects[0].constructedCompCount != 1) return;
    const ModelEffect& sk = spec->effects[0];
    const std::int32_t variable = spec->constructedEffects[sk.constructedComps[0]].contPositions[0];
    std::int32_t effects[] = {0}, numberEnds[] = {2}, bracketEnds[] = {2};
    double values[] = {60, 80}, coefs[] = {1, -1};
    ContrastRowSpec rs{};
    rs.rowCount = 1;
    rs.spec = spec;
    rs.termCount = 1;
    rs.termEffects = effects;
    rs.termNumberEnds = numberEnds;
    rs.termEndCount = 1;
    rs.values = values;
    rs.bracketCoefs = coefs;
    rs.termBracketEnds = bracketEnds;
    rs.fillContaining = 1;
    ContrastRows* rows = zlevcon(&rs);
    if (rows == nullptr) return;
    g_spline.row.assign(rows->rows, rows->rows + spec->columnCount);
    g_spline.contrast.assign(rows->rows + sk.firstColumn, rows->rows + sk.firstColumn + sk.columnCount);
    const auto at60 = spline_columns(lb, sk, variable, 60), at80 = spline_columns(lb, sk, variable, 80);
    g_spline.designDifference.clear();
    for (std::size_t j = 0; j < at60.size(); ++j) g_spline.designDifference.push_back(at60[j] - at80[j]);
}

class FitStepTest : public testing_support::ModuleTest {
protected:
    FitStepTest() {
        testing_support::inspect_at_end_of_task(host.anchor(), &take_fit_snapshot);
        host.dataSets.setDataDir(std::string(TAVRO_TEST_DATA_DIR) + "/design");
    }
};

// Sums of squares of size 1e4 to 1e6 from cross products of size 1e7:
// 1e-9 relative leaves several digits of room.
TEST_F(FitStepTest, Type3SumsOfSquaresOfAWholeStep) {
    g_fit = FitSnapshot{};
    run("proc tavro data=fit_veteran; class celltype trt / param=glm; "
        "model time*status(0) = celltype trt celltype*trt karno; run;");
    ASSERT_FALSE(g_fit.ss.empty()) << log();
    EXPECT_EQ(g_fit.observations, 137);
    int checked = 0;
    for (const auto& cells : testing::read_cells("fit_reference.csv")) {
        const std::string &effect = cells[0], &df = cells[1], &ss = cells[2];
        const std::string key = effect == "error" ? "sse" : effect == "total" ? "sst" : effect;
        SCOPED_TRACE(key);
        ASSERT_EQ(g_fit.ss.count(key), 1u) << [] {
            std::string keys;
            for (const auto& [k, v] : g_fit.ss) keys += k + "=" + std::to_string(v) + " ";
            return keys;
        }();
        const double expected = std::stod(ss);
        EXPECT_NEAR(g_fit.ss[key], expected, 1e-9 * expected);
        if (g_fit.df.count(key) != 0) {
            EXPECT_EQ(g_fit.df[key], std::stoi(df));
        }
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

TEST_F(FitStepTest, SplineLevelListEqualsDesignRows) {
    testing_support::g_endOfTaskInspect = &take_spline_snapshot;
    g_spline = SplineSnapshot{};
    run("proc tavro data=fit_veteran; class celltype; effect sk = spline(karno / knotmethod=equal(3)); "
        "model time*status(0) = sk celltype; run;");
    ASSERT_FALSE(g_spline.contrast.empty()) << log();
    ASSERT_EQ(g_spline.contrast.size(), g_spline.designDifference.size());
    double largest = 0;
    for (std::size_t j = 0; j < g_spline.contrast.size(); ++j) {
        EXPECT_DOUBLE_EQ(g_spline.contrast[j], g_spline.designDifference[j]) << j;
        largest = std::max(largest, std::fabs(g_spline.contrast[j]));
    }
    EXPECT_GT(largest, 0.1);
}

// A SPLIT spline named once, by level list, stands for its seven
// parts: each part's column spreads over the three columns of its own
// interaction with celltype (sk:k*celltype, columns 10 + 3(k - 1) on).
TEST_F(FitStepTest, SplitSplineCoversItsParts) {
    testing_support::g_endOfTaskInspect = &take_spline_snapshot;
    g_spline = SplineSnapshot{};
    run("proc tavro data=fit_veteran; class celltype; effect sk = spline(karno / knotmethod=equal(3) split); "
        "model time*status(0) = sk celltype sk*celltype; run;");
    ASSERT_EQ(g_spline.row.size(), 31u) << log();
    EXPECT_EQ(g_spline.contrast.size(), 1u);  // the first part's own column
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(g_spline.row[static_cast<std::size_t>(10 + 3 * k + j)], g_spline.row[static_cast<std::size_t>(k)] / 3);
    }
    for (int c = 7; c < 10; ++c) EXPECT_EQ(g_spline.row[static_cast<std::size_t>(c)], 0.0);
    double largest = 0;
    for (int k = 0; k < 7; ++k) largest = std::max(largest, std::fabs(g_spline.row[static_cast<std::size_t>(k)]));
    EXPECT_GT(largest, 0.1);
}

}  // namespace
}  // namespace tavro
