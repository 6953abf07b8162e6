// The rank and log-determinant of a dense Cholesky factor whose skipped
// pivots carry the zero-pivot marker, and the parallel sweep of a leading
// block of a symmetric matrix.
#pragma once

#include <cstdint>

#include "linalg/parallel/la_env.h"

namespace tavro {

// Over the diagonal of the factor (LAPACK storage with leading dimension ld,
// or hybrid storage of tile size nb): rank = pivots not marked, log det =
// 2 sum ln l_ii over them; flags[i] '1' kept, '0' skipped; zeroFlag 1 clears
// the column of a skipped pivot from the diagonal down. Any output may be
// null. Answers 8, writing neither rank nor log-determinant, when the log
// sum reaches the marker (an infinite diagonal) while one is asked for.
std::int32_t LA_DenseGetLRankLogDeterminant(std::int32_t n, std::int32_t hybrid, std::int32_t nb, std::int32_t ld,
                                            std::int32_t zeroFlag, double* factor, std::int32_t* rank, char* flags,
                                            double* logdet);
// On the lower triangle of the N x N A (leading dimension ld): A11 (k x k)
// <- A11^-1, A21 <- -A21 A11^-1, A22 <- A22 - A21 A11^-1 A21', through the
// parallel Cholesky (thresholds as for it), inverse and L'L. flags (k, may
// be null) receive '0' for a skipped pivot. Answers 0 or the first nonzero
// answer of those steps.
std::int32_t LA_ParallelDenseSweepBlock(std::int32_t N, std::int32_t k, std::int32_t ld, double* A,
                                        const double* thresholds, char* flags, LaEnv* env);

}  // namespace tavro
