#include "design/fit_services.h"
#include "design/fit_internal.h"

#include <cmath>
#include <cstring>

#include "design/design_row.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/vector_kernels.h"
#include "design/design_pool.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kCleared = 0x3006;
// The byte size of a packed matrix of order n is 4 n (n + 1); above this,
// 0.98 x 2^53, it cannot be held.
constexpr double kLargestPackedBytes = 8827055269646172.0;

// Ends the step when a packed matrix of order n cannot be held.
void check_order(std::int64_t n) {
    if (4.0 * static_cast<double>(n) * static_cast<double>(n + 1) > kLargestPackedBytes) {
        xpmlog(msg::level::kMatrixTooLarge);
        xexit(kExitSetup, 0);
    }
}

// The number of fitted design positions: one more than the largest map
// entry, or the model's columns without a map.
std::int32_t fitted_columns(const LevelBlock* lb) {
    const FitServices& fs = lb->fitServices;
    const ModelSpec* spec = lb->modelSpec;
    if (fs.columnMap == nullptr) return spec->columnCount;
    std::int32_t d = 0;
    for (std::int32_t c = 0; c < spec->columnCount; ++c) d = std::max(d, fs.columnMap[c] + 1);
    return d;
}

using Accumulate = void (*)(LevelBlock*, FitServices*, ModelSpec*, double*, double*, double);

// The weighted pass over the observations into the packed matrix.
void accumulate_pass(LevelBlock* lb, Accumulate add, double* row, double* matrix) {
    FitServices* fs = &lb->fitServices;
    ModelSpec* spec = lb->modelSpec;
    lb->observationsUsed = 0;
    double w = 1.0;
    lb->byInitCallback(lb);
    const DesignNextFn next = lb->byNextCallback;
    while (next(lb) != 0) {
        if (fs->fitGetW != nullptr && fs->fitGetW(lb, &w) == 0) continue;
        if (fs->weightFloor >= w) w = 0.0;
        if (fs->fitGetY == nullptr || fs->fitGetY(lb, fs->fitResponses) != 0) add(lb, fs, spec, row, matrix, w);
    }
}

// The design position of effect e's current column (-1: none), through the
// map when given.
std::int32_t effect_position(const ModelSpec* spec, const std::int32_t* map, std::int32_t e) {
    const ModelEffect& effect = spec->effects[e];
    const std::int64_t level = spec->effectState[e].level;
    if (level < 0 || level >= effect.columnCount) return -1;
    const std::int32_t c = effect.firstColumn + static_cast<std::int32_t>(level);
    return map != nullptr ? map[c] : c;
}

// One observation from the effects' weights and levels: at most one column
// per effect is not zero.
void add_by_levels(LevelBlock* lb, FitServices* fs, ModelSpec* spec, double* matrix, double w,
                   const std::int32_t* map) {
    const std::int32_t d = fs->fitColumnCount;
    const std::int32_t r = fs->fitResponseCount;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const std::int32_t ce = effect_position(spec, map, e);
        if (ce < 0) continue;
        const double ve = spec->effectState[e].weight;
        for (std::int32_t f = 0; f <= e; ++f) {
            const std::int32_t cf = effect_position(spec, map, f);
            if (cf >= 0) matrix[zisub(ce, cf)] += w * ve * spec->effectState[f].weight;
        }
    }
    for (std::int32_t i = 0; i < r; ++i) {
        const double yi = fs->fitResponses[i];
        for (std::int32_t f = 0; f < spec->effectCount; ++f) {
            const std::int32_t cf = effect_position(spec, map, f);
            if (cf >= 0) matrix[zisub(d + i, cf)] += w * yi * spec->effectState[f].weight;
        }
        for (std::int32_t j = 0; j <= i; ++j) matrix[zisub(d + i, d + j)] += w * yi * fs->fitResponses[j];
    }
    lb->observationsUsed += 1;
}

}  // namespace

