// The crews of a sampler's likelihood passes and the choice among them
// (crew_choice.h), made from the evaluations as they are timed: the thread
// alone (way 0), a wide crew and, where it has fewer threads, a narrow
// one. The Cox, piecewise, spline and frailty samplers keep one each for
// their passes over the rows. The numbers are the same whichever way a
// pass runs.
#pragma once

#include <chrono>
#include <cstdint>

#include "bayes/passes/crew_choice.h"

namespace tavro {

struct ChunkCrew;

// The rows of a pass that each thread of a crew takes at least: the narrow
// crew takes a pass over 10^4 rows on two threads, one over 32768 or more
// on 8; the wide crew one over 10^4 rows on 8 (some two chunks a thread).
// A share of fewer than kNarrowRowsPerThread rows repays a worker's
// hand-overs on a quiet machine only; the choice finds which pays.
inline constexpr std::int64_t kNarrowRowsPerThread = 4096;
inline constexpr std::int64_t kWideRowsPerThread = 1024;

struct TimedCrews {
    ChunkCrew* ways[kMostCrewWays] = {};  // way 0 is null: the thread alone
    CrewChoice choice;
    double roundCpu = 0.0;  // the process's CPU seconds at the start of the round
};

// Starts the crews for passes over `rows` rows (the largest pass), of at
// most `threads` threads: the wide one of rows / kWideRowsPerThread
// threads and, when that starts and has more, the narrow one of rows /
// kNarrowRowsPerThread (a crew of one thread is none). The choice's first
// round, a trial of the thread alone, starts at once.
void start_timed_crews(TimedCrews& t, std::int64_t rows, std::int32_t threads);

// Stops the crews: the passes run alone after.
void stop_timed_crews(TimedCrews& t);

// Whether there are crews to choose among.
inline bool has_crews(const TimedCrews& t) { return t.ways[1] != nullptr; }

// The crew of the next evaluation's passes; null: the thread alone.
inline ChunkCrew* active_crew(const TimedCrews& t) { return t.ways[t.choice.way]; }

// Starts the round's CPU clock afresh, leaving out the work done since the
// crews started that is not an evaluation.
void restart_crew_round(TimedCrews& t);

// Times one evaluation, from its making to its end, for the choice while
// there are crews (t null: none); at the end of a round the way of the
// next one is set.
class CrewEvaluation {
public:
    explicit CrewEvaluation(TimedCrews* t);
    ~CrewEvaluation();
    CrewEvaluation(const CrewEvaluation&) = delete;
    CrewEvaluation& operator=(const CrewEvaluation&) = delete;

private:
    TimedCrews* crews_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace tavro
