// Type 2 hypothesis rows of a model effect from a swept cross-product
// matrix: the effect's columns and those of the effects that contain it are
// left unswept, every other column swept, and the effect's columns then
// swept one by one; each swept column gives one row.
#include <cmath>
#include <cstring>
#include <vector>

#include "design/design_pool.h"
#include "design/type3_rows.h"
#include "effects/list_ops.h"
#include "host/packed.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kCleared = 0x3006;
constexpr double kUnswept = 1.0;
constexpr double kSwept = -1.0;

// The work fields: sigma (+1 unswept, -1 swept), tau (the target) and the
// sweep's work, p doubles each; the status characters.
double* sigma_of(EstimableBasis* b) { return b->sweepWork; }
double* tau_of(EstimableBasis* b) { return b->sweepWork + b->spec->columnCount; }
double* work_of(EstimableBasis* b) { return b->sweepWork + 2 * static_cast<std::int64_t>(b->spec->columnCount); }

void prepare(EstimableBasis* b) {
    const std::int32_t p = b->spec->columnCount;
    b->sweepWork = pool_new<double>(design_pool(nullptr), 3 * static_cast<std::int64_t>(p), kCleared);
    b->sweepStatus = pool_new<char>(design_pool(nullptr), p, 0x3004);
    if (b->sweepWork == nullptr || b->sweepStatus == nullptr) return;
    for (std::int32_t k = 0; k < p; ++k) {
        sigma_of(b)[k] = b->pivotSwept[k] == 0 ? kUnswept : kSwept;
        b->sweepStatus[k] = b->pivotSwept[k] == 0 ? '0' : '1';
    }
}

void release(EstimableBasis* b) {
    if (b->sweepWork != nullptr) vmfree_handler(design_pool(nullptr), b->sweepWork, -1, 4);
    if (b->sweepStatus != nullptr) vmfree_handler(design_pool(nullptr), b->sweepStatus, -1, 4);
    b->sweepWork = nullptr;
    b->sweepStatus = nullptr;
}

void sweep_column(EstimableBasis* b, std::int32_t c) {
    double* A = b->basisMatrix;
    const double d = A[packed_index(c, c)];
    zsweep(A, c, b->spec->columnCount, b->sweepStatus, work_of(b), b->tolerance * std::fabs(d));
    sigma_of(b)[c] = -sigma_of(b)[c];
}

// Sweeps until every column has its target state, or cannot reach it.
void reach_target(EstimableBasis* b) {
    const std::int32_t p = b->spec->columnCount;
    double* A = b->basisMatrix;
    for (bool swept = true; swept;) {
        swept = false;
        for (std::int32_t c = 0; c < p; ++c) {
            if (sigma_of(b)[c] == tau_of(b)[c]) continue;
            if (sigma_of(b)[c] == kSwept || A[packed_index(c, c)] >= b->tolerance) {
                sweep_column(b, c);
                swept = true;
            } else {
                A[packed_index(c, c)] = 0.0;
            }
        }
    }
}

ContrastRows* rows_of(EstimableBasis* b, std::int32_t f, HostPool* pool) {
    ModelSpec* spec = b->spec;
    const std::int32_t p = spec->columnCount;
    const ModelEffect& F = spec->effects[f];
    double* tau = tau_of(b);
    for (std::int32_t i = 0; i < spec->effectCount; ++i) {
        const ModelEffect& E = spec->effects[i];
        const double target = i == f || cached_relation(spec, i, f) == kSecondInFirst ? kUnswept : kSwept;
        for (std::int32_t c = E.firstColumn; c < E.firstColumn + E.columnCount; ++c) tau[c] = target;
    }
    reach_target(b);
    std::vector<std::int32_t> pivots;
    for (std::int32_t c = F.firstColumn; c < F.firstColumn + F.columnCount; ++c) {
        if (sigma_of(b)[c] != kUnswept || b->basisMatrix[packed_index(c, c)] < b->tolerance) continue;
        sweep_column(b, c);
        pivots.push_back(c);
    }
    auto* result = pool_new<ContrastRows>(design_pool(pool), 1, 0x3004);
    if (result == nullptr) return nullptr;
    result->spec = spec;
    result->rowCount = static_cast<std::int32_t>(pivots.size());
    result->rows = pool_new<double>(design_pool(pool), static_cast<std::int64_t>(pivots.size()) * p, kCleared);
    for (std::size_t r = 0; r < pivots.size() && result->rows != nullptr; ++r) {
        const std::int32_t P = pivots[r];
        double* row = result->rows + static_cast<std::int64_t>(r) * p;
        for (std::int32_t j = 0; j < p; ++j) {
            if (j == P) row[j] = 1.0;
            else if (sigma_of(b)[j] == kUnswept) row[j] = j < P ? -b->basisMatrix[packed_index(P, j)] : b->basisMatrix[packed_index(j, P)];
        }
    }
    return result;
}

}  // namespace

// Mode 2 of zlevss: -1 prepares the work fields, effectCount releases them,
// any other effect index gives that effect's rows.
ContrastRows* type2_rows(std::int32_t effectIndex, EstimableBasis* basis, HostPool* pool) {
    if (effectIndex == -1) {
        prepare(basis);
        return nullptr;
    }
    if (effectIndex == basis->spec->effectCount) {
        release(basis);
        return nullptr;
    }
    if (effectIndex < 0 || effectIndex >= basis->spec->effectCount || basis->sweepWork == nullptr) return nullptr;
    return rows_of(basis, effectIndex, pool);
}

}  // namespace tavro
