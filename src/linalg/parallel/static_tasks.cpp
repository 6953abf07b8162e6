/*
 * Runs a dense block algorithm on several shares whose division of work is fixed in advance. A
 * matrix of one block goes to the serial routine; otherwise each share gets a record with its
 * number, its own copy of the grid and pointers to the same counters and stop flag. The routine
 * then waits on and raises block counters through the two helpers at the end, which alone order
 * the shares' work.
 */
#include "linalg/parallel/static_tasks.h"

#include <algorithm>

#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/la_shares.h"
#include "util/atomics.h"

namespace tavro {

std::int32_t run_static_tasks(std::int32_t n, std::int32_t hybrid, std::int32_t nb, std::int32_t ld, double* A,
                              LaEnv* env, LaWorkerRoutine routine,
                              void (*serial)(char uplo, std::int32_t n, double* A, std::int32_t ld)) {
    if (n <= 0) return kLaOk;
    const TileGrid grid = make_tile_grid(A, n, nb, ld, hybrid == 1);
    if (grid.count == 1) {
        if (hybrid == 1) serial('U', n, A, n);
        else serial('L', n, A, ld);
        return kLaOk;
    }
    blas::SingleThreaded serialBlas;
    // More shares than blocks per side are not started: n = 1000 and nb = 256 give count 4, so 8
    // threads are cut to 4.
    const std::int32_t T = std::max(1, std::min(la_call_threads(env), grid.count));
    LaAllocator* a = env->allocator;
    const std::int64_t cells = static_cast<std::int64_t>(grid.count) * grid.count;
    auto* flags = la_alloc<std::int64_t>(a, cells);
    auto* own = la_alloc<WorkerContext>(a, T);
    if (flags == nullptr || own == nullptr) {
        la_free(a, flags);
        la_free(a, own);
        return kLaNoMemory;
    }
    // Raises add to these counters and waits name absolute targets, so each must start at 0; the
    // inverse waits for 1, meaning one raise.
    std::fill(flags, flags + cells, 0);
    std::int64_t stop = 0;
    for (std::int32_t t = 0; t < T; ++t) {
        // The records point to flags and to the local stop, so no share may use its record once
        // this function goes on to free them.
        auto* r = area_record<StaticTaskRecord>(la_share_area(env, own, t, T));
        *r = StaticTaskRecord{t, T, flags, grid, &stop};
    }
    std::int32_t callerResult = 0;
    const std::int32_t answer = la_run_shares(env, T, routine, own, &stop, &callerResult);
    la_free(a, flags);
    la_free(a, own);
    return answer;
}

bool wait_block(const StaticTaskRecord& r, std::int32_t i, std::int32_t j, std::int64_t target) {
    return la_wait_counter(block_counter(r, i, j), target, r.stop);
}

// Raise only after the block's last write, because a waiter goes on to read the block once its
// target is met.
void raise_block(const StaticTaskRecord& r, std::int32_t i, std::int32_t j, std::int64_t by) {
    jqAtomicAdd(block_counter(r, i, j), by);
}

}  // namespace tavro
