// The parallel blocked dense Cholesky A = L L': square tiles spread over the
// calling thread and the environment's workers, either dynamically (each
// finished tile makes further tiles ready, shared through the task
// scheduler) or statically (thread p owns tiles p, p + N, ... of the lower
// block triangle numbered column by column and waits for the tiles they
// depend on).
#pragma once

#include <cstdint>

#include "linalg/parallel/la_env.h"
#include "linalg/parallel/la_shares.h"
#include "linalg/parallel/task_scheduler.h"
#include "linalg/parallel/tile_grid.h"

namespace tavro {

// The worker area of one thread of the factorisation.
struct DenseCholWorker {
    std::int32_t thread = 0;
    std::int32_t threads = 0;        // N
    std::int64_t* status = nullptr;  // 1 or more: stop; 1,000,000 or more: a tile failed
    std::int32_t* counters = nullptr;  // readiness, count x count (dynamic)
    std::int64_t* done = nullptr;      // done flags, count x count (static)
    TileGrid grid;
    std::int32_t stopOnZeroPivot = 0;
    const double* D = nullptr;
    double pivotTolerance = 0.0;
    KernelLock* tileLocks = nullptr;
    KernelLock* updateLocks = nullptr;
    TaskScheduler* scheduler = nullptr;
};

// The tile size from the tuning table for the environment's thread count,
// the storage and the schedule, capped by n.
std::int32_t LA_GetOptimalBlockSizeDenseChol(std::int32_t n, std::int32_t hybrid, const LaEnv* env);
// Factors A in place (hybrid 0: LAPACK storage with leading dimension lda,
// 1: hybrid storage) with tiles of nb; D: n per-pivot thresholds or null for
// the environment's pivotTolerance. Answers 0, 1 (memory, or a share could
// not start), 2 (waiting failed), 5 (a tile failed in the parallel phase, or
// tile 0 answered 5) or 8 (tile 0 overflowed).
std::int32_t LA_ParallelDenseCholesky(std::int32_t n, std::int32_t hybrid, std::int32_t nb, std::int32_t lda,
                                      double* A, const double* D, LaEnv* env);

// The worker routines (dynamic, static) for either storage.
std::int32_t ProcessTaskFact(WorkerContext* context);
std::int32_t ProcessTaskStaticFact(WorkerContext* context);

}  // namespace tavro
