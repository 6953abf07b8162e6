// Whole steps set up their design: the level tables of GLM coding and the
// columns of reference coding on lung, veteran and colon, against R's
// table() of the observed combinations and model.matrix
// (tests/reference/design/design.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/current_step.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/services.h"
#include "design/step_hook.h"
#include "support/module_fixture.h"
#include "support/fit_stage_stub.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

struct EffectSnapshot {
    std::string name;
    std::int32_t columns = 0;
    std::vector<std::string> rows;  // the level table, "a|b" per row
};

struct StepSnapshot {
    bool taken = false;
    std::int32_t columnCount = 0;
    std::int32_t specReturnCode = 0;
    std::vector<EffectSnapshot> effects;
    std::vector<std::string> names;
    std::vector<std::string> labels;
    std::int32_t nameWidth = 0;
    std::int32_t labelWidth = 0;
    std::int32_t randomColumns = -1;  // of the random-effect model, when there is one
};

StepSnapshot g_snap;

std::string level_text(const ClassVarRecord& v, std::int32_t level) {
    if (level < 0 || level >= v.levelCount) return "?";
    std::string s(v.levels[level], static_cast<std::size_t>(v.levelNameWidth));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Copies what the step set up while its records are alive.
void take_snapshot() {
    const ProcContext* ctx = current_context();
    const ModelSpec* spec = ctx->levelBlock.masterModelSpec;
    g_snap = StepSnapshot{};
    if (spec != nullptr) {
        g_snap.taken = true;
        g_snap.columnCount = spec->columnCount;
        g_snap.specReturnCode = spec->specReturnCode;
        for (std::int32_t e = 0; e < spec->effectCount; ++e) {
            const ModelEffect& effect = spec->effects[e];
            EffectSnapshot s{effect.name != nullptr ? effect.name : "", effect.columnCount, {}};
            const bool fullRank = (spec->flags & kSpecFullRank) != 0;
            for (std::int32_t r = 0; !fullRank && effect.levelTable != nullptr && r < effect.levelCount; ++r) {
                std::string row;
                for (std::int32_t c = 0; c < effect.classCompCount; ++c) {
                    if (c > 0) row += "|";
                    row += level_text(spec->classVars[effect.classComps[c]], effect.levelTable[r * effect.classCompCount + c]);
                }
                s.rows.push_back(row);
            }
            g_snap.effects.push_back(s);
        }
        for (std::int32_t i = 0; i < ctx->design.parameterCount; ++i) {
            g_snap.names.emplace_back(ctx->design.parameterNames[i].text, static_cast<std::size_t>(ctx->design.parameterNames[i].length));
            g_snap.labels.emplace_back(ctx->design.parameterLabels[i].text, static_cast<std::size_t>(ctx->design.parameterLabels[i].length));
        }
        if (ctx->requests.frailty != nullptr && ctx->requests.frailty->randomModelSpec != nullptr)
            g_snap.randomColumns = ctx->requests.frailty->randomModelSpec->columnCount;
        g_snap.nameWidth = ctx->design.parameterNameWidth;
        g_snap.labelWidth = ctx->design.parameterLabelWidth;
    }
}

std::vector<std::vector<std::string>> read_csv(const std::string& file) {
    std::ifstream in(std::string(TAVRO_TEST_DATA_DIR) + "/design/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ls(line);
        for (std::string cell; std::getline(ls, cell, ',');) cells.push_back(cell);
        if (!line.empty() && line.back() == ',') cells.emplace_back();
        rows.push_back(cells);
    }
    return rows;
}

class DesignStepTest : public ModuleTest {
    ::tavro::testing_support::FitStageStub fitStageStub_;  // the fit of the small data is not tested here
protected:
    DesignStepTest() {
        testing::install_step_end_hook(host);
        testing::g_atStepEnd = &take_snapshot;
        host.dataSets.setDataDir(std::string(TAVRO_TEST_DATA_DIR) + "/design");
    }
    // Runs one step; its code.
    int step(const std::string& program) {
        g_snap = StepSnapshot{};
        run(program);
        return codes.empty() ? -1 : codes.back();
    }
    const EffectSnapshot* effect(const std::string& name) const {
        for (const EffectSnapshot& e : g_snap.effects) {
            if (e.name == name) return &e;
        }
        return nullptr;
    }
};

struct Case {
    const char* name;     // the case of the reference files
    const char* classes;  // the CLASS statement's variables
    const char* model;    // the MODEL statement
};

const Case kCases[] = {
    {"lung", "sex ph_ecog", "model time*status(1) = age sex ph_ecog sex*ph_ecog;"},
    {"veteran", "celltype prior", "model time*status(0) = karno celltype prior(celltype);"},
    {"colon", "rx differ extent", "model time*status(0) = rx differ extent differ*extent nodes rx*extent;"},
};

void set_macro(const char* name, const char* value) {
    xjsympc(xalanch(), name, static_cast<std::int32_t>(std::strlen(name)), value,
            static_cast<std::int32_t>(std::strlen(value)), 0, 0);
}

// Serial, or with the level workers (CPUCOUNT=2: four workers) collecting
// the levels and then the level combinations.
class DesignThreadsTest : public DesignStepTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DesignStepTest::SetUp();
        std::string error;
        host.options.set("CPUCOUNT", "2", &error);
        host.options.set("THREADS", "1", &error);
        set_macro("_testthreadzlev", GetParam() ? "1" : "0");
    }
    void TearDown() override {
        set_macro("_testthreadzlev", ".");
        DesignStepTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(SerialAndThreaded, DesignThreadsTest, ::testing::Bool());

// Under GLM coding every effect has one table row and one column per level
// combination seen in the complete observations, in key order.
TEST_P(DesignThreadsTest, LevelTablesEqualTheObservedCombinations) {
    const auto tables = read_csv("level_tables.csv");
    const auto columns = read_csv("columns.csv");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string program = std::string("proc tavro data=") + c.name + "; class " + c.classes + " / param=glm; " + c.model + " run;";
        ASSERT_EQ(step(program), 0) << callLog();
        ASSERT_TRUE(g_snap.taken);
        std::int32_t total = 0;
        for (const auto& row : columns) {
            if (row[0] != c.name || row[1] != "glm") continue;
            const EffectSnapshot* e = effect(row[2]);
            ASSERT_NE(e, nullptr) << row[2];
            EXPECT_EQ(e->columns, std::stoi(row[3])) << row[2];
            total += std::stoi(row[3]);
            std::vector<std::string> expected;
            for (const auto& t : tables) {
                if (t[0] == c.name && t[1] == row[2]) expected.push_back(t[3]);
            }
            if (!expected.empty()) {
                EXPECT_EQ(e->rows, expected) << row[2];
            }
        }
        EXPECT_EQ(g_snap.columnCount, total);
        EXPECT_EQ(static_cast<std::int32_t>(g_snap.names.size()), total);
    }
}

