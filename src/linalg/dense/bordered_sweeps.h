// The sweeps of the fit: which pivots of a bordered packed matrix to sweep
// and with what tolerance, around the host's single sweep step.
//
// A bordered matrix of order n+1 holds a matrix A of order n in rows 0..n-1
// (packed lower triangle by rows), a vector b in row n and a corner c; behind
// its (n+1)(n+2)/2 elements follow n reference diagonals. After the pivots P
// are swept the P block holds A^-1, row n holds b'A^-1 in the P columns and
// the corner c - b'A^-1 b.
#pragma once

#include <cstdint>

namespace tavro {

// The ordered sweep's tolerance for a pivot with reference diagonal
// `reference` under SINGULAR= tol: reference * tol, or 1e-50 when the
// reference is at most 1e-50 / tol; 1.491668147e-154 for every pivot when
// tol is at or below that.
double ordered_pivot_tolerance(double reference, double tol);

// The pivoting sweep: records each pivot's reference diagonal (its diagonal
// when above 0, else 1e-12), then, n times, sweeps the candidate (wanted
// '1', status still '0') of largest absolute diagonal, lowest index first
// among equals, with the tolerance reference * tol. status receives n+1
// characters, '1' for each pivot swept. Returns the number swept.
std::int32_t tvgswp(double* A, std::int32_t n, const char* wanted, char* status, double* work, double tol);

// The ordered sweep: pivots 0..n-1 whose wanted character is below '2', in
// order, each with the tolerance reference * tol read from behind the
// bordered matrix (1e-50 when the reference is at most 1e-50 / tol); a tol
// at or below 1.491668147e-154 sweeps every pivot with that tolerance.
// Returns the number swept.
std::int32_t tvgfswp(double* A, std::int32_t n, const char* wanted, char* status, double* work, double tol);

// The plain ordered sweep of a bordered matrix M of order r + 1 without
// reference diagonals behind it: pivots 0..r-1 in order, each when its
// diagonal exceeds tol times its value before the sweeps (Wald statistics:
// the corner ends as c - b'A^- b). Returns the number swept.
std::int32_t sweep_in_order(double* M, std::int32_t r, double tol);

// Sets every element in a row or column of a parameter whose status is '0'
// (the diagonal included) of the packed matrix of order n to value.
void tvgfill(double* A, std::int32_t n, const char* status, double value);

}  // namespace tavro
