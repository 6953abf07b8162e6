// Which way the sampler's passes run, from the wall and CPU times of the
// rounds: a crew only while it is clearly faster than the thread alone, of
// nearly equal wall times the way of least CPU, trials that cannot win cut
// short, and a change of way tried again soon.
#include <gtest/gtest.h>

#include <vector>

#include "bayes/passes/crew_choice.h"

namespace tavro {
namespace {

struct WayCase {
    const char* what;
    std::vector<double> wall, cpu;  // per way, the thread alone first
    std::int32_t kept;
};

TEST(CrewChoice, KeepsACrewOnlyWhenClearlyFasterAndOfNearTimesTheLeastCpu) {
    const WayCase cases[] = {
        {"quiet machine: the wide crew halves the time", {10, 5, 8}, {10, 40, 16}, 1},
        {"busy machine: descheduled workers hold the crews up", {15, 40, 20}, {15, 58, 23}, 0},
        {"a crew 20% faster for four times the CPU", {10, 8}, {10, 40}, 0},
        {"crews of nearly the same wall: the narrow one's CPU", {10, 5.0, 5.4}, {10, 40, 12}, 2},
        {"crews 20% apart: the faster", {10, 5, 6}, {10, 40, 12}, 1},
        {"a crew not clearly faster never counts for its CPU", {10, 6.9, 7.5}, {10, 20, 10}, 1},
        {"equal times: the first", {10, 5, 5}, {10, 20, 20}, 1},
    };
    for (const WayCase& w : cases)
        EXPECT_EQ(choose_crew_way(w.wall.data(), w.cpu.data(), static_cast<std::int32_t>(w.wall.size())), w.kept)
            << w.what;
}

// Runs a round of c at `perEvaluation` wall seconds each and `cpuRatio`
// CPU seconds per wall second; the way it ran.
std::int32_t run_round(CrewChoice& c, double perEvaluation, double cpuRatio) {
    const std::int32_t way = c.way;
    std::int64_t evaluations = 0;
    while (!add_crew_evaluation(c, perEvaluation)) ++evaluations;
    ++evaluations;
    end_crew_round(c, cpuRatio * perEvaluation * static_cast<double>(evaluations));
    return way;
}

// Per way: wall seconds of an evaluation and CPU seconds per wall second.
struct Machine {
    double wall[kMostCrewWays];
    double cpuRatio[kMostCrewWays];
};

// The ways of the next `rounds` rounds on machine m (a way's kept rounds
// are one).
std::vector<std::int32_t> run_rounds(CrewChoice& c, const Machine& m, std::int32_t rounds) {
    std::vector<std::int32_t> ways;
    for (std::int32_t r = 0; r < rounds; ++r) {
        const std::int32_t w = c.way;
        ways.push_back(run_round(c, m.wall[w], m.cpuRatio[w]));
    }
    return ways;
}

TEST(CrewChoice, RoundsTryEachWayKeepTheChoiceAndCutHopelessTrials) {
    const double alone = 40e-6;
    const double round = kCrewRound * alone;
    const Machine quiet{{alone, alone / 2, alone * 0.9}, {1, 6, 2}};
    const Machine busy{{alone, alone * 3, alone * 1.4}, {1, 1.3, 1.2}};
    using Ways = std::vector<std::int32_t>;

    // Quiet: three trials (the narrow crew's cut once past 70% of the
    // alone round), the wide crew kept kFirstKeptRounds; a trial that
    // confirms it keeps it for longer.
    CrewChoice c = start_crew_choice(3);
    EXPECT_EQ(run_rounds(c, quiet, 3), (Ways{0, 1, 2}));
    EXPECT_EQ(c.kept, 1);
    EXPECT_EQ(c.keep, kFirstKeptRounds);
    EXPECT_NEAR(c.trialWall[2], 0.9 * round, 1e-12);
    EXPECT_LT(c.trialSpent[2], 0.71 * round);
    EXPECT_NEAR(c.trialCpu[1], 6 * round / 2, 1e-12);
    EXPECT_EQ(run_rounds(c, quiet, 4), (Ways{1, 0, 1, 2}));
    EXPECT_EQ(c.kept, 1);
    // The trials took some 1.7 rounds of the thread alone, 3.4 of the crew.
    EXPECT_GT(c.keep, 100);

    // The load comes: the kept crew, slower now than the thread alone was,
    // goes back to trials within two rounds; they keep the thread alone,
    // the crews' trials costing less than a round of it each.
    ASSERT_EQ(c.way, 1);
    std::int64_t evaluations = 1;
    while (!add_crew_evaluation(c, busy.wall[1])) ++evaluations;
    end_crew_round(c, busy.wall[1] * static_cast<double>(evaluations));
    EXPECT_EQ(evaluations, kCrewRound);
    EXPECT_EQ(c.phase, CrewChoice::Phase::Trial);
    EXPECT_EQ(run_rounds(c, busy, 3), (Ways{0, 1, 2}));
    EXPECT_EQ(c.kept, 0);
    EXPECT_EQ(c.keep, kFirstKeptRounds);
    EXPECT_LT(c.trialSpent[1] + c.trialSpent[2], 1.5 * round);
    EXPECT_EQ(run_rounds(c, busy, 4), (Ways{0, 0, 1, 2}));
    EXPECT_EQ(c.kept, 0);
    EXPECT_GT(c.keep, kFirstKeptRounds);

    // A trial that a busy moment misjudged: the wide crew wins once, is kept
    // a few rounds, and the thread alone is back at the next trial.
    const Machine misjudged{{alone * 2, alone / 2, alone * 1.4}, {1, 6, 1.2}};
    EXPECT_EQ(run_rounds(c, misjudged, 4), (Ways{0, 0, 1, 2}));
    EXPECT_EQ(c.kept, 1);
    EXPECT_EQ(c.keep, kFirstKeptRounds);
    EXPECT_EQ(run_rounds(c, busy, 4), (Ways{1, 0, 1, 2}));
    EXPECT_EQ(c.kept, 0);

    // With the thread alone only, no rounds at all.
    CrewChoice one = start_crew_choice(1);
    for (std::int64_t i = 0; i < 3 * kCrewRound; ++i) EXPECT_FALSE(add_crew_evaluation(one, alone));
    EXPECT_EQ(one.way, 0);
}

}  // namespace
}  // namespace tavro
