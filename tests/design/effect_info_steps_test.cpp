// Effect information and the effect queries on a whole step's design: the
// veteran data with CLASS celltype and prior, a collection and a
// multimember effect of celltype and a spline of karno. At the end of the
// step the cross products of the design rows of the complete observations
// feed zlevefi, and the relations, the inverse level maps and the queries
// are read from the model the step set up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/current_step.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "design/data_access.h"
#include "design/design_row.h"
#include "design/design_services.h"
#include "design/effect_info.h"
#include "design/effect_queries.h"
#include "host/packed.h"
#include "host/services.h"
#include "support/end_of_task_hook.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"
#include "support/fit_stage_stub.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;
using Ints = std::vector<std::int32_t>;

struct Seen {
    bool taken = false;
    std::vector<std::string> names;
    std::int32_t observations = 0;
    std::int32_t infoStatus = -1;
    std::vector<std::vector<std::int32_t>> relations;  // zlevefc of every pair
    bool memberInverseAgrees = false;
    std::int32_t memberColumnsChecked = 0;
    bool memberColumnsAgree = true;
    std::int32_t combinationsFound = 0, combinations = 0;
    bool classLevelsAgree = true;
    std::int32_t karno = 0, karnoPosition = -1;
    std::vector<std::int32_t> collectionLevels;  // celltype's level behind each column of col
    std::int32_t released = -1;
    bool infoCleared = false;
};
Seen g_seen;

std::int32_t effect_index(const ModelSpec* spec, const std::string& name) {
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (name == spec->effects[e].name) return e;
    }
    return -1;
}

// The cross products of the rows of the complete observations; at each one
// the multimember's column at the observation's level must be the row's 1.
std::vector<double> design_cross_products(LevelBlock* lb, std::int32_t memberEffect) {
    const ModelSpec* spec = lb->modelSpec;
    const std::int32_t p = spec->columnCount;
    std::vector<double> xpx(static_cast<std::size_t>(packed_size(p)));
    std::vector<double> row(static_cast<std::size_t>(p));
    const ModelEffect& m = spec->effects[memberEffect];
    const ConstructedEffect& record = spec->constructedEffects[m.constructedComps[0]];
    std::vector<std::int32_t> columns(static_cast<std::size_t>(record.classCount) + 1);
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(record.columnCount));
    if (GetInit(lb) != 0) return xpx;
    while (GetNext(lb) != 0) {
        if ((zlevrgd(lb, nullptr, nullptr, nullptr) & obs_status::kDesignMissing) != 0) continue;
        if (zlevscp(1.0, lb, xpx.data(), 0, nullptr) == 0) continue;
        ++g_seen.observations;
        tvgrgx(lb, lb->contValues, lb->levelIndices, row.data());
        if (zlevLSMBylevel(lb, &record, columns.data(), seen.data()) != 1 ||
            row[static_cast<std::size_t>(m.firstColumn + columns[0])] != 1.0) {
            g_seen.memberColumnsAgree = false;
        }
        ++g_seen.memberColumnsChecked;
    }
    return xpx;
}

// Every observed combination of celltype*prior comes back from its texts;
// every column's CLASS levels are those of its level row.
void check_queries(const ModelSpec* spec, const ModelEffect& e) {
    for (std::int32_t i = 0; i < e.levelCount; ++i) {
        std::vector<std::string> texts;
        std::vector<const char*> pointers;
        for (std::int32_t j = 0; j < e.classCompCount; ++j) {
            const ClassVarRecord& v = spec->classVars[e.classComps[j]];
            texts.emplace_back(v.levels[e.levelTable[i * e.classCompCount + j]], static_cast<std::size_t>(v.levelNameWidth));
        }
        for (const std::string& t : texts) pointers.push_back(t.c_str());
        ++g_seen.combinations;
        if (zlevEftClValParm(&e, 0, pointers.data(), e.classCompCount) == i) ++g_seen.combinationsFound;
    }
    std::vector<std::int32_t> out(static_cast<std::size_t>(e.classCompCount));
    for (std::int32_t c = 0; c < e.columnCount; ++c) {
        zlevGetEfClassLevels(&e, c, out.data());
        const std::int32_t* row = e.columnLevels + static_cast<std::int64_t>(c) * e.columnLevelWidth;
        if (out != std::vector<std::int32_t>(row, row + e.classCompCount)) g_seen.classLevelsAgree = false;
    }
}