// R's column name of a reference-coded column ("sex1:ph_ecog0", the
// nesting factor first in "celltypeadeno:prior0") as a parameter name: the
// crossed parts first, then the nesting parts, joined, each character that
// is no letter, digit or underscore made an underscore.
std::string parameter_name_of(const std::string& rName, int nestingParts) {
    std::vector<std::string> parts;
    std::stringstream ss(rName);
    for (std::string part; std::getline(ss, part, ':');) parts.push_back(part);
    std::rotate(parts.begin(), parts.begin() + nestingParts, parts.end());
    std::string name;
    for (const std::string& part : parts) name += part;
    for (char& ch : name) {
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0 && ch != '_') ch = '_';
    }
    return name;
}

// Under reference coding (full rank) every effect has the columns of
// model.matrix without its intercept, and the parameter names are those
// of R's columns, unique.
TEST_F(DesignStepTest, ReferenceColumnsEqualModelMatrix) {
    const auto columns = read_csv("columns.csv");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string program = std::string("proc tavro data=") + c.name + "; class " + c.classes + "; " + c.model + " run;";
        ASSERT_EQ(step(program), 0) << callLog();
        std::int32_t total = 0;
        std::vector<std::string> expected;
        for (const auto& row : columns) {
            if (row[0] != c.name || row[1] != "ref") continue;
            const EffectSnapshot* e = effect(row[2]);
            ASSERT_NE(e, nullptr) << row[2];
            EXPECT_EQ(e->columns, std::stoi(row[3])) << row[2];
            total += std::stoi(row[3]);
            const int nesting = row[2].find('(') != std::string::npos ? 1 : 0;
            std::stringstream ss(row[4]);
            for (std::string rName; ss >> rName;) expected.push_back(parameter_name_of(rName, nesting));
        }
        EXPECT_EQ(g_snap.columnCount, total);
        std::vector<std::string> names = g_snap.names;
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "names repeat";
    }
}

