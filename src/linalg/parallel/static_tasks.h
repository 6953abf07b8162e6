// The static schedule shared by the parallel triangular inverse and the L'L
// product: the blocks of the lower block triangle are listed in an order in
// which every block waits only for blocks earlier in the list, and block k of
// the list belongs to share k mod T. No locks: blocks report their progress
// through 64-bit counters raised by atomic adds, on which waiters spin.
#pragma once

#include <cstdint>

#include "linalg/parallel/la_env.h"
#include "linalg/parallel/la_shares.h"
#include "linalg/parallel/tile_grid.h"

namespace tavro {

// The worker area of one share.
struct StaticTaskRecord {
    std::int32_t shareIndex = 0;
    std::int32_t shareCount = 0;
    std::int64_t* readyFlags = nullptr;  // count x count counters
    TileGrid grid;
    std::int64_t* stop = nullptr;        // raised when a share could not start
};

// Runs routine on min(threadCount, count) shares over the block grid of the
// order-n matrix, or serial(uplo, n, A, ld) on the calling thread when the
// matrix is one block ("L" and ld in LAPACK storage, "U" and n in hybrid
// storage, whose single tile is the transposed lower triangle). Answers 0,
// 1 (memory, or a share could not start) or 2 (waiting failed).
std::int32_t run_static_tasks(std::int32_t n, std::int32_t hybrid, std::int32_t nb, std::int32_t ld, double* A,
                              LaEnv* env, LaWorkerRoutine routine,
                              void (*serial)(char uplo, std::int32_t n, double* A, std::int32_t ld));

// The counter of block (i, j) (element j count + i) and the wait for it.
inline std::int64_t* block_counter(const StaticTaskRecord& r, std::int32_t i, std::int32_t j) {
    return &r.readyFlags[static_cast<std::int64_t>(j) * r.grid.count + i];
}
bool wait_block(const StaticTaskRecord& r, std::int32_t i, std::int32_t j, std::int64_t target);
void raise_block(const StaticTaskRecord& r, std::int32_t i, std::int32_t j, std::int64_t by);

}  // namespace tavro
