// Up- and downdates of a dense lower Cholesky factor whose leading dimension
// is always its current order: a row and column added at the end, one or
// several removed anywhere (by plane rotations), moving the factor to its new
// leading dimension in place.
#pragma once

#include <cstdint>

namespace tavro {

// The plane rotation (c, s) that turns (a, b) into (r, 0), r >= 0.
void my_drotg(double* a, double* b, double* c, double* s);
// column: a(n, 0) ... a(n, n - 1), a(n, n) of the grown matrix (overwritten).
// 0, or 5 when the new diagonal would not be above tol.
std::int32_t LA_AddColumnRowToCholesky(std::int32_t n, double* factor, double* column, double tol);
// Removes row and column k: 0 (also for k out of range), or 5.
std::int32_t LA_RemoveColumnRowFromCholesky(std::int32_t n, std::int32_t k, double* factor, double tol);
// Removes the m increasing indices of list: 0 (also for m <= 0 or m >= n), or 5.
std::int32_t LA_RemoveColumnsRowsFromCholesky(std::int32_t n, std::int32_t m, const std::int32_t* list,
                                              double* factor, double tol);

}  // namespace tavro
