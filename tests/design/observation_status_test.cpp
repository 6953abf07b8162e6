// The status of an observation read for the design, and reference levels
// given by value: levels and ranges are set up on one table, the
// observations of a second table with the same variables are then read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "design/data_access.h"
#include "design/design_setup.h"
#include "effects/level_work.h"
#include "host/kernel.h"
#include "host/missing.h"
#include "host/services.h"
#include "../effects/level_fixture.h"

namespace tavro {
namespace {

namespace os = obs_status;
using testing::number_column;
using testing::table_of;

const double kMissing = missing_value();

// Columns g, x, t, w1, w2, f.
platform::Table case_table(const std::vector<std::vector<double>>& rows) {
    std::vector<std::vector<double>> columns(6);
    for (const auto& r : rows) {
        for (std::size_t k = 0; k < 6; ++k) columns[k].push_back(r[k]);
    }
    return table_of({number_column("g", columns[0]), number_column("x", columns[1]), number_column("t", columns[2]),
                     number_column("w1", columns[3]), number_column("w2", columns[4]), number_column("f", columns[5])});
}

// One observation's status with the values it leaves.
struct Read {
    std::uint32_t status;
    double x, y, weight, frequency;
};

class ObservationStatusTest : public testing::LevelTest {
protected:
    // Sets up g (CLASS) and x (continuous, range 3 to 7) on a table of two
    // observations; the response is t, or g when responseIsClass.
    std::int32_t set_up(std::uint8_t flags, std::uint8_t flags2 = 0, bool responseIsClass = false,
                        std::int32_t effects = 0) {
        open(case_table({{1, 3, 1, 1, 1, 1}, {2, 7, 1, 1, 1, 1}}));
        model({"g"}, {"x"});
        spec_.flags = static_cast<std::uint8_t>(kSpecNoNames | flags);
        spec_.flags2 = flags2;
        response_ = ClassVarRecord{};
        response_.variable = describe(responseIsClass ? "g" : "t");
        weights_.assign(2, ClassVarRecord{});
        weights_[0].variable = describe("w1");
        weights_[1].variable = describe("w2");
        freq_ = ClassVarRecord{};
        freq_.variable = describe("f");
        attach_block();
        block_.responseVariables = &response_;
        block_.timeVariableCount = 1;
        block_.weightRecord = weights_.data();
        block_.weightCount = 2;
        block_.freqRecord = &freq_;
        if (effects == 2) {
            // One effect: a MULTIMEMBER effect of g with NOEFFECT.
            components_[0] = 0;
            member_ = ConstructedEffect{};
            member_.effectType = ConstructedType::Multimember;
            member_.classCount = 1;
            member_.classPositions = components_;
            member_.noEffect = 1;
            effect_ = ModelEffect{};
            effect_.constructedCompCount = 1;
            effect_.constructedComps = components_;
            spec_.constructedEffects = &member_;
            spec_.constructedCount = 1;
            spec_.effectCount = 1;
            spec_.effects = &effect_;
            spec_.effectState = &state_;
        } else if (effects > 0) {
            // effects effects of g, each named "g".
            effects_of_g(effects);
        }
        return zlevrgi(&block_);
    }

    // n effects of g alone, each named "g".
    void effects_of_g(std::int32_t n) {
        components_[0] = 0;
        for (std::int32_t e = 0; e < n; ++e) {
            ModelEffect& effect = effects_[e];
            effect = ModelEffect{};
            effect.name = "g";
            effect.crossedCount = effect.classCompCount = 1;
            effect.classComps = effect.crossedComps = components_;
            effect.nestedComps = components_ + 1;
        }
        spec_.effectCount = n;
        spec_.effects = effects_;
        spec_.effectState = states_;
    }

    // A design block over the open table and the model, nothing else set.
    void attach_block() {
        holder_ = DataSetHolder{};
        holder_.dataSet = ds_;
        holder_.pool = xmpoolc(0, 1024, 2);
        block_ = LevelBlock{};
        block_.dataSet = &holder_;
        block_.modelSpec = &spec_;
    }

    // A model of g and x whose reference level of g is given by value.
    void reference_model(const char* text) {
        model({"g"}, {"x"});
        spec_.flags = kSpecNoNames;
        classVars_[0].reference = ReferenceLevel::Quoted;
        classVars_[0].referenceText = text;
        attach_block();
    }

    // Reads every observation of a second table through the design's
    // callbacks.
    std::vector<Read> read(const std::vector<std::vector<double>>& rows) {
        holder_.dataSet = open(case_table(rows));
        holder_.charList = holder_.numList = nullptr;
        holder_.charRecord = holder_.numRecord = nullptr;
        std::vector<Read> out;
        EXPECT_EQ(GetInit(&block_), 0);
        while (GetNext(&block_) != 0) {
            Read r{};
            r.status = zlevrgd(&block_, &r.y, &r.weight, &r.frequency);
            r.x = block_.contValues[0];
            out.push_back(r);
        }
        return out;
    }