// The parameter names and labels reach the context with their widths; the
// reference level given by value moves the column to the other level.
TEST_F(DesignStepTest, ParameterNamesLabelsAndReferenceByValue) {
    ASSERT_EQ(step("proc tavro data=lung; class sex(ref='1') ph_ecog; model time*status(1) = age sex ph_ecog; run;"), 0)
        << callLog();
    EXPECT_EQ(g_snap.names, (std::vector<std::string>{"age", "sex2", "ph_ecog0", "ph_ecog1", "ph_ecog2"}));
    ASSERT_EQ(g_snap.labels.size(), 5u);
    std::size_t widest = 0;
    for (const std::string& label : g_snap.labels) widest = std::max(widest, label.size());
    EXPECT_EQ(g_snap.nameWidth, 8);
    EXPECT_EQ(g_snap.labelWidth, static_cast<std::int32_t>(widest));
    EXPECT_GT(g_snap.labelWidth, 0);
}

// A set-up that cannot be done ends the step with 1008: no level for a
// CLASS variable (message 418), a reference value that is no level (its
// own message, not 418).
TEST_F(DesignStepTest, FailedSetUpEndsTheStep) {
    const std::string path = (dataDir() / "design_nolevels.csv").string();
    std::ofstream(path) << "t,c,g,x\n5,1,.,1\n3,0,.,2\n";
    EXPECT_EQ(step("proc tavro data=\"" + path + "\"; class g; model t*c(0) = g x; run;"), 1008);
    EXPECT_NE(callLog().find("No observation is usable for the model"), std::string::npos) << callLog();
    EXPECT_EQ(step("proc tavro data=lung; class sex(ref='9'); model time*status(1) = sex; run;"), 1008);
    EXPECT_NE(callLog().find("The reference level given for the CLASS variable sex is not one of its levels"),
              std::string::npos)
        << callLog();
    EXPECT_EQ(callLog().find("No observation is usable"), std::string::npos) << callLog();
    EXPECT_EQ(g_snap.specReturnCode, 112);
}

// With BY variables the set-up of the MODEL statement reads the whole data
// set across its BY groups.
TEST_F(DesignStepTest, ModelSetUpReadsAcrossByGroups) {
    const std::string path = (dataDir() / "design_by.csv").string();
    std::ofstream(path) << "grp,t,c,g,x\n1,5,1,a,1\n1,3,0,b,2\n2,4,1,c,3\n2,6,0,a,4\n";
    ASSERT_EQ(step("proc tavro data=\"" + path + "\"; by grp; class g / param=glm; model t*c(0) = g x; run;"), 0)
        << callLog();
    const EffectSnapshot* g = effect("g");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->rows, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(g_snap.columnCount, 4);
}

// The random effect of RANDOM has one design column per cluster; a single
// cluster ends the step.
TEST_F(DesignStepTest, RandomEffectColumnsAreItsClusters) {
    const testing_support::StatementPhaseOnly statementPhaseOnly;  // the frailty fit is not part of this test
    const auto clusters = read_csv("clusters.csv");
    ASSERT_EQ(step("proc tavro data=lung; class inst sex; model time*status(1) = age sex; random inst; run;"), 0)
        << callLog();
    EXPECT_EQ(g_snap.randomColumns, std::stoi(clusters.at(0).at(1)));
    EXPECT_EQ(g_snap.columnCount, 2);  // the master model again
    const std::string path = (dataDir() / "design_onecluster.csv").string();
    std::ofstream(path) << "t,c,id,x\n5,1,7,1\n3,0,7,2\n4,1,7,3\n";
    EXPECT_EQ(step("proc tavro data=\"" + path + "\"; class id; model t*c(0) = x; random id; run;"), 1008);
    EXPECT_NE(callLog().find("The random effect variable id has only one level"), std::string::npos) << callLog();

    // With BY variables the clusters come from every group.
    const std::string by = (dataDir() / "design_randomby.csv").string();
    std::ofstream(by) << "grp,t,c,id,x\n1,5,1,7,1\n1,3,0,8,2\n2,4,1,9,3\n2,6,0,7,4\n";
    ASSERT_EQ(step("proc tavro data=\"" + by + "\"; by grp; class id; model t*c(0) = x; random id; run;"), 0) << callLog();
    EXPECT_EQ(g_snap.randomColumns, 3);
}

}  // namespace
}  // namespace tavro
