// The fit services and the Type 3 rows over a whole step's design: the
// MODEL statement sets up the design of the veteran data under GLM coding
// and registers the services; at the end of the step the Type 3 sums of
// squares of time on celltype*trt + karno equal car::Anova(type = 3) with
// contr.sum (tests/reference/design/type3_lm.R).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/proc_context.h"
#include "design/design_fixture.h"
#include "design/fit_services.h"
#include "design/type3_rows.h"
#include "driver/driver.h"
#include "support/end_of_task_hook.h"
#include "support/module_fixture.h"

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

}  // namespace
}  // namespace tavro
