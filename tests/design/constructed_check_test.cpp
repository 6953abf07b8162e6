// The completeness of the constructed components of an effect at the
// current observation, by component type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "design/data_access.h"
#include "host/missing.h"

namespace tavro {
namespace {

namespace os = obs_status;

const double kMissing = missing_value();

// One model effect made of one constructed component over CLASS variables
// 0 and 1 (or 2) and continuous variables 0 and 1.
struct CheckCase {
    // A row of the table: the inputs down to `before`, then the expected return value and status.
    // A level of -1 stands for a missing CLASS value.
    const char* what;
    ConstructedType type;
    std::vector<std::int32_t> levels;  // of CLASS variables 0, 1, 2
    std::vector<double> values;        // of continuous variables 0, 1
    std::uint8_t noEffect;
    std::uint8_t stdize;
    std::uint32_t before;  // the status on entry
    std::int32_t result;
    std::uint32_t status;  // on return
};

// The block, model, effect and component point at one another and into the arrays below, so a
// fixture must not be copied once `check` has run.
struct Fixture {
    LagSpec lag{};
    ConstructedEffect component{};
    ModelEffect effect{};
    ModelSpec model{};
    LevelBlock lb{};
    std::int32_t members[2] = {0, 1};
    std::int32_t collection[1] = {2};
    std::int32_t weights[2] = {0, 1};
    // The effect's list of components: the index 0 into `model.constructedEffects`.
    std::int32_t one[1] = {0};
    std::vector<std::int32_t> levels;
    std::vector<double> values;

    // Rebuilds everything except `lag`, whose level a test sets beforehand, and runs the check on
    // effect 0. The model stays set up afterwards, so a test can change it and call the check
    // again.
    std::int32_t check(const CheckCase& c, std::uint32_t* status) {
        // The levels and values are copied into the fixture because `lb` keeps pointers to them.
        levels = c.levels;
        values = c.values;
        component = ConstructedEffect{};
        component.effectType = c.type;
        component.noEffect = c.noEffect;
        component.stdize = c.stdize;
        component.lagSpec = &lag;
        const bool multimember = c.type == ConstructedType::Multimember;
        // Multimember takes CLASS variables 0 and 1 with continuous variables 0 and 1 as their
        // weights. Collection takes CLASS variable 2 and continuous variable 0. The other types
        // use continuous variable 0 alone, so a missing second value does not matter to them.
        component.classCount = multimember ? 2 : (c.type == ConstructedType::Collection ? 1 : 0);
        component.classPositions = multimember ? members : collection;
        component.contCount = multimember ? 2 : 1;
        component.contPositions = weights;
        effect = ModelEffect{};
        effect.constructedCompCount = 1;
        effect.constructedComps = one;
        model = ModelSpec{};
        model.constructedEffects = &component;
        model.constructedCount = 1;
        model.effects = &effect;
        model.effectCount = 1;
        model.lagPresent = 1;
        lb = LevelBlock{};
        lb.modelSpec = &model;
        lb.levelIndices = levels.data();
        lb.contValues = values.data();
        *status = c.before;
        return zlevCheckEftEXMISS(status, &lb, &model, 0);
    }
};

TEST(ConstructedCheck, EachComponentTypeAndItsFailures) {
    using T = ConstructedType;
    // A failing component sets both bits, on top of any already present in the status.
    const std::uint32_t fail = os::kDesignMissing | os::kEffectMissing;
    // The cases pin the edges of the rules. Weights 1 and -1 sum to 0, which STDIZE cannot divide
    // by. An effect already marked returns 0 with its status untouched, so the design bit is not
    // added. The spline case shows that an earlier response bit survives.
    const CheckCase cases[] = {
        {"members and weights present", T::Multimember, {0, 1, 0}, {1, 2}, 0, 0, 0, 1, 0},
        {"an absent member's weight may be missing", T::Multimember, {0, -1, 0}, {1, kMissing}, 0, 0, 0, 1, 0},
        {"a present member needs its weight", T::Multimember, {0, -1, 0}, {kMissing, 2}, 0, 0, 0, 0, fail},
        {"no member under NOEFFECT: an empty effect", T::Multimember, {-1, -1, 0}, {1, 2}, 1, 0, 0, 1, os::kNoEffectEmpty},
        {"no member without NOEFFECT", T::Multimember, {-1, -1, 0}, {1, 2}, 0, 0, 0, 0, fail},
        {"STDIZE with weights summing to 0", T::Multimember, {0, 1, 0}, {1, -1}, 0, 1, 0, 0, fail},
        {"STDIZE with a present sum", T::Multimember, {0, 1, 0}, {1, 2}, 0, 1, 0, 1, 0},
        {"already marked", T::Multimember, {0, 1, 0}, {1, 2}, 0, 0, os::kEffectMissing, 0, os::kEffectMissing},
        {"collection complete", T::Collection, {0, 0, 3}, {1, 2}, 0, 0, 0, 1, 0},
        {"collection level missing", T::Collection, {0, 0, -1}, {1, 2}, 0, 0, 0, 0, fail},
        {"collection value missing", T::Collection, {0, 0, 3}, {kMissing, 2}, 0, 0, 0, 0, fail},
        {"spline value missing", T::Spline, {0, 0, 0}, {kMissing, 2}, 0, 0, os::kResponseMissing, 0,
         os::kResponseMissing | fail},
        {"polynomial value present", T::Polynomial, {0, 0, 0}, {3, kMissing}, 0, 0, 0, 1, 0},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture per case keeps the flags of one case from reaching the next.
        Fixture f;
        std::uint32_t status = 0;
        EXPECT_EQ(f.check(c, &status), c.result);
        EXPECT_EQ(status, c.status);
        // The component is flagged empty only where NOEFFECT allowed it to have no member; a plain
        // failure leaves the flag at 0.
        EXPECT_EQ(f.component.emptyForObservation, c.status == os::kNoEffectEmpty ? 1 : 0);
    }
    Fixture f;
    std::uint32_t status = 0;
    EXPECT_EQ(f.check(cases[0], &status), 1);
    // The check also leaves the sum of the weights of the present members, 1 + 2 = 3, in the
    // component.
    EXPECT_EQ(f.component.memberWeightSum, 3);
}

// A LAG component is missing when its lagged level is -1; a period before
// the first lags (-2) is not missing; without lag designs nothing is checked.
TEST(ConstructedCheck, LaggedLevels) {
    // The last two zeros, the expected result and status, are not used here; the assertions below
    // state their own expectations.
    const CheckCase lag{"lag", ConstructedType::Lag, {0, 0, 0}, {1, 2}, 0, 0, 0, 0, 0};
    Fixture f;
    std::uint32_t status = 0;
    f.lag.currentLevel = -1;
    EXPECT_EQ(f.check(lag, &status), 0);
    EXPECT_EQ(status, os::kDesignMissing | os::kEffectMissing);
    f.lag.currentLevel = -2;
    EXPECT_EQ(f.check(lag, &status), 1);
    EXPECT_EQ(status, 0u);
    f.lag.currentLevel = -1;
    f.check(lag, &status);
    // This has to follow `check`, which sets `lagPresent` back to 1.
    f.model.lagPresent = 0;
    // The previous call left the failure bits set, and an effect already marked would return 0
    // without being examined.
    status = 0;
    EXPECT_EQ(zlevCheckEftEXMISS(&status, &f.lb, &f.model, 0), 1);
}

}  // namespace
}  // namespace tavro
