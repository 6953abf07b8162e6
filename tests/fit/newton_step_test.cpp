// The control of Newton's method with halving (halving_newton_steps), on a
// scripted problem: which trials are made, where the limits of the steps
// and of the halvings fall, and how an abandoned trial and a point where no
// step can be made end the steps. The users' criteria and acceptance tests
// are checked through their own fits.
#include "fit/newton_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tavro {
namespace {

// A problem whose answers are scripted: the criterion is met after
// convergedAfter steps, the measure fails after noStepAfter steps, and the
// trials of every step answer trials in turn (Rejected past its end).
struct Script {
    std::int32_t convergedAfter = 1000;
    std::int32_t noStepAfter = 1000;
    std::vector<StepTrial> trials{};
    // What the steps asked: the measures, the criterion's step counts, the
    // trial factors of the last step and the halvings of each step taken.
    std::int32_t measured = 0, begun = 0;
    std::vector<std::int32_t> tested{};
    std::vector<double> factors{};
    std::vector<std::int32_t> taken{};

    NewtonSteps run(const NewtonLimits& limits) {
        return halving_newton_steps(
            limits, [&] { return measured++ < noStepAfter; },
            [&](std::int32_t steps) {
                tested.push_back(steps);
                return steps >= convergedAfter;
            },
            [&] {
                ++begun;
                factors.clear();
            },
            [&](double a) {
                factors.push_back(a);
                const auto k = factors.size() - 1;
                return k < trials.size() ? trials[k] : StepTrial::Rejected;
            },
            [&](std::int32_t halvings) { taken.push_back(halvings); });
    }
};

using R = StepTrial;

TEST(HalvingNewtonSteps, TrialsHalveTheStepUntilOneIsAccepted) {
    Script s{.convergedAfter = 2, .trials = {R::Rejected, R::Rejected, R::Accepted}};
    const NewtonSteps end = s.run({.maxSteps = 10, .maxHalvings = 3});
    EXPECT_EQ(end.stop, NewtonStop::Converged);
    EXPECT_EQ(end.steps, 2);
    EXPECT_EQ(s.taken, (std::vector<std::int32_t>{2, 2}));
    EXPECT_EQ(s.factors, (std::vector<double>{1.0, 0.5, 0.25}));
    EXPECT_EQ(s.tested, (std::vector<std::int32_t>{0, 1, 2}));
}

// maxHalvings trials at most, the whole step first; an abandoned trial ends
// the halving at once.
TEST(HalvingNewtonSteps, StallsAfterTheLastTrialOrAnAbandonedOne) {
    Script rejected;
    NewtonSteps end = rejected.run({.maxSteps = 10, .maxHalvings = 4});
    EXPECT_EQ(end.stop, NewtonStop::Stalled);
    EXPECT_EQ(end.steps, 0);
    EXPECT_EQ(rejected.factors, (std::vector<double>{1.0, 0.5, 0.25, 0.125}));
    EXPECT_TRUE(rejected.taken.empty());

    Script abandoned{.trials = {R::Rejected, R::Abandoned, R::Accepted}};
    end = abandoned.run({.maxSteps = 10, .maxHalvings = 4});
    EXPECT_EQ(end.stop, NewtonStop::Stalled);
    EXPECT_EQ(abandoned.factors, (std::vector<double>{1.0, 0.5}));

    Script none;
    end = none.run({.maxSteps = 10, .maxHalvings = 0});
    EXPECT_EQ(end.stop, NewtonStop::Stalled);
    EXPECT_TRUE(none.factors.empty());
}

// The point the last step reached is put to the criterion only when the
// limits say so; a failed measure ends the steps before the criterion.
TEST(HalvingNewtonSteps, LimitsEndTheSteps) {
    struct Case {
        bool lastPointTested;
        std::int32_t convergedAfter, noStepAfter;
        NewtonStop stop;
        std::int32_t steps, measured;
    };
    const Case cases[] = {
        {true, 3, 1000, NewtonStop::Converged, 3, 4},   // met at the limit
        {false, 3, 1000, NewtonStop::StepLimit, 3, 3},  // the last point untested
        {true, 1000, 1000, NewtonStop::StepLimit, 3, 4},
        {false, 2, 1000, NewtonStop::Converged, 2, 3},
        {true, 1000, 1, NewtonStop::NoStep, 1, 2},
        {false, 0, 0, NewtonStop::NoStep, 0, 1},
    };
    for (const Case& c : cases) {
        Script s{.convergedAfter = c.convergedAfter, .noStepAfter = c.noStepAfter, .trials = {R::Accepted}};
        const NewtonSteps end = s.run({.maxSteps = 3, .maxHalvings = 5, .lastPointTested = c.lastPointTested});
        SCOPED_TRACE(testing::Message() << "lastPointTested " << c.lastPointTested << ", met after " << c.convergedAfter
                                        << ", no step after " << c.noStepAfter);
        EXPECT_EQ(end.stop, c.stop);
        EXPECT_EQ(end.steps, c.steps);
        EXPECT_EQ(s.measured, c.measured);
        EXPECT_EQ(s.begun, end.steps);
        EXPECT_EQ(s.taken, std::vector<std::int32_t>(static_cast<std::size_t>(end.steps), 0));
    }
}

// Armijo's rule against the rise a slope predicts; the step's start as the
// rounding allows for the rule of no fall.
TEST(HalvingNewtonSteps, AcceptanceTests) {
    EXPECT_TRUE(armijo_accepted(-10.0, -10.0 + 1e-4 * 0.5 * 2.0, 0.5, 2.0));
    EXPECT_FALSE(armijo_accepted(-10.0, -10.0 + 0.9e-4 * 0.5 * 2.0, 0.5, 2.0));
    EXPECT_FALSE(armijo_accepted(-10.0, std::nan(""), 1.0, 2.0));
    EXPECT_TRUE(step_accepted(-1000.0, -1000.0 - 1e-11));
    EXPECT_FALSE(step_accepted(-1000.0, -1000.0 - 1e-9));
    EXPECT_FALSE(step_accepted(-1000.0, std::nan("")));
}

}  // namespace
}  // namespace tavro
