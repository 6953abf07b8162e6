// A LAG effect through a whole step: the EFFECT statement, the design set-up
// over the data and the DETAILS tables printed from the step's model.
#include <nlohmann/json.hpp>

#include "design/detail_tables.h"
#include "support/end_of_task_hook.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// Prints the details of the step's model while it is alive.
void print_details() {
    ProcContext* ctx = current_context();
    ModelSpec* spec = ctx->levelBlock.modelSpec != nullptr ? ctx->levelBlock.modelSpec : ctx->levelBlock.masterModelSpec;
    if (spec != nullptr && ctx->outputManager != nullptr) zlevPrintEftDetails(ctx->outputManager, spec);
}

class LagStepTest : public ModuleTest {
protected:
    LagStepTest() {
        testing_support::inspect_at_end_of_task(host.anchor(), &print_details);
        host.dataSets.setDataDir(std::string(TAVRO_TEST_DATA_DIR) + "/design");
    }
    ~LagStepTest() override { testing_support::g_endOfTaskInspect = nullptr; }
};

// lag_panel: subjects 1 to 3 over periods 1 to 3; subject 2 has no period 2,
// subject 3 no period 1.
TEST_F(LagStepTest, DesignOfAPanelThroughTheStep) {
    ASSERT_EQ(run("proc tavro data=lag_panel; class id t x;"
                  "effect l = lag(x / period=t within=id nlag=1 details);"
                  "model time*status(0) = l; run;"),
              0)
        << log();
    const nlohmann::json items = json()["items"];
    const nlohmann::json* design = nullptr;
    for (const auto& item : items) {
        if (item["name"] == "LagDesign") design = &item;
    }
    ASSERT_NE(design, nullptr) << items.dump(1);
    EXPECT_EQ(ModuleTest::names(*design), (std::vector<std::string>{"id", "Period1", "Period2", "Period3"}));
    EXPECT_EQ((*design)["rows"],
              (nlohmann::json{{1.0, 0.0, 1.0, 0.0}, {2.0, 1.0, nullptr, 1.0}, {3.0, nullptr, 0.0, 0.0}}));
}

}  // namespace
}  // namespace tavro
