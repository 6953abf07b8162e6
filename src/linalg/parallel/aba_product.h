// The symmetric product A B A of two symmetric matrices, written over B's
// lower triangle: phase 1 forms W = A B block by block into a work array,
// phase 2 the lower triangle of W A into B, on the calling thread and the
// environment's workers (block k of each phase to share k mod T).
#pragma once

#include <cstdint>

#include "linalg/parallel/la_env.h"

namespace tavro {

// The worker area of one share.
struct AbaTaskRecord {
    double* matrixA = nullptr;
    double* matrixB = nullptr;
    double* work = nullptr;
    std::int64_t* progress = nullptr;  // P row counters, then P column counters
    std::int32_t shareIndex = 0;
    std::int32_t order = 0;
    std::int32_t blockSize = 0;
    std::int32_t blockCount = 0;
    std::int32_t lastBlockSize = 0;
    std::int32_t leadingDimA = 0;
    std::int32_t leadingDimB = 0;
    std::int32_t shareCount = 0;
    std::int32_t hybrid = 0;
    std::int64_t* stop = nullptr;
};

// The share count for order n: 1 below 250, at most 2 below 350, at most 8
// up to 650, else the thread count (16 at most for some orders and storages).
std::int32_t aba_share_count(std::int32_t n, std::int32_t threads, std::int32_t hybrid);
std::int32_t LA_GetOptimalBlockSizeDenseABA(std::int32_t n, std::int32_t hybrid, const LaEnv* env);
// B <- lower triangle of A B A (LAPACK storage with lda, ldb, or hybrid
// storage), work: n^2 doubles. The diagonal blocks of A (and B's strict
// upper triangle inside its diagonal blocks) are made full. Answers 0, 1 or
// the failed wait's status.
std::int32_t LA_ParallelABA(std::int32_t n, std::int32_t hybrid, std::int32_t nb, double* A, std::int32_t lda,
                            double* B, std::int32_t ldb, double* work, LaEnv* env);
std::int32_t ProcessTaskABA(WorkerContext* context);
// The hybrid-storage product on the calling thread alone.
void LA_ABAHybrid(std::int32_t n, std::int32_t nb, double* A, double* B, double* work);

}  // namespace tavro
