/*
 * Records, while a packed symmetric matrix is swept pivot by pivot, which columns depend on
 * earlier ones and with what coefficients. A caller makes a basis, passes it to the sweep for
 * pivots 0, 1, 2 and so on, saves it after the last pivot, and may then change the working halves
 * and restore them. The sweep writes only the matrix part; the swept flags are left to the caller.
 * Nothing here clears a basis between sweeps, so it must be zero when a new one starts.
 */
#include "design/estimable_basis.h"

#include <cmath>
#include <cstring>

#include "host/services.h"
#include "design/design_pool.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {
constexpr std::int32_t kCleared = 0x3006;
}  // namespace

std::int32_t zlevswp(double* matrix, std::int32_t k, std::int32_t n, char* status, double* work, EstimableBasis* basis,
                     double tolerance) {
    // The outcome is read from status[k]: '1' means that the pivot was swept.
    zsweep(matrix, k, n, status, work, tolerance);
    const std::int64_t p = basis != nullptr ? basis->spec->columnCount : 0;
    if (status[k] == '1') {
        if (basis != nullptr) basis->basisMatrix[k * p + k] = 1.0;
        return 1;
    }
    // After the sweeps of the earlier pivots, row k holds the regression
    // coefficients of column k on the swept columns.
    double* rowk = matrix + static_cast<std::int64_t>(k) * (k + 1) / 2;
    // Row k must be copied before it is zeroed below. If column 2 is the sum of columns 0 and 1
    // and p is 3, entries 2 and 5 become 1. Smaller coefficients are skipped, which relies on a
    // cleared basis.
    if (basis != nullptr && k >= 1) {
        for (std::int32_t j = 0; j < k; ++j)
            if (std::fabs(rowk[j]) > tolerance) basis->basisMatrix[j * p + k] = rowk[j];
    }
    // In lower packed storage this clears the row left of the diagonal, and the next loop clears
    // the diagonal and the column below it, so later pivots get nothing from the aliased column.
    for (std::int32_t j = 0; j < k; ++j) rowk[j] = 0.0;
    for (std::int64_t i = k; i < n; ++i) matrix[i * (i + 1) / 2 + k] = 0.0;
    return 0;
}

EstimableBasis* estimable_basis_new(ModelSpec* spec, HostPool* pool) {
    const std::int64_t p = spec->columnCount;
    auto* b = pool_new<EstimableBasis>(design_pool(pool), 1, kCleared);
    if (b == nullptr) return nullptr;
    b->spec = spec;
    b->tolerance = kBasisTolerance;
    b->basisMatrix = pool_new<double>(design_pool(pool), 2 * p * p, kCleared);
    b->pivotSwept = pool_new<std::int32_t>(design_pool(pool), 2 * p, kCleared);
    // With no columns, null arrays are accepted. Otherwise a partial allocation is undone, which
    // works because the free skips null arrays.
    if (p > 0 && (b->basisMatrix == nullptr || b->pivotSwept == nullptr)) {
        estimable_basis_free(b, pool);
        return nullptr;
    }
    return b;
}

void estimable_basis_save(EstimableBasis* b) {
    // The saved half starts p * p doubles, or p flags, into each array: for p = 3 at entry 9 and
    // flag 3.
    const std::size_t p = static_cast<std::size_t>(b->spec->columnCount);
    std::memcpy(b->basisMatrix + p * p, b->basisMatrix, p * p * sizeof(double));
    std::memcpy(b->pivotSwept + p, b->pivotSwept, p * sizeof(std::int32_t));
}

void estimable_basis_restore(EstimableBasis* b) {
    // Needs an earlier save; without one the working halves are overwritten with whatever the
    // saved halves hold.
    const std::size_t p = static_cast<std::size_t>(b->spec->columnCount);
    std::memcpy(b->basisMatrix, b->basisMatrix + p * p, p * p * sizeof(double));
    std::memcpy(b->pivotSwept, b->pivotSwept + p, p * sizeof(std::int32_t));
}

// The pool must be the one the basis was made from, also for the two work arrays, which are set
// elsewhere but released here. The record goes last because the array pointers are read from it.
void estimable_basis_free(EstimableBasis* b, HostPool* pool) {
    if (b == nullptr) return;
    if (b->basisMatrix != nullptr) vmfree_handler(design_pool(pool), b->basisMatrix, -1, 4);
    if (b->pivotSwept != nullptr) vmfree_handler(design_pool(pool), b->pivotSwept, -1, 4);
    if (b->sweepWork != nullptr) vmfree_handler(design_pool(pool), b->sweepWork, -1, 4);
    if (b->sweepStatus != nullptr) vmfree_handler(design_pool(pool), b->sweepStatus, -1, 4);
    vmfree_handler(design_pool(pool), b, -1, 4);
}

}  // namespace tavro
