// The parallel sparse supernodal Cholesky A = L L' of a symmetric positive
// definite matrix given by its lower triangle in CSC: a symbolic analysis
// (elimination tree, column structures, fundamental supernodes, dependency
// counts) and the numeric run, in which a supernode's tile is factored once
// every update from its descendants has arrived, and then sends its own
// update to its ancestors, on the calling thread and the environment's
// workers through the task scheduler.
//
// Storage of a supernode s: its R_s x C_s lower trapezoid of L in hybrid
// storage with tile size tileSize: tile column k (w_k = min(nb, C_s - k nb)
// columns) is a panel of the rows k nb ... R_s - 1, row by row, starting at
// factorValues + snodeValueStart[s] + k nb R_s - nb^2 k (k - 1) / 2. A tile
// is factored, solved or updated once every update it waits for has arrived
// (per-tile counts under per-tile locks); a supernode's external rows send
// their updates to the supernodes that own them.
#pragma once

#include <cstdint>

#include "linalg/parallel/la_env.h"
#include "linalg/parallel/task_scheduler.h"

namespace tavro {

struct SparseCholWorker;

struct SparseCholFactor {
    std::int32_t order = 0;
    std::int32_t snodeCount = 0;
    std::int32_t storageKind = 0;   // 2 would be one diagonal position per column
    std::int32_t runState = 0;      // 1 while a numeric run is under way, -1 after
    std::int32_t tiledValues = 1;   // supernodes are hybrid tiles
    std::int32_t tileSize = 0;
    std::int32_t threadCount = 1;
    std::int64_t updateBufferLength = 0;
    double pivotTolerance = kLaDefaultPivotTolerance;
    std::int32_t tileCount = 0;
    std::int32_t leafCount = 0;
    std::int32_t* leafList = nullptr;
    std::int32_t* initialCounts = nullptr;  // one per tile
    std::int32_t* tileCounts = nullptr;
    KernelLock* tileLocks = nullptr;
    std::int32_t leavesTaken = 0;
    std::int32_t* snodeFirstColumn = nullptr;  // snodeCount + 1
    std::int32_t* columnSnode = nullptr;       // order
    std::int64_t* snodeRowStart = nullptr;     // snodeCount + 1
    std::int32_t* snodeRows = nullptr;
    std::int64_t* snodeValueStart = nullptr;   // snodeCount + 1
    std::int64_t* snodeTileStart = nullptr;    // snodeCount + 1: first entry in the per-tile arrays
    double* factorValues = nullptr;
    LaAllocator* allocator = nullptr;
};

// The symbolic analysis of the order-n lower CSC pattern with tiles of
// tileSize (0 or less: each supernode one tile): fills a new factor record
// (from the environment's allocator); null when memory fails.
SparseCholFactor* LA_SymbolicCholesky(LaEnv* env, std::int32_t n, const std::int32_t* colp,
                                      const std::int32_t* rows, std::int32_t tileSize);
// The numeric run on the lower CSC values: 0; 5 or 8 from a failing tile; 1
// aborted or memory; 2 waiting failed.
std::int32_t NumericCholParallel(LaEnv* env, SparseCholFactor* factor, const std::int32_t* colp,
                                 const std::int32_t* rows, const double* vals);
// Frees the factor and clears the address.
void LA_CleanUpCholesky(LaEnv* env, SparseCholFactor** factor);
// Rank (bytes 1 kept, 0 skipped in flags) and log-determinant of a factor; 8
// when the log sum overflows.
std::int32_t LA_GetLRankLogDeterminant(const SparseCholFactor* factor, std::int32_t* rank, std::uint8_t* flags,
                                       double* logdet);
// x <- A^-1 x with the factor.
void LA_SparseCholeskySolve(const SparseCholFactor* factor, double* x);
// The post-order of a forest given by first-child and next-sibling lists
// (the first-child array is consumed); returns the number of nodes written.
std::int32_t LA_PostorderForestDFS(std::int32_t rootCount, const std::int32_t* roots, std::int32_t* firstChild,
                                   const std::int32_t* nextSibling, std::int32_t* post, std::int32_t* stack);

}  // namespace tavro