void XpX1Noperm(LevelBlock* lb, FitServices* fs, ModelSpec* spec, double*, double* matrix, double weight) {
    add_by_levels(lb, fs, spec, matrix, weight, nullptr);
}

void XpX1Perm(LevelBlock* lb, FitServices* fs, ModelSpec* spec, double*, double* matrix, double weight) {
    add_by_levels(lb, fs, spec, matrix, weight, fs->columnMap);
}

// The whole design row (columnCount entries, then the responses), folded
// onto the fitted positions when a map is given, and its rank-one update.
void XpX1Nonsing(LevelBlock* lb, FitServices* fs, ModelSpec* spec, double* row, double* matrix, double weight) {
    const std::int32_t p = spec->columnCount;
    const std::int32_t d = fs->fitColumnCount;
    const std::int32_t r = fs->fitResponseCount;
    zlevrgx(lb, nullptr, nullptr, row);
    std::int32_t n = p;
    if (fs->columnMap != nullptr) {
        double* fitted = row + p + r;
        std::memset(fitted, 0, static_cast<std::size_t>(d) * sizeof(double));
        for (std::int32_t c = 0; c < p; ++c)
            if (fs->columnMap[c] >= 0) fitted[fs->columnMap[c]] += row[c];
        std::memmove(row, fitted, static_cast<std::size_t>(d) * sizeof(double));
        n = d;
    }
    std::memcpy(row + n, fs->fitResponses, static_cast<std::size_t>(r) * sizeof(double));
    lb->observationsUsed += zscp(row, n + r, matrix, weight);
}

// The weighted cross products [X Y]'W[X Y] of the fitted design positions
// (d of them, stored in fitColumnCount) and the r responses: a packed matrix
// of order d + r from the data set's pool. Whole design rows (work: a row of
// columnCount + r + d doubles) at full rank or with constructed effects,
// else the one column per effect that the effects' levels select.
double* GetXpX(LevelBlock* lb) {
    FitServices* fs = &lb->fitServices;
    ModelSpec* spec = lb->modelSpec;
    const std::int32_t d = fitted_columns(lb);
    fs->fitColumnCount = d;
    const std::int64_t n = static_cast<std::int64_t>(d) + fs->fitResponseCount;
    check_order(n);
    double* matrix = pool_new<double>(fit_pool(lb), packed_size(n), kCleared);
    if (matrix == nullptr && n > 0) return nullptr;
    double* row = nullptr;
    Accumulate add = fs->columnMap != nullptr ? &XpX1Perm : &XpX1Noperm;
    if ((spec->flags & kSpecFullRank) != 0 || spec->constructedCount > 0) {
        // The row, the responses and a fold of the row onto the fitted positions.
        const std::int64_t length = static_cast<std::int64_t>(spec->columnCount) + fs->fitResponseCount + d;
        row = pool_new<double>(design_pool(nullptr), length, kCleared);
        add = &XpX1Nonsing;
    }
    accumulate_pass(lb, add, row, matrix);
    if (row != nullptr) vmfree_handler(design_pool(nullptr), row, -1, 4);
    return matrix;
}

// The lower Cholesky factor of the cross products (packed, order d + r, a
// new block); a pivot not above 1.110223024625157e-9 times its diagonal
// gives a zero column.
double* GetR(LevelBlock* lb) {
    const auto* xpx = static_cast<const double*>(zlevfit(lb, fitcode::kCrossProducts));
    if (xpx == nullptr) return nullptr;
    const std::int64_t n = static_cast<std::int64_t>(lb->fitServices.fitColumnCount) + lb->fitServices.fitResponseCount;
    check_order(n);
    double* factor = pool_new<double>(fit_pool(lb), packed_size(n), 0x3004);
    if (factor == nullptr) return nullptr;
    std::memcpy(factor, xpx, static_cast<std::size_t>(packed_size(n)) * sizeof(double));
    for (std::int32_t j = 0; j < n; ++j) zchol(j, factor, kSweepCriterion * xpx[zisub(j, j)]);
    return factor;
}

