// One step of the sweep operator on a packed symmetric matrix, shared by the
// host's serial step and the module's parallel step so that the two compute
// the same numbers.
//
// Status text: one byte per pivot, '1' swept and anything else unswept. A step
// toggles the byte of its pivot ('1' becomes '0', any other byte '1'); the
// bytes of the other pivots fix the signs of the update.
#pragma once

#include <cmath>
#include <cstdint>

#include "host/packed.h"

namespace tavro {

// True when the step on diagonal d is skipped: unless d is above tol (with
// tol < 0: unless |d| is above -tol). A diagonal that is not a number is
// above nothing, so it is never swept.
inline bool sweep_step_skipped(double d, double tol) {
    return tol >= 0.0 ? !(d > tol) : !(std::fabs(d) > -tol);
}

// The first part of a step on pivot k: inverts the pivot, toggles its status,
// scales row and column k, and fills D (n doubles) and, when given, E (n
// doubles) so that every row i != k then receives A(i, j) -= E[i] * D[j] for
// j <= i. Returns false, changing nothing, when the step is skipped.
inline bool sweep_step_prepare(double* A, std::int64_t k, std::int64_t n, char* status, double tol, double* D,
                               double* E) {
    double* rowk = A + packed_index(k, 0);
    const double d = rowk[k];
    if (sweep_step_skipped(d, tol)) return false;
    const double h = 1.0 / d;
    rowk[k] = h;
    const bool wasSwept = status[k] == '1';
    status[k] = wasSwept ? '0' : '1';
    for (std::int64_t j = 0; j < k; ++j) {
        const double a = rowk[j];
        D[j] = a;
        if (E != nullptr) E[j] = (status[j] == '1') == wasSwept ? h * a : -h * a;
        rowk[j] = -h * a;
    }
    double* colk = rowk + k;
    for (std::int64_t j = k + 1; j < n; ++j) {
        colk += j;  // (j, k)
        const double a = *colk;
        D[j] = (status[j] == '1') == wasSwept ? a : -a;
        if (E != nullptr) E[j] = h * a;
        *colk = h * a;
    }
    D[k] = 0.0;
    if (E != nullptr) E[k] = 0.0;
    return true;
}

// The update of one packed row of length len: row[j] -= e * D[j]. The row
// never overlaps D (a work vector), which lets the loop vectorise.
inline void sweep_row_update(double* __restrict row, std::int64_t len, double e, const double* __restrict D) {
    for (std::int64_t j = 0; j < len; ++j) row[j] -= e * D[j];
}

// The multiplier E[i] of row i != k after sweep_step_prepare, read back from
// the scaled row and column k (the same value that prepare stores in E).
inline double sweep_row_factor(const double* A, std::int64_t k, std::int64_t i, const char* status) {
    if (i > k) return A[packed_index(i, k)];
    const bool wasSwept = status[k] != '1';
    const double a = A[packed_index(k, i)];  // -h * A(k, i) before the step
    return (status[i] == '1') == wasSwept ? -a : a;
}

// A whole step with n doubles of work for D; nothing happens when the step
// is skipped.
inline void sweep_step_serial(double* A, std::int64_t k, std::int64_t n, char* status, double* work, double tol) {
    if (!sweep_step_prepare(A, k, n, status, tol, work, nullptr)) return;
    for (std::int64_t i = 0; i < n; ++i) {
        if (i == k) continue;
        const double e = sweep_row_factor(A, k, i, status);
        sweep_row_update(A + packed_index(i, 0), i + 1, e, work);
    }
}

}  // namespace tavro
