// The products L'L (and U U') and L L' of a triangular matrix, in place on
// its triangle: serially in blocks of 96, and L'L in parallel over square
// blocks on the static schedule. Applied to X = L^-1 the product X'X is the
// inverse of L L'.
#pragma once

#include <cstdint>

#include "linalg/parallel/la_env.h"

namespace tavro {

// uplo "L": the lower triangle becomes L'L; any other: the upper becomes U U'.
void LA_FormLtLorUUt(char uplo, std::int32_t n, double* A, std::int32_t ld);
// The lower triangle becomes L L'.
void LA_FormLLt(std::int32_t n, double* A, std::int32_t ld);
// The lower triangle of the symmetric positive definite A becomes A^-1:
// Cholesky factor (answer 5 with stopFlag 0 goes on), inverse, L'L.
std::int32_t LA_FindInverseChol(std::int32_t n, double* A, std::int32_t ld, std::int32_t stopFlag, double tol);
// The parallel L'L on LAPACK (hybrid 0) or hybrid storage. Answers 0, 1 or 2.
std::int32_t LA_ParallelFormLtL(std::int32_t n, std::int32_t hybrid, std::int32_t nb, std::int32_t ld, double* A,
                                LaEnv* env);
std::int32_t ProcessTaskStaticLtL(WorkerContext* context);

}  // namespace tavro
