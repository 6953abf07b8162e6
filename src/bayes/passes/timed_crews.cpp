/*
 * Sets up the thread crews for likelihood passes and feeds measured costs to the choice among
 * them. Once start_timed_crews has made a crew, a CrewEvaluation reports its wall time as it is
 * destroyed; when that ends a round, the CPU seconds the process used over the round follow.
 */
#include "bayes/passes/timed_crews.h"

#include <algorithm>
#include <ctime>

#include "linalg/dense/chunk_crew.h"

namespace tavro {

namespace {

// The CPU seconds of the process, every thread's.
double process_cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The threads of a crew whose threads take rowsPerThread rows each.
std::int32_t crew_threads(std::int64_t rows, std::int64_t rowsPerThread, std::int32_t threads) {
    // For 10000 rows and 8 threads, 4096 rows each gives 2, and 1024 each gives 9, cut to 8. The
    // inner max keeps the upper bound from falling below 1, as std::clamp requires.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(rows / rowsPerThread, 1, std::max(threads, 1)));
}

}  // namespace

void start_timed_crews(TimedCrews& t, std::int64_t rows, std::int32_t threads) {
    t = TimedCrews{};
    const std::int32_t wide = crew_threads(rows, kWideRowsPerThread, threads);
    const std::int32_t narrow = crew_threads(rows, kNarrowRowsPerThread, threads);
    std::int32_t ways = 1;
    if ((t.ways[ways] = start_chunk_crew(wide)) != nullptr) {
        ++ways;
        if (narrow < wide && (t.ways[ways] = start_chunk_crew(narrow)) != nullptr) ++ways;
    }
    t.choice = start_crew_choice(ways);
    restart_crew_round(t);
}

void stop_timed_crews(TimedCrews& t) {
    for (ChunkCrew* crew : t.ways) stop_chunk_crew(crew);
    t = TimedCrews{};
}

void restart_crew_round(TimedCrews& t) { t.roundCpu = process_cpu_seconds(); }

CrewEvaluation::CrewEvaluation(TimedCrews* t) : crews_(t != nullptr && has_crews(*t) ? t : nullptr) {
    if (crews_ != nullptr) start_ = std::chrono::steady_clock::now();
}

CrewEvaluation::~CrewEvaluation() {
    if (crews_ == nullptr) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (!add_crew_evaluation(crews_->choice, seconds)) return;
    // One reading closes this round and opens the next, so no CPU time falls between them.
    const double now = process_cpu_seconds();
    end_crew_round(crews_->choice, now - crews_->roundCpu);
    crews_->roundCpu = now;
}

}  // namespace tavro
