// Which way a sampler's likelihood passes run: on the calling thread alone
// or on one of its crews (bayes/passes/cox_model_access.cpp keeps a wide
// crew and a narrow one), chosen from the evaluations timed in rounds of
// kCrewRound. The numbers are the same every way; only the wall and CPU
// time differ, and which way pays varies with the rows, the machine and
// the other work on it:
//   - on a quiet machine a crew that shares each pass's chunks out cuts the
//     wall time, though its workers, spinning between batches, cost CPU
//     time several times over;
//   - on a busy one a worker that the system deschedules mid-chunk holds up
//     every batch, and the crews take as long as the thread alone, or
//     longer, for more CPU.
// So a crew is kept only while its rounds are clearly faster than the
// thread alone's, and of ways of nearly the same wall time the one that
// costs the least CPU time. Plain data and free functions of the rounds'
// times, so that the rule is seen at work on any times.
#pragma once

#include <cstdint>

namespace tavro {

// The most ways: the thread alone (way 0), the wide crew, the narrow one.
inline constexpr std::int32_t kMostCrewWays = 3;
// Evaluations of a round, and the kept rounds after a change of way (the
// new way is tried again then, before it is kept for longer).
inline constexpr std::int64_t kCrewRound = 256;
inline constexpr std::int64_t kFirstKeptRounds = 4;
inline constexpr std::int64_t kMostKeptRounds = 256;
// A crew is kept only when its round takes at most kCrewGain of the thread
// alone's wall time; of the ways within kNearWall (relative) of the fastest
// kept wall time, the one of least CPU time.
inline constexpr double kCrewGain = 0.7;
inline constexpr double kNearWall = 0.1;
// Kept rounds for each time the trials of the other ways take as long as a
// round of the kept one, so that the trials cost some 3% of the run at most.
inline constexpr double kRoundsPerRatio = 32.0;

// The rounds: one trial round each way in turn (the thread alone first),
// then the chosen way kept for `keep` rounds: kFirstKeptRounds after a
// change, then, each time a trial confirms it, twice as many (to
// kMostKeptRounds), and at least kRoundsPerRatio for each time the trials
// took a round of the kept way. A crew's trial round ends early once its
// wall time shows that it cannot be kept; its times are then those of the
// whole round at the same pace. A kept crew whose rounds come to take as
// long as the thread alone's trial round goes back to trials at once.
struct CrewChoice {
    enum class Phase { Trial, Keep } phase = Phase::Trial;
    std::int32_t wayCount = 1;
    std::int32_t way = 0;   // the way of this round
    std::int32_t kept = 0;  // the way kept (Keep)
    double trialWall[kMostCrewWays] = {};  // of each way's last trial round, whole
    double trialCpu[kMostCrewWays] = {};
    double trialSpent[kMostCrewWays] = {};  // the wall time that trial took
    std::int64_t evaluations = 0;  // of this round (Keep: of the kept rounds)
    double wall = 0.0;             // the wall time of these evaluations
    std::int64_t keep = 0, keepRounds = 0;  // rounds kept now; the doubling count
};

// A choice among `ways` ways (1 .. kMostCrewWays; 1: the thread alone, no
// trials), its first round a trial of the thread alone.
CrewChoice start_crew_choice(std::int32_t ways);

// Adds an evaluation that took `seconds` of wall time to the round; true
// when the round is over: the caller then ends it by end_crew_round.
bool add_crew_evaluation(CrewChoice& c, double seconds);

// Ends the round, in which the process took `cpuSeconds` of CPU time
// (every thread's, from the round's start to now): the trials' times
// recorded, the way chosen when they are over, c.way set to the way of the
// next round.
void end_crew_round(CrewChoice& c, double cpuSeconds);

// The way to keep from each way's round: wall and cpu seconds of the
// `ways` ways, the thread alone first (by the rule above; of equal times
// the first).
std::int32_t choose_crew_way(const double* wall, const double* cpu, std::int32_t ways);

}  // namespace tavro
