// Each BY group's own model, made at the end of a whole step's statement
// phase over a small data set sorted by its BY variable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/current_step.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/group_model.h"
#include "host/services.h"
#include "platform/data_sets.h"
#include "support/module_fixture.h"

namespace tavro::testing_support {
namespace {

// What one BY group's model held, copied out as values and strings so that the tests can still
// read it after take_group has deleted the group's pool and the step has ended. The three lists
// stay empty when status is not 0.
struct GroupSnapshot {
    std::int32_t status = -1;
    std::int32_t columns = 0;
    std::int32_t returnCode = 0;
    bool sharesStepNames = false;
    bool groupModel = false;  // modelSpec is not the step's model
    std::vector<std::string> names;
    std::vector<std::string> labels;
    std::vector<std::string> codedNames;  // of the first CLASS variable
};

struct StepSnapshot {
    std::int32_t stepColumns = 0;
    std::vector<GroupSnapshot> groups;
};

// These are globals because the end-of-task routine is a plain function pointer and can carry no
// state of its own.
StepSnapshot g_snap;
platform::DataSets* g_dataSets = nullptr;
EndOfTaskFn g_hook = nullptr;
std::int32_t (*g_register)(EndOfTaskFn) = nullptr;

// Takes the text by its stored length, so no terminator is relied on.
std::string text(const ParameterName& n) { return std::string(n.text, static_cast<std::size_t>(n.length)); }

// Makes one group's model with tvgbyi in a pool of its own, copies the results, then puts the
// context back as it was for the next group.
GroupSnapshot take_group(ProcContext* ctx) {
    GroupSnapshot g;
    ctx->host.groupPool = xmpoolc(0, 1024, 4098);
    g.status = tvgbyi(ctx);
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    g.groupModel = spec != ctx->levelBlock.masterModelSpec;
    g.columns = spec->columnCount;
    g.returnCode = ctx->returnCode;
    g.sharesStepNames = ctx->design.groupParameterNames == ctx->design.parameterNames;
    // A stopped group is recorded by its status, return code and column count alone; its lists are
    // not read.
    if (g.status == 0) {
        for (std::int32_t i = 0; i < spec->columnCount; ++i) {
            g.names.push_back(text(ctx->design.groupParameterNames[i]));
            g.labels.push_back(text(ctx->design.groupParameterLabels[i]));
        }
        if (ctx->design.codedColumnNames != nullptr && spec->classVarCount > 0) {
            const CodedColumnNames& c = ctx->design.codedColumnNames[0];
            for (std::int32_t l = 0; l < spec->classVars[0].levelCount; ++l) {
                // A coded name is read at the full width and its trailing blanks are then cut, so
                // that a padded "a" equals the plain "a" the tests expect.
                std::string s(c.names[l], static_cast<std::size_t>(c.width));
                while (!s.empty() && s.back() == ' ') s.pop_back();
                g.codedNames.push_back(s);
            }
        }
    }
    // Everything needed is copied by now, so the pool can go. Without the two resets below, the
    // next group would start from this group's model, and a code such as 108 would carry over into
    // its snapshot.
    xmpoold(ctx->host.groupPool);
    ctx->host.groupPool = nullptr;
    ctx->levelBlock.modelSpec = ctx->levelBlock.masterModelSpec;
    ctx->returnCode = 0;
    return g;
}

// Walks the BY groups of the step that has just ended its statement phase.
std::int32_t by_groups_hook() {
    ProcContext* ctx = current_context();
    g_snap = StepSnapshot{};
    // A step that ended before it had a model or input leaves the fresh, empty snapshot, so a
    // test's check of the group count fails rather than reading an earlier run's groups.
    if (ctx != nullptr && ctx->levelBlock.masterModelSpec != nullptr && ctx->options.inputData != nullptr) {
        g_snap.stepColumns = ctx->levelBlock.masterModelSpec->columnCount;
        // The BY statement's variable (the host's parse does not yet pass it
        // to the data set).
        std::string error;
        g_dataSets->setBy(static_cast<platform::DataSetObject*>(ctx->options.inputData), {"g"}, {}, false, &error);
        xbyrwnd(ctx->options.inputData, kRewindData);
        while (xbynext(ctx->options.inputData) > 0) g_snap.groups.push_back(take_group(ctx));
    }
    // The step's own routine runs last, after the walk has used the step's records, and its result
    // is passed on.
    return g_hook();
}

class GroupModelStepTest : public ModuleTest {
protected:
    GroupModelStepTest() {
        g_dataSets = &host.dataSets;
        // The loader's entry must be saved before it is replaced: the replacement keeps the step's
        // routine in g_hook and registers by_groups_hook in its place through the saved entry.
        g_register = host.anchor()->loader.xytexit;
        host.anchor()->loader.xytexit = [](EndOfTaskFn routine) {
            g_hook = routine;
            return g_register(&by_groups_hook);
        };
        dir = dataDir();
        // Group 1 has every level of k; group 2 lacks b; group 3 has a
        // single cluster u.
        std::ofstream(dir / "bydata.csv") << "g,t,c,x,k,u\n"
                                             "1,5,1,0.5,a,1\n1,3,0,1.5,b,2\n1,8,1,2.5,c,1\n1,2,1,1.0,a,2\n"
                                             "2,4,1,0.2,a,1\n2,6,0,1.1,c,2\n2,7,1,0.7,c,1\n"
                                             "3,1,1,0.3,a,1\n3,9,1,0.9,b,1\n3,2,0,0.4,c,1\n";
        host.dataSets.setDataDir(dir);
    }
    // at() throws on a missing group instead of reading past the end.
    const GroupSnapshot& group(std::size_t i) const { return g_snap.groups.at(i); }
    std::filesystem::path dir;
};

TEST_F(GroupModelStepTest, AGroupWithoutALevelHasOneColumnFewerNamedByTheStep) {
    run("proc tavro data=bydata; by g; class k; model t*c(0) = x k; run;");
    ASSERT_EQ(g_snap.groups.size(), 3u) << callLog();
    // x takes one column and the three levels of k take two, giving 3. Group 2 has only a and c,
    // so k takes one and the total is 2.
    EXPECT_EQ(g_snap.stepColumns, 3);
    const GroupSnapshot& all = group(0);
    EXPECT_EQ(all.status, 0);
    EXPECT_TRUE(all.groupModel);
    EXPECT_EQ(all.columns, 3);
    // With no column lost the group points at the step's own name array; a group that lacks a
    // column gets a separate one.
    EXPECT_TRUE(all.sharesStepNames);
    const GroupSnapshot& lacking = group(1);
    EXPECT_EQ(lacking.status, 0) << callLog();
    EXPECT_EQ(lacking.columns, 2);
    EXPECT_FALSE(lacking.sharesStepNames);
    ASSERT_EQ(lacking.names.size(), 2u);
    EXPECT_EQ(lacking.names[0], all.names[0]);
    EXPECT_EQ(lacking.names[1], all.names[1]);  // level a, as in the step
    EXPECT_EQ(lacking.labels[1], all.labels[1]);
    // The coded names cover each level the group has, so c is listed although k has a single
    // column here.
    EXPECT_EQ(lacking.codedNames, (std::vector<std::string>{"a", "c"}));
}

TEST_F(GroupModelStepTest, DataOrderThatCannotBeMatchedStopsTheGroup) {
    // In data order the step meets a, b, c; the third group meets a, b, c
    // too, the second a, c: both merge forward. A group meeting c before a
    // cannot be matched.
    std::ofstream(dir / "bydata2.csv") << "g,t,c,x,k\n"
                                             "1,5,1,0.5,a\n1,3,0,1.5,b\n1,8,1,2.5,c\n"
                                                             "2,4,1,0.2,c\n2,6,0,1.1,a\n";
    // order=data makes the row order count: group 2 has c in its first row and a in its second.
    run("proc tavro data=bydata2; by g; class k / order=data; model t*c(0) = x k; run;");
    ASSERT_EQ(g_snap.groups.size(), 2u) << callLog();
    EXPECT_EQ(group(0).status, 0);
    EXPECT_EQ(group(1).status, 1) << callLog();
    // This stop leaves return code 4, while a group without levels or with a single cluster leaves
    // 108.
    EXPECT_EQ(group(1).returnCode, 4);
    EXPECT_NE(callLog().find("ORDER=DATA"), std::string::npos) << callLog();
}

TEST_F(GroupModelStepTest, AGroupWithoutLevelsIsNotFitted) {
    // The empty last field in both rows of group 2 is a missing k, so that group has no level at
    // all, while group 1 has a and b.
    std::ofstream(dir / "bydata3.csv") << "g,t,c,x,k\n1,5,1,0.5,a\n1,3,0,1.5,b\n2,4,1,0.2,\n2,6,0,1.1,\n";
    run("proc tavro data=bydata3; by g; class k; model t*c(0) = x k; run;");
    ASSERT_EQ(g_snap.groups.size(), 2u) << callLog();
    EXPECT_EQ(group(0).status, 0);
    EXPECT_EQ(group(1).status, 1) << callLog();
    EXPECT_EQ(group(1).returnCode, 108);
    EXPECT_NE(callLog().find("has no level"), std::string::npos) << callLog();
}

TEST_F(GroupModelStepTest, ASingleClusterInAGroupIsNoFrailty) {
    run("proc tavro data=bydata; by g; class k u; model t*c(0) = x k; random u; run;");
    ASSERT_EQ(g_snap.groups.size(), 3u) << callLog();
    EXPECT_EQ(group(0).status, 0) << callLog();
    EXPECT_EQ(group(2).status, 1);
    EXPECT_EQ(group(2).returnCode, 108);
    // The group's own model was already in place when the single level of u stopped it: all three
    // rows of group 3 have u = 1.
    EXPECT_TRUE(group(2).groupModel);
    EXPECT_NE(callLog().find("only one level"), std::string::npos) << callLog();
}

// No step is run here: the bare context is given no BY variable and no group pool, and tvgbyi must
// return 0 with modelSpec still pointing at the same object.
TEST_F(GroupModelStepTest, WithoutByTheStepsModelServes) {
    auto ctx = std::make_unique<ProcContext>();
    ModelSpec spec{};
    ctx->levelBlock.modelSpec = &spec;
    EXPECT_EQ(tvgbyi(ctx.get()), 0);
    EXPECT_EQ(ctx->levelBlock.modelSpec, &spec);
}

}  // namespace
}  // namespace tavro::testing_support