void take_snapshot() {
    g_seen = Seen{};
    ProcContext* ctx = current_context();
    LevelBlock* lb = &ctx->levelBlock;
    ModelSpec* spec = lb->modelSpec;
    if (spec == nullptr || spec->columnCount == 0) return;
    g_seen.taken = true;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) g_seen.names.emplace_back(spec->effects[e].name);
    const std::int32_t interaction = effect_index(spec, "celltype*prior");
    if (interaction >= 0) check_queries(spec, spec->effects[interaction]);
    g_seen.karno = zlevFindContVarInModel(spec, "KARNO", 5, &g_seen.karnoPosition);
    const std::int32_t member = effect_index(spec, "m");
    if (member < 0) return;
    const std::vector<double> xpx = design_cross_products(lb, member);
    g_seen.infoStatus = zlevefi(spec, xpx.data(), spec->columnCount, 1, ctx->host.procPool);
    for (std::int32_t a = 0; a < spec->effectCount; ++a) {
        g_seen.relations.emplace_back();
        for (std::int32_t b = 0; b < spec->effectCount; ++b) {
            g_seen.relations.back().push_back(zlevefc(&spec->effects[a], &spec->effects[b]));
        }
    }
    const ConstructedEffect& record = spec->constructedEffects[spec->effects[member].constructedComps[0]];
    const auto* map = static_cast<const std::int32_t*>(record.levelMaps[0]);
    const std::int32_t levels = spec->classVars[record.classPositions[0]].levelCount;
    g_seen.memberInverseAgrees = record.memberInverse != nullptr;
    for (std::int32_t k = 0; g_seen.memberInverseAgrees && k < levels; ++k) {
        g_seen.memberInverseAgrees = record.memberInverse[map[k]] == k;
    }
    const ModelEffect& col = spec->effects[effect_index(spec, "col")];
    for (std::int32_t c = 0; c < col.columnCount; ++c) {
        std::int32_t out[2] = {-9, -9};
        zlevGetEfClassLevels(&col, c, out);
        g_seen.collectionLevels.push_back(out[0]);
    }
    g_seen.released = zleveft(spec);
    g_seen.infoCleared = true;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) g_seen.infoCleared = g_seen.infoCleared && spec->effects[e].effectInfo == nullptr;
}

class EffectInfoStepTest : public ModuleTest {
    ::tavro::testing_support::FitStageStub fitStageStub_;  // the fit of the small data is not tested here
protected:
    EffectInfoStepTest() {
        testing_support::inspect_at_end_of_task(host.anchor(), &take_snapshot);
        host.dataSets.setDataDir(std::string(TAVRO_TEST_DATA_DIR) + "/design");
    }
};

TEST_F(EffectInfoStepTest, RelationsAndQueriesOnTheVeteranDesign) {
    run("proc tavro data=veteran; class celltype prior; effect col = collection(celltype); effect m = mm(celltype); "
        "effect sp = spline(karno); model time*status(0) = celltype col sp m prior celltype*prior; run;");
    ASSERT_EQ(codes.back(), 0) << callLog();
    ASSERT_TRUE(g_seen.taken) << callLog();
    ASSERT_EQ(g_seen.names, (std::vector<std::string>{"celltype", "col", "sp", "m", "prior", "celltype*prior"}));
    EXPECT_EQ(g_seen.observations, 137);
    ASSERT_EQ(g_seen.infoStatus, 0);
    // The relations of the pairs (row: the first effect), 1 where the
    // second lies in the first:
    // - col and celltype span the same three coded columns (numeric test: 0);
    // - the multimember's four indicator columns contain celltype's three
    //   coded ones and col's (numeric);
    // - celltype*prior contains celltype and prior (component lists);
    // - the spline of karno relates to none of the CLASS effects (the rule
    //   for effects without CLASS variables, or the numeric test).
    // (The spline's span also holds karno itself, but its residual there,
    // about 7.9e-10 on these unscaled values, lies too near the absolute
    // limit of about 1.1e-9 for a test.)
    const std::vector<std::vector<std::int32_t>> expected{
        // celltype col  sp    m   prior  c*p
        {0, 0, 999, -1, 999, -1},       // celltype
        {0, 0, 999, -1, 999, 999},      // col
        {999, 999, 0, 999, 999, 999},   // sp
        {1, 1, 999, 0, 999, 999},       // m
        {999, 999, 999, 999, 0, -1},    // prior
        {1, 999, 999, 999, 1, 0},       // celltype*prior
    };
    EXPECT_EQ(g_seen.relations, expected);
    EXPECT_TRUE(g_seen.memberInverseAgrees);
    EXPECT_EQ(g_seen.memberColumnsChecked, 137);
    EXPECT_TRUE(g_seen.memberColumnsAgree);
    EXPECT_TRUE(g_seen.classLevelsAgree);
    // Under reference coding the collection's three columns are cell types
    // 0, 1 and 2 (adeno, large, smallcell); squamous is the reference.
    EXPECT_EQ(g_seen.collectionLevels, (std::vector<std::int32_t>{0, 1, 2}));
    // karno, the spline's variable, is the fifth variable of the data set
    // and the model's first continuous variable.
    EXPECT_EQ(g_seen.karno, 5);
    EXPECT_EQ(g_seen.karnoPosition, 0);
    EXPECT_EQ(g_seen.released, 6);
    EXPECT_TRUE(g_seen.infoCleared);
}

// Under GLM coding every effect has its table of observed level
// combinations: each comes back from its level texts, and every column's
// CLASS levels are its combination's. (Full rank keeps no table.)
TEST_F(EffectInfoStepTest, LevelCombinationsOfTheVeteranDesign) {
    run("proc tavro data=veteran; class celltype prior / param=glm; "
        "model time*status(0) = karno celltype prior celltype*prior; run;");
    ASSERT_EQ(codes.back(), 0) << callLog();
    ASSERT_TRUE(g_seen.taken) << callLog();
    // Four cell types by two prior values, all observed.
    EXPECT_EQ(g_seen.combinations, 8);
    EXPECT_EQ(g_seen.combinationsFound, 8);
    EXPECT_TRUE(g_seen.classLevelsAgree);
    EXPECT_EQ(g_seen.karno, 5);
    EXPECT_EQ(g_seen.karnoPosition, 0);
}

}  // namespace
}  // namespace tavro
