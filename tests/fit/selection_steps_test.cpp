// Whole steps with a selection: the MODEL statement's options, the CLASS
// effect and the hierarchy lists of the set-up, the data pass's starting
// model and the fit stage give the forward path of the lung data that R's
// coxph replays (tests/reference/fit/selection.R, case forward_single).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fit/selection_paths.h"
#include "support/module_fixture.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

using Json = nlohmann::json;

class SelectionStepTest : public ModuleTest {
protected:
    SelectionStepTest() { host.dataSets.setDataDir(std::string(TAVRO_TEST_DATA_DIR) + "/fit"); }

    // The replay's rows of a case and table, with the whole step's names.
    static std::vector<PathRow> Replay(const std::string& name, const std::string& table) {
        std::vector<PathRow> out;
        const auto paths = ReadPaths();
        for (PathRow r : paths.at(name)) {
            if (r.table != table) continue;
            if (r.effect == "ph_ecog") r.effect = "ecog";
            if (r.effect == "age*ph_ecog") r.effect = "age*ecog";
            out.push_back(r);
        }
        return out;
    }
};

TEST_F(SelectionStepTest, ForwardPathOfTheLungDataEqualsTheReplay) {
    const std::string program =
        "proc tavro data=lung_selection; class ecog / param=ref;"
        " model time*status(0) = age sex ecog ph_karno pat_karno meal_cal wt_loss age*sex age*ecog"
        " / selection=forward slentry=0.3 details ties=efron gconv=1e-16; run;";
    ASSERT_EQ(run(program), 0) << callLog();
    const std::vector<PathRow> entered = Replay("forward_single", "entered");
    const std::vector<PathRow> tested = Replay("forward_single", "enter");
    const Json document = json();
    std::size_t t = 0;
    const Json* summary = nullptr;
    for (const Json& item : document["items"]) {
        const std::string name = item.value("name", "");
        if (name == "ModelBuildingSummary") summary = &item;
        if (name != "EffectsToEnter") continue;
        for (std::size_t k = 0; k < item["rows"].size(); ++k, ++t) {
            ASSERT_LT(t, tested.size());
            std::string effect = tableCell(item, k, "Effect").get<std::string>();
            effect.erase(effect.find_last_not_of(' ') + 1);
            EXPECT_EQ(effect, tested[t].effect);
            EXPECT_NEAR(tableCell(item, k, "ScoreChiSq").get<double>(), tested[t].chisq, 1e-6 * tested[t].chisq + 1e-9);
        }
    }
    EXPECT_EQ(t, tested.size());
    ASSERT_NE(summary, nullptr);
    ASSERT_EQ((*summary)["rows"].size(), entered.size());
    for (std::size_t k = 0; k < entered.size(); ++k) {
        std::string effect = tableCell(*summary, k, "EffectEntered").get<std::string>();
        effect.erase(effect.find_last_not_of(' ') + 1);
        EXPECT_EQ(effect, entered[k].effect);
        EXPECT_EQ(tableCell(*summary, k, "DF").get<double>(), entered[k].df);
        EXPECT_NEAR(tableCell(*summary, k, "ScoreChiSq").get<double>(), entered[k].chisq, 1e-6 * entered[k].chisq);
    }
    EXPECT_NE(callLog().find("GCONV"), std::string::npos);
}

}  // namespace
}  // namespace tavro::testing_support
