// The inverse of a lower triangular Cholesky factor, in place: serially in
// blocks of 96, and in parallel over square blocks on the static schedule.
#pragma once

#include <cstdint>

#include "linalg/parallel/la_env.h"

namespace tavro {

// Inverts the triangle ("L" lower, anything else upper) of the n x n A with
// leading dimension ld, non-unit diagonal; the other triangle is untouched.
// A zero diagonal gives infinities; nothing is checked.
void LA_FindInverseTriang(char uplo, std::int32_t n, double* A, std::int32_t ld);
// The parallel inverse of the lower triangle (hybrid 0: LAPACK storage with
// leading dimension ld; 1: hybrid storage) in blocks of nb. Answers 0, 1 or 2.
std::int32_t LA_ParallelFindInverseTriang(std::int32_t n, std::int32_t hybrid, std::int32_t nb, std::int32_t ld,
                                          double* A, LaEnv* env);
// The share bodies (block (i, E) becomes block (i, E) of L^-1).
std::int32_t ProcessTaskStaticInv(WorkerContext* context);

}  // namespace tavro
