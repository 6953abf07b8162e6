// The shares of one parallel call: share t < N - 1 runs on a worker of the
// environment's pool (or, without a pool, on a kernel task of its own), share
// N - 1 on the calling thread, and the call waits for all of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "linalg/parallel/la_env.h"

namespace tavro {

// The value added to a call's stop word when a share fails or cannot start:
// every share that waits for another's block polls that word and gives up.
inline constexpr std::int64_t kLaFailedShare = 1000000;

// A typed view of a worker area; the record must fit into its 24 words.
template <class Record>
Record* area_record(WorkerContext* area) {
    static_assert(sizeof(Record) <= sizeof(WorkerContext));
    static_assert(std::is_trivially_copyable_v<Record>);
    return reinterpret_cast<Record*>(area->words);
}

// The threads a parallel call may use: the environment's thread count, but
// no more than its pool holds (a pool smaller than the count would queue a
// share behind one that waits for it).
std::int32_t la_call_threads(const LaEnv* env);

// The area of share t of N: the pool's area t for a worker share when the
// environment has a pool, else own[t].
WorkerContext* la_share_area(const LaEnv* env, WorkerContext* own, std::int32_t t, std::int32_t N);

// Runs routine on the N filled areas: shares 0 ... N - 2 are started, share
// N - 1 runs on the calling thread, and the call returns once all have ended.
// A share that cannot be started adds kLaFailedShare to *stop (the started
// shares then give up their waits), the caller's share is not run, and the
// answer is 1; a failed wait answers 2; else 0. *callerResult receives the
// caller's own result (0 when it did not run).
std::int32_t la_run_shares(LaEnv* env, std::int32_t N, LaWorkerRoutine routine, WorkerContext* own,
                           std::int64_t* stop, std::int32_t* callerResult);

// Whether a share must give up: a share failed or could not start.
inline bool la_stopped(const std::int64_t* stop) {
    return __atomic_load_n(stop, __ATOMIC_ACQUIRE) >= kLaFailedShare;
}

// Spins until *flag reaches at least target; false when the call is stopped
// first.
bool la_wait_counter(const std::int64_t* flag, std::int64_t target, const std::int64_t* stop);

}  // namespace tavro