// The coefficients of every response: row d + i of the swept cross
// products over the design positions.
double* GetBeta(LevelBlock* lb) {
    const auto* swept = static_cast<const double*>(zlevfit(lb, fitcode::kSwept));
    const std::int32_t d = lb->fitServices.fitColumnCount;
    const std::int32_t r = lb->fitServices.fitResponseCount;
    double* beta = pool_new<double>(fit_pool(lb), static_cast<std::int64_t>(r) * d, kCleared);
    if (swept == nullptr || beta == nullptr) return beta;
    for (std::int32_t i = 0; i < r; ++i)
        std::memcpy(beta + static_cast<std::int64_t>(i) * d, swept + zisub(d + i, 0), static_cast<std::size_t>(d) * sizeof(double));
    return beta;
}

namespace {

// The response block (packed r x r) of a packed matrix with d design columns.
double* response_block(LevelBlock* lb, const double* matrix) {
    const std::int32_t d = lb->fitServices.fitColumnCount;
    const std::int32_t r = lb->fitServices.fitResponseCount;
    double* out = pool_new<double>(fit_pool(lb), packed_size(r), kCleared);
    if (matrix == nullptr || out == nullptr) return out;
    for (std::int32_t i = 0; i < r; ++i)
        for (std::int32_t j = 0; j <= i; ++j) out[zisub(i, j)] = matrix[zisub(d + i, d + j)];
    return out;
}

}  // namespace

double* GetSSE(LevelBlock* lb) { return response_block(lb, static_cast<const double*>(zlevfit(lb, fitcode::kSwept))); }

double* GetSST(LevelBlock* lb) {
    return response_block(lb, static_cast<const double*>(zlevfit(lb, fitcode::kCrossProducts)));
}

// Gauss-Jordan on a lower-triangular block: pivot i clears column i below
// it from the later rows (entry (m, j) -= (m, i)(i, j)/h for j < i), then
// row i left of the diagonal is scaled by -1/h, the pivot becomes 1/h and
// column i below it is divided by h.
void invlo(double* a, std::int32_t n, double*, double tolerance) {
    for (std::int32_t i = 0; i < n; ++i) {
        const double h = a[zisub(i, i)];
        if (std::fabs(h) <= tolerance) {
            for (std::int32_t m = i + 1; m < n; ++m) a[zisub(m, i)] = 0.0;
            continue;
        }
        for (std::int32_t m = i + 1; m < n; ++m) {
            const double f = a[zisub(m, i)] / h;
            if (f == 0.0) continue;
            for (std::int32_t j = 0; j < i; ++j) a[zisub(m, j)] -= f * a[zisub(i, j)];
        }
        for (std::int32_t j = 0; j < i; ++j) a[zisub(i, j)] *= -1.0 / h;
        a[zisub(i, i)] = 1.0 / h;
        for (std::int32_t m = i + 1; m < n; ++m) a[zisub(m, i)] /= h;
    }
}

std::int32_t zlevfx(FitServices* services) {
    HostTask* task = current_task();
    void* loader = task != nullptr ? task->loaderHandle : nullptr;
    const FitServiceFn routines[] = {&GetXpX, &GetR, &GetBeta, &GetSSE, &GetSST};
    FitServiceFn* const cells[] = {&services->getXpXHandle, &services->getRHandle, &services->getBetaHandle,
                                   &services->getSSEHandle, &services->getSSTHandle};
    for (std::size_t i = 0; i < 5; ++i) vir2g_typed(routines[i], cells[i], loader, v_global_pidb_anchor);
    vir2g_typed(static_cast<FitTestFn>(&Test), &services->testHandle, loader, v_global_pidb_anchor);
    return 0;
}

}  // namespace tavro