    ClassVarRecord response_{};
    std::vector<ClassVarRecord> weights_;
    ClassVarRecord freq_{};
    DataSetHolder holder_{};
    ModelEffect effect_{};
    ModelEffect effects_[3] = {};
    EffectState states_[3] = {};
    ConstructedEffect member_{};
    std::int32_t components_[2] = {};
    EffectState state_{};
};

// g, x, t, w1, w2, f of the observations of the status table.
const std::vector<std::vector<double>> kRows = {
    {1, 7, 5, 2, 4, 1},                // complete: weight 3, x standardized to 1
    {1, 5, 5, kMissing, 4, 1},         // a weight missing
    {3, 5, 5, 2, 4, 1},                // a level not among the collected ones
    {2, kMissing, 5, 2, 4, 1},         // a continuous value missing
    {2, 5, kMissing, 2, 4, 1},         // the response missing
    {2, 5, 5, 0, 0, 1},                // weight 0
    {2, 5, 5, -1, -1, 1},              // a negative weight
    {2, 5, 5, 2, 4, 0},                // frequency 0
};

std::vector<std::uint32_t> statuses(const std::vector<Read>& reads) {
    std::vector<std::uint32_t> s;
    for (const auto& r : reads) s.push_back(r.status);
    return s;
}

TEST_F(ObservationStatusTest, StatusBitsOfEachDefect) {
    ASSERT_EQ(set_up(0), kDesignReady);
    EXPECT_EQ(variables_[0].centre, 5);
    EXPECT_EQ(variables_[0].halfRange, 2);
    const auto reads = read(kRows);
    EXPECT_EQ(statuses(reads), (std::vector<std::uint32_t>{0, os::kWeightUnusable, os::kDesignMissing | os::kUnseenLevel,
                                                          os::kDesignMissing | os::kContinuousMissing, os::kResponseMissing,
                                                          os::kWeightUnusable, os::kWeightUnusable, os::kWeightUnusable}));
    EXPECT_EQ(reads[0].weight, 3);  // the mean of 2 and 4
    EXPECT_EQ(reads[0].x, 1);       // (7 - 5) / 2
    EXPECT_EQ(reads[0].y, 5);
    EXPECT_TRUE(is_missing(reads[1].weight));
    EXPECT_EQ(block_.levelIndices[0], 1);  // the last observation's g = 2
}

// An observation the host refuses to read (its group's memory was given
// back) ends the step with an error naming it, instead of leaving the
// previous observation's values in the buffers.
TEST_F(ObservationStatusTest, AnUnreadableObservationEndsTheStep) {
    ASSERT_EQ(set_up(0), kDesignReady);
    holder_.dataSet = open(case_table(kRows));
    holder_.charList = holder_.numList = nullptr;
    holder_.charRecord = holder_.numRecord = nullptr;
    Read r{};
    ASSERT_EQ(GetInit(&block_), 0);
    ASSERT_NE(GetNext(&block_), 0);
    EXPECT_EQ(zlevrgd(&block_, &r.y, &r.weight, &r.frequency), 0u);
    ASSERT_TRUE(release_group_observations(holder_.dataSet));
    ASSERT_NE(GetNext(&block_), 0);
    EXPECT_EQ(exitCode([&] { zlevrgd(&block_, &r.y, &r.weight, &r.frequency); }), 116);
    EXPECT_NE(callLog().find("ERROR: Observation 2 of data set LEVELS cannot be read."), std::string::npos) << callLog();
}

TEST_F(ObservationStatusTest, ZeroWeightsAreValidOnlyWhenAllowed) {
    ASSERT_EQ(set_up(0, kSpecZeroWeightValid), kDesignReady);
    const auto s = statuses(read(kRows));
    EXPECT_EQ(s[5], 0u);                      // weight 0
    EXPECT_EQ(s[6], os::kWeightUnusable);     // a negative weight never
    EXPECT_EQ(s[7], 0u);                      // frequency 0
}

TEST_F(ObservationStatusTest, StandardizationAndItsAbsence) {
    ASSERT_EQ(set_up(kSpecNoStandardize), kDesignReady);
    EXPECT_EQ(read(kRows)[0].x, 7);
    ASSERT_EQ(set_up(0), kDesignReady);
    variables_[0].halfRange = 0;
    EXPECT_EQ(read(kRows)[0].x, 0);
}

TEST_F(ObservationStatusTest, UnseenLevelOfAResponseMissesTheResponse) {
    ASSERT_EQ(set_up(0, 0, true), kDesignReady);
    ASSERT_NE(block_.responseOnClass[0], nullptr);
    EXPECT_EQ(read(kRows)[2].status, os::kResponseMissing);
}

TEST_F(ObservationStatusTest, UnseenLevelOfAUsedVariableUnderFullRankMissesTheEffect) {
    ASSERT_EQ(set_up(kSpecFullRank, 0, false, 1), kDesignReady);
    EXPECT_EQ(effects_[0].columnCount, 1);
    const auto reads = read(kRows);
    EXPECT_EQ(reads[2].status, os::kDesignMissing | os::kUnseenLevel | os::kEffectMissing);
    ASSERT_NE(spec_.usageMask, nullptr);
    EXPECT_EQ(spec_.usageMask->classes[0], '1');
    EXPECT_EQ(spec_.usageMask->continuous[0], '0');
    EXPECT_EQ(states_[0].weight, 1);

    // Without full rank the level is looked up in the effect's table.
    ASSERT_EQ(set_up(0, 0, false, 1), kDesignReady);
    EXPECT_EQ(effects_[0].levelCount, 2);
    const auto glm = read(kRows);
    EXPECT_EQ(glm[2].status, os::kDesignMissing | os::kUnseenLevel | os::kEffectMissing);
    EXPECT_EQ(glm[0].status, 0u);
    EXPECT_EQ(states_[0].level, 1);  // the last observation's g = 2
}

// With names, the columns of effects whose names agree are renamed in
// column order: the first keeps its name, the next ones get 2, 3, ...
TEST_F(ObservationStatusTest, EqualColumnNamesAreMadeUnique) {
    spec_ = ModelSpec{};
    ASSERT_EQ(set_up(kSpecFullRank | kSpecNoNames, 0, false, 3), kDesignReady);
    ASSERT_EQ(spec_.columnCount, 3);
    // Now with names: labels "g 1" in the level-aligned style.
    spec_.flags = static_cast<std::uint8_t>(spec_.flags & ~kSpecNoNames);
    spec_.labelStyle = LabelStyle::Aligned;
    ASSERT_EQ(zlevrgi(&block_), kDesignReady);
    ASSERT_NE(spec_.columnNames, nullptr);
    EXPECT_EQ(std::string(spec_.columnNames[0]), "g_1");
    EXPECT_EQ(std::string(spec_.columnNames[1]), "g_12");
    EXPECT_EQ(std::string(spec_.columnNames[2]), "g_13");
    EXPECT_NE(spec_.flags2 & kSpecNamesRenamed, 0);
}

// A NOEFFECT multimember effect with no member present leaves the effect
// empty: the observation is not missing a design value.
TEST_F(ObservationStatusTest, EmptyNoEffectMultimemberIsNotMissing) {
    ASSERT_EQ(set_up(0, 0, false, 2), kDesignReady);
    const auto reads = read(kRows);
    EXPECT_EQ(reads[2].status, os::kUnseenLevel | os::kNoEffectEmpty);
    EXPECT_EQ(member_.emptyForObservation, 0);  // the last observation has its member
    EXPECT_EQ(reads[0].status, 0u);
}

// REF='value': the value against the formatted values left-aligned (a
// number's formatted value is right-aligned in its width); one that is no
// level fails every set-up.
TEST_F(ObservationStatusTest, ReferenceGivenByValue) {
    open(case_table({{1, 3, 1, 1, 1, 1}, {2, 7, 1, 1, 1, 1}}));
    reference_model("2");
    const std::string logged = logOf([&] { EXPECT_EQ(zlevrgi(&block_), kDesignReady); });
    EXPECT_EQ(logged.find("not one of its levels"), std::string::npos) << logged;
    EXPECT_EQ(classVars_[0].levelCount, 2);
    EXPECT_EQ(classVars_[0].referenceRequest, ReferenceLevel::Quoted);
    reference_model("9");
    for (int pass = 0; pass < 2; ++pass) {
        const std::string logged = logOf([&] { EXPECT_EQ(zlevrgi(&block_), kDesignReferenceUnknown); });
        EXPECT_NE(logged.find("The reference level given for the CLASS variable g is not one of its levels"), std::string::npos)
            << logged;
        EXPECT_EQ(spec_.specReturnCode, 112);
        EXPECT_EQ(classVars_[0].levelCount, 0);
    }
}

// Keeping incomplete observations, a combination with a missing level is
// never a row of the level table; the observation's other values count.
TEST_F(ObservationStatusTest, IncompleteObservationsKeepOnlyPresentLevels) {
    open(case_table({{1, 3, 1, 1, 1, 1}, {kMissing, 5, 1, 1, 1, 1}, {2, kMissing, 1, 1, 1, 1}}));
    model({"g"}, {"x"});
    spec_.flags = kSpecNoNames;
    spec_.flags2 = kSpecKeepIncomplete;
    effects_of_g(1);
    attach_block();
    ASSERT_EQ(zlevrgi(&block_), kDesignReady);
    ASSERT_EQ(effects_[0].levelCount, 2);
    EXPECT_EQ(effects_[0].levelTable[0], 0);
    EXPECT_EQ(effects_[0].levelTable[1], 1);
    EXPECT_EQ(effects_[0].columnCount, 2);
}

// The CLASS variables of a MULTIMEMBER effect that disagree on MISSING end
// the step.
TEST_F(ObservationStatusTest, MultimemberMissingConflictEndsTheStep) {
    open(case_table({{1, 3, 1, 1, 1, 1}, {2, 7, 1, 1, 1, 1}}));
    model({"g", "t"}, {"x"});
    spec_.flags = kSpecNoNames;
    classVars_[0].missingLevels = 1;
    std::int32_t members[2] = {0, 1};
    member_ = ConstructedEffect{};
    member_.name = "mm";
    member_.nameLength = 2;
    member_.effectType = ConstructedType::Multimember;
    member_.classCount = 2;
    member_.classPositions = members;
    spec_.constructedEffects = &member_;
    spec_.constructedCount = 1;
    attach_block();
    EXPECT_EQ(exitCode([&] { zlevrgi(&block_); }), 3000);
    EXPECT_NE(callLog().find("MULTIMEMBER effect mm must all treat missing values as a level"), std::string::npos)
        << callLog();
    classVars_[1].missingLevels = 1;
    EXPECT_EQ(exitCode([&] { EXPECT_EQ(zlevrgi(&block_), kDesignReady); }), -1);
}

// A node pool of the effect pass whose second block cannot be had: the
// first block (50 nodes of 40 bytes) comes with the worker's tree, the
// second one is asked for by the worker itself.
struct FailingPool {
    PoolAllocator base;
    PoolAllocator* real;
    int effectBlocks;
};
constexpr std::uint64_t kEffectBlockBytes = 50 * 40;
PoolAllocator* (*g_realPoolCreate)(const PoolCreateParms*, std::int32_t, const char*) = nullptr;

const PoolAllocatorOps kFailingOps = {
    [](PoolAllocator* p) {
        auto* f = reinterpret_cast<FailingPool*>(p);
        f->real->ops->destroy(f->real);
        delete f;
    },
    [](PoolAllocator* p, std::uint64_t size, std::uint32_t flags) -> void* {
        auto* f = reinterpret_cast<FailingPool*>(p);
        if (size == kEffectBlockBytes && ++f->effectBlocks >= 2) return nullptr;
        return f->real->ops->allocate(f->real, size, flags);
    },
    [](PoolAllocator* p, void* block) {
        auto* f = reinterpret_cast<FailingPool*>(p);
        f->real->ops->free(f->real, block);
    }};

// A worker of the threaded effect pass that runs out of node memory stops
// the pass: both failures are reported, the return code is raised, and the
// workers' combinations are not merged.
TEST_F(ObservationStatusTest, FailedEffectWorkerIsReported) {
    std::vector<double> g(2000), x(2000, 1.0);
    for (int r = 0; r < 2000; ++r) g[static_cast<std::size_t>(r)] = r % 400;
    open(table_of({number_column("g", g), number_column("x", x)}));
    model({"g"}, {"x"});
    spec_.flags = kSpecNoNames;
    effects_of_g(1);
    attach_block();
    block_.useThreads = 1;
    std::string error;
    host.options.set("CPUCOUNT", "2", &error);
    g_realPoolCreate = Exported_JQHandle->jqPoolCreate;
    Exported_JQHandle->jqPoolCreate = [](const PoolCreateParms* parms, std::int32_t zero, const char* name) -> PoolAllocator* {
        PoolAllocator* real = g_realPoolCreate(parms, zero, name);
        if (real == nullptr || name != nullptr) return real;
        return &(new FailingPool{{&kFailingOps}, real, 0})->base;
    };
    std::int32_t status = -1;
    const std::string logged = logOf([&] { status = zlevrgi(&block_); });
    Exported_JQHandle->jqPoolCreate = g_realPoolCreate;
    EXPECT_EQ(status, kDesignReady);
    EXPECT_NE(logged.find("A worker thread reading CLASS levels ended in error"), std::string::npos) << logged;
    EXPECT_NE(logged.find("ran out of memory"), std::string::npos) << logged;
    EXPECT_EQ(spec_.specReturnCode, 1012);
    EXPECT_EQ(classVars_[0].levelCount, 400);
    EXPECT_EQ(effects_[0].levelCount, 0);
}

}  // namespace
}  // namespace tavro
