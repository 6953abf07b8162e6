// Small kernels of the library on column-major blocks with explicit leading
// dimensions, a scaled residual of a sparse system and the 1-norm of a sparse
// symmetric matrix given by its lower triangle.
#pragma once

#include <cstdint>

namespace tavro {

void my_copyMatrix(std::int32_t m, std::int32_t n, const double* A, std::int32_t ldA, double* B, std::int32_t ldB);
// B (n x m) = A' (A is m x n).
void my_copyTransposedMatrix(std::int32_t m, std::int32_t n, const double* A, std::int32_t ldA, double* B,
                             std::int32_t ldB);
void my_copyLowerMatrix(std::int32_t n, const double* A, std::int32_t ldA, double* B, std::int32_t ldB);
void my_copyUpperMatrix(std::int32_t n, const double* A, std::int32_t ldA, double* B, std::int32_t ldB);
void my_setMatrixToID(std::int32_t n, double* A, std::int32_t ldA);
void my_setMatrixToZero(std::int32_t m, std::int32_t n, double* A, std::int32_t ldA);
// B -= A.
void my_subtractMatrix(std::int32_t m, std::int32_t n, const double* A, std::int32_t ldA, double* B,
                       std::int32_t ldB);
// A(i, j) -= alpha x_i x_j on the lower triangle, then x := alpha x.
void my_dsyr_dscal(std::int32_t n, double* x, double* A, std::int32_t ldA, double alpha);
// P (m x n, leading dimension m) = x y'.
void my_outer_prod(std::int32_t m, std::int32_t n, const double* x, const double* y, double* P);
// y = A diag(d) A' x (A m x n); n = 0 leaves y.
void my_dgemdmv(std::int32_t m, std::int32_t n, const double* A, std::int32_t ldA, const double* d, const double* x,
                double* y);
// ||b - A x||inf / (||b||inf + ||A||inf ||x||inf) over the CSR rows (every
// stored entry once); 0 when ||b||inf is 0.
double LA_CalculateSymInfNormResidual(std::int32_t n, const std::int32_t* rowp, const std::int32_t* cols,
                                      const double* vals, const double* x, std::int32_t stride, const double* b);
// The 1-norm of the symmetric matrix whose lower triangle is the CSC input
// (each column's first stored value its diagonal for the last column); work
// receives every column's absolute sum.
double Get1NormOfLowerTriangMatrix(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                   const double* vals, double* work);

}  // namespace tavro
