// Lining a BY group's design columns up with the step's parameters.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/records.h"
#include "data/group_model.h"
#include "support/module_fixture.h"

namespace tavro::testing_support {
namespace {

// A model of a continuous effect x, a CLASS effect g and a continuous effect
// z; g's columns stand for the listed levels (one row of columnLevels each).
struct Model {
    Model(const std::vector<std::string>& levels, const std::vector<std::int32_t>& columns) {
        for (const std::string& l : levels) texts.push_back(l + std::string(8 - l.size(), ' '));
        for (std::string& t : texts) pointers.push_back(t.data());
        classVar.levelCount = static_cast<std::int32_t>(levels.size());
        classVar.levelNameWidth = 8;
        classVar.levels = pointers.data();
        rows = columns;
        const auto k = static_cast<std::int32_t>(columns.size());
        effects[0].firstColumn = 0;
        effects[0].columnCount = 1;
        effects[1].firstColumn = 1;
        effects[1].columnCount = k;
        effects[1].classCompCount = 1;
        effects[1].classComps = &classComp;
        effects[1].columnLevels = rows.data();
        effects[1].columnLevelWidth = 1;
        effects[2].firstColumn = 1 + k;
        effects[2].columnCount = 1;
        spec.columnCount = 2 + k;
        spec.effectCount = 3;
        spec.effects = effects;
        spec.classVarCount = 1;
        spec.classVars = &classVar;
    }
    Model(const Model&) = delete;

    std::deque<std::string> texts;
    std::vector<char*> pointers;
    std::vector<std::int32_t> rows;
    std::int32_t classComp = 0;
    ClassVarRecord classVar{};
    ModelEffect effects[3]{};
    ModelSpec spec{};
};

class GroupModelTest : public ModuleTest {
protected:
    void SetUp() override {
        openOutputStep();
        ctx->host.auxPool = ctx->host.procPool;
        ctx->host.groupPool = ctx->host.procPool;
    }

    // The step's names x, g A, g B, g C, z (and labels "label of ...").
    void master_names(const std::vector<std::string>& names) {
        names_.assign(names.begin(), names.end());
        for (const std::string& n : names_) labels_.push_back("label of " + n);
        for (std::size_t i = 0; i < names_.size(); ++i) {
            parameters_.push_back({0, static_cast<std::int64_t>(names_[i].size()), names_[i].c_str()});
            parameterLabels_.push_back({0, static_cast<std::int64_t>(labels_[i].size()), labels_[i].c_str()});
        }
        ctx->design.parameterNames = parameters_.data();
        ctx->design.parameterLabels = parameterLabels_.data();
    }

    std::vector<std::string> group_names(std::int32_t count) const {
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < count; ++i) {
            out.push_back(ctx->design.groupParameterNames[i].text);
            EXPECT_EQ(std::string(ctx->design.groupParameterLabels[i].text), "label of " + out.back());
        }
        return out;
    }

    std::deque<std::string> names_, labels_;
    std::vector<ParameterName> parameters_, parameterLabels_;
};

TEST_F(GroupModelTest, MissingLevelLosesItsColumnAndKeepsTheOthersNames) {
    // Less than full rank: one column per level; the group lacks B.
    Model master({"A", "B", "C"}, {0, 1, 2});
    Model group({"A", "C"}, {0, 1});
    std::int32_t map[4];
    ASSERT_EQ(match_group_columns(&master.spec, &group.spec, map), 4);
    EXPECT_EQ(std::vector<std::int32_t>(map, map + 4), (std::vector<std::int32_t>{0, 1, 3, 4}));
    master_names({"x", "g A", "g B", "g C", "z"});
    EXPECT_EQ(group_parameter_lists(ctx, &master.spec, &group.spec), 0);
    EXPECT_EQ(group_names(4), (std::vector<std::string>{"x", "g A", "g C", "z"}));

    // Full rank with the last level as reference: A and B code the columns;
    // a group without B keeps A.
    Model fullMaster({"A", "B", "C"}, {0, 1});
    Model fullGroup({"A", "C"}, {0});
    ASSERT_EQ(match_group_columns(&fullMaster.spec, &fullGroup.spec, map), 3);
    EXPECT_EQ(std::vector<std::int32_t>(map, map + 3), (std::vector<std::int32_t>{0, 1, 3}));
}

TEST_F(GroupModelTest, AllColumnsPresentSharesTheStepsLists) {
    Model master({"A", "B"}, {0, 1});
    Model group({"A", "B"}, {0, 1});
    master_names({"x", "g A", "g B", "z"});
    EXPECT_EQ(group_parameter_lists(ctx, &master.spec, &group.spec), 0);
    EXPECT_EQ(ctx->design.groupParameterNames, ctx->design.parameterNames);
    EXPECT_EQ(ctx->design.groupParameterLabels, ctx->design.parameterLabels);
}

TEST_F(GroupModelTest, DataOrderThatDefeatsTheMergeStopsTheGroup) {
    // The step met B before A; the group meets A before B and lacks C. The
    // forward merge matches A, then cannot go back for B.
    Model master({"B", "A", "C"}, {0, 1, 2});
    Model group({"A", "B"}, {0, 1});
    std::int32_t map[4];
    EXPECT_EQ(match_group_columns(&master.spec, &group.spec, map), 3);
    master_names({"x", "g B", "g A", "g C", "z"});
    group.classVar.orderCode = LevelOrder::Data;
    const std::string log = logOf([&] { EXPECT_EQ(group_parameter_lists(ctx, &master.spec, &group.spec), 1); });
    EXPECT_NE(log.find("ORDER=DATA"), std::string::npos) << log;
    EXPECT_EQ(ctx->returnCode, 4);
    // Under another order the lists are built from the matched columns.
    group.classVar.orderCode = LevelOrder::Formatted;
    ctx->returnCode = 0;
    EXPECT_EQ(group_parameter_lists(ctx, &master.spec, &group.spec), 0);
    EXPECT_EQ(group_names(3), (std::vector<std::string>{"x", "g A", "z"}));
}

}  // namespace
}  // namespace tavro::testing_support
