/*
 * Computes the Type 3 hypothesis rows of one model effect by row operations on the p by p working
 * basis. zlevss wraps the basis in a HypothesisModel, whose callbacks give zss the column ranges,
 * flags and tolerance it works with. Elimination runs first, orthogonalization second, and the
 * rows of the effect's block still active are then copied out. Both steps change basisMatrix and
 * pivotSwept in place; a nonzero pivotSwept entry marks a row as still active. The order matters,
 * since orthogonalization takes its pivots from the rows that elimination left active.
 */
#include "design/type3_rows.h"

#include <cmath>
#include <cstring>

#include "design/effect_info.h"
#include "effects/list_ops.h"
#include "effects/level_threads.h"
#include "linalg/dense/vector_kernels.h"
#include "host/services.h"
#include "design/design_pool.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kCleared = 0x3006;
constexpr std::int32_t kWhatEffects = 0;
// Shares the value 1 with kWhatFirstColumn without conflict: this code goes to the model's
// numberOf, the other to an effect's numberOf.
constexpr std::int32_t kWhatColumns = 1;
constexpr std::int32_t kWhatFirstColumn = 1;
constexpr std::int32_t kOptionNoIntercept = 2;


// Hands out the basis's own flag array, not a copy, so a row switched off in zss is also off for
// collect_rows.
std::int32_t* HActive(HypothesisModel* m) { return m->basisRecord->pivotSwept; }
double HZeta(HypothesisModel* m) { return m->basisRecord->tolerance; }
std::int32_t EfNumberOf(HypothesisEffect* e, std::int32_t what) {
    return what == kWhatFirstColumn ? e->effect->firstColumn : e->effect->columnCount;
}
const char* EfName(HypothesisEffect* e) { return e->effect->name; }
std::int32_t ModNumberOf(HypothesisModel* m, std::int32_t what) {
    return what == kWhatEffects ? m->spec->effectCount : m->spec->columnCount;
}
std::int32_t ModOption(HypothesisModel* m, std::int32_t option) {
    return option == kOptionNoIntercept && (m->spec->flags & kSpecNoIntercept) != 0 ? 1 : 0;
}
std::int32_t ModEffCompare(HypothesisModel* m, std::int32_t i, std::int32_t j) { return cached_relation(m->spec, i, j); }

template <class Fn>
void register_routine(Fn routine, Fn* cell) {
    HostTask* task = current_task();
    vir2g_typed(routine, cell, task != nullptr ? task->loaderHandle : nullptr, v_global_pidb_anchor);
}

// The abstract model over the working basis; false when an allocation failed.
bool build_model(HypothesisModel* m, EstimableBasis* basis) {
    ModelSpec* spec = basis->spec;
    const std::int32_t p = spec->columnCount;
    // Clearing first leaves pool null, which means serial work, and lets release_model run on a
    // half-built model.
    std::memset(m, 0, sizeof *m);
    m->basisRecord = basis;
    m->spec = spec;
    register_routine(&HActive, &m->active);
    register_routine(&HZeta, &m->zeta);
    register_routine(&ModNumberOf, &m->numberOf);
    register_routine(&ModOption, &m->option);
    register_routine(&ModEffCompare, &m->compare);
    m->rows = pool_new<double*>(design_pool(nullptr), p, kCleared);
    m->effectEntries = pool_new<HypothesisEffect>(design_pool(nullptr), spec->effectCount, kCleared);
    // A null array counts as a failure only when its length is above zero.
    if ((p > 0 && m->rows == nullptr) || (spec->effectCount > 0 && m->effectEntries == nullptr)) return false;
    // Row j starts j * p doubles into the matrix, so with p = 4 row 2 starts at 8; the product is
    // taken in 64 bits because it can outgrow 32.
    for (std::int32_t j = 0; j < p; ++j) m->rows[j] = basis->basisMatrix + static_cast<std::int64_t>(j) * p;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        HypothesisEffect* entry = &m->effectEntries[e];
        register_routine(&EfNumberOf, &entry->numberOf);
        register_routine(&EfName, &entry->nameOf);
        entry->effect = &spec->effects[e];
    }
    return true;
}

// Frees the pointer array and the effect entries, not the basis doubles they point to, so
// collect_rows can still read the rows afterwards.
void release_model(HypothesisModel* m) {
    if (m->rows != nullptr) vmfree_handler(design_pool(nullptr), m->rows, -1, 4);
    if (m->effectEntries != nullptr) vmfree_handler(design_pool(nullptr), m->effectEntries, -1, 4);
}

// The columns a .. b - 1 of entry e.
void effect_columns(HypothesisEffect* e, std::int32_t* a, std::int32_t* b) {
    auto number = e->numberOf;
    *a = number(e, kWhatFirstColumn);
    *b = *a + number(e, 0);
}

// Gauss-Jordan step on column c with pivot row i: row i scaled to 1 at c and
// made inactive; c removed from every active row.
void pivot_on(double** rows, std::int32_t* act, std::int32_t p, std::int32_t i, std::int32_t c, double zeta) {
    // Needs pivot[c] nonzero, which find_pivot ensures. With c = 0, pivot (2, 4) becomes (1, 2),
    // and an active row (3, 5) has d = 3 and becomes (0, -1).
    double* pivot = rows[i];
    if (pivot[c] != 1.0) zvscl11(pivot, pivot, p, 1.0 / pivot[c]);
    // Switched off before the loop, or the pivot row would be subtracted from itself.
    act[i] = 0;
    for (std::int32_t r = 0; r < p; ++r) {
        if (act[r] == 0) continue;
        const double d = rows[r][c];
        // A coefficient within zeta is set to exactly zero at c alone; the rest of that row stays
        // as it is.
        if (std::fabs(d) > zeta) hzvaxpy(rows[r], rows[r], pivot, p, -d);
        else if (d != 0.0) rows[r][c] = 0.0;
    }
}

// The first active row in [from, to) with a coefficient above zeta at c; -1.
std::int32_t find_pivot(double** rows, const std::int32_t* act, std::int32_t from, std::int32_t to, std::int32_t c,
                        double zeta) {
    // Takes the first usable row, not the one with the largest coefficient, so row order affects
    // the result.
    for (std::int32_t i = from; i < to; ++i)
        if (act[i] != 0 && std::fabs(rows[i][c]) > zeta) return i;
    return -1;
}

// Mode 0: frees the rows of every effect that does not contain F, then
// brings back a row for each of F's columns that lost its own, and drops
// rows that became zero.
void eliminate(HypothesisModel* m, std::int32_t F) {
    const auto numberOf = m->numberOf;
    const auto compare = m->compare;
    const std::int32_t effects = numberOf(m, kWhatEffects);
    const std::int32_t p = numberOf(m, kWhatColumns);
    std::int32_t* act = m->active(m);
    const double zeta = m->zeta(m);
    double** rows = m->rows;
    // With an intercept, effect 0 is not eliminated by pivoting; its row 0 is just switched off,
    // unless F is effect 0 itself.
    const std::int32_t s = m->option(m, kOptionNoIntercept) != 0 ? 0 : 1;
    if (s == 1 && F != 0 && p > 0) act[0] = 0;
    for (std::int32_t j = s; j < effects; ++j) {
        // An effect that contains F keeps its coefficients here; the orthogonalization deals with
        // those.
        if (j == F || compare(m, j, F) == kSecondInFirst) continue;
        std::int32_t a = 0, b = 0;
        effect_columns(&m->effectEntries[j], &a, &b);
        for (std::int32_t c = a; c < b; ++c) {
            // The search covers all rows, F's own included, so a row of F's block can be used up
            // here; the loop over F's columns below makes up for that.
            const std::int32_t i = find_pivot(rows, act, 0, p, c, zeta);
            if (i >= 0) pivot_on(rows, act, p, i, c, zeta);
        }
    }
    std::int32_t a = 0, b = 0;
    effect_columns(&m->effectEntries[F], &a, &b);
    for (std::int32_t c = a; c < b; ++c) {
        if (act[c] != 0) continue;
        // Looks before and after F's block but not inside it, so no active row of F is spent to
        // replace another. With a = 2 and b = 4, rows 0 and 1 are tried, then 4 onwards.
        std::int32_t i = find_pivot(rows, act, 0, a, c, zeta);
        if (i < 0) i = find_pivot(rows, act, b, p, c, zeta);
        if (i < 0) continue;
        pivot_on(rows, act, p, i, c, zeta);
        // Row c is inactive, so pivot_on left it alone and its old content can be overwritten. The
        // flags in effect change places: i is now off and c on.
        std::memcpy(rows[c], rows[i], static_cast<std::size_t>(p) * sizeof(double));
        act[c] = 1;
    }
    for (std::int32_t r = 0; r < p; ++r)
        if (act[r] != 0 && zvamx(rows[r], p) < zeta) act[r] = 0;
}

// Mode 3: every active row outside F's block, in order, becomes a pivot
// that the remaining active rows are made orthogonal to.
void orthogonalize(HypothesisModel* m, std::int32_t F) {
    // On return no row outside F's block is active, which leaves just the effect's own rows to
    // collect.
    const std::int32_t p = m->numberOf(m, kWhatColumns);
    std::int32_t* act = m->active(m);
    const double zeta = m->zeta(m);
    std::int32_t a = 0, b = 0;
    effect_columns(&m->effectEntries[F], &a, &b);
    OrthoPool* pool = m->pool;
    bool threaded = pool != nullptr && (p >= pool->threshold || pool->force != 0);
    // A pool that fails to start is logged and the serial loop does the same work; orthopudt is
    // then not called.
    if (threaded && orthopudi(pool, act, p, m->rows, zeta) != 0) {
        xpmlog(msg::level::kNoOrthoPool);
        threaded = false;
    }
    for (std::int32_t i = 0; i < p; ++i) {
        if (act[i] == 0 || (i >= a && i < b)) continue;
        // Off before the updates, so the pivot is not reduced against itself. Later pivots have
        // already been updated against this one, so subtracting them keeps earlier orthogonality,
        // up to the zeta cut-off.
        act[i] = 0;
        const double nu = hzinner(m->rows[i], m->rows[i], p);
        // nu is the squared length of the row. The negated test rejects a NaN as well as a
        // near-zero row, before orthoupdate divides by nu.
        if (!(nu > zeta)) continue;
        if (threaded) {
            // The workers read the pivot from the pool block, so both fields must be set before
            // the dispatch.
            pool->pivotNorm = nu;
            pool->pivotRow = m->rows[i];
            orthodispatch(pool);
        } else {
            // For pivot (1, 1) and row (1, 0), nu = 2 and t = 0.5, which leaves (0.5, -0.5).
            for (std::int32_t r = 0; r < p; ++r)
                if (act[r] != 0) orthoupdate(m->rows[i], nu, m->rows[r], p, zeta);
        }
    }
    if (threaded) orthopudt(pool);
}

// The active rows of F's block as a ContrastRows record from the pool.
ContrastRows* collect_rows(EstimableBasis* basis, std::int32_t F, HostPool* pool) {
    ModelSpec* spec = basis->spec;
    const std::int32_t p = spec->columnCount;
    const ModelEffect& e = spec->effects[F];
    std::int32_t g = 0;
    // Counted first to size the result. A block of columns 3 to 5 with flags 1, 0, 1 gives g = 2:
    // row 3 is stored at offset 0 and row 5 at offset p.
    for (std::int32_t j = e.firstColumn; j < e.firstColumn + e.columnCount; ++j) g += basis->pivotSwept[j] != 0;
    auto* result = pool_new<ContrastRows>(design_pool(pool), 1, 0x3004);
    if (result == nullptr) return nullptr;
    result->spec = spec;
    result->rowCount = g;
    result->rows = pool_new<double>(design_pool(pool), static_cast<std::int64_t>(g) * p, kCleared);
    double* out = result->rows;
    for (std::int32_t j = e.firstColumn; out != nullptr && j < e.firstColumn + e.columnCount; ++j) {
        if (basis->pivotSwept[j] == 0) continue;
        std::memcpy(out, basis->basisMatrix + static_cast<std::int64_t>(j) * p, static_cast<std::size_t>(p) * sizeof(double));
        out += p;
    }
    return result;
}

}  // namespace

std::int32_t cached_relation(const ModelSpec* spec, std::int32_t i, std::int32_t j) {
    const ModelEffect* effects = spec->effects;
    // Without effect information on either effect, nothing is cached and the relation is computed
    // at each call.
    auto* info = static_cast<EffectInfo*>(effects[i].effectInfo != nullptr ? effects[i].effectInfo : effects[j].effectInfo);
    if (info != nullptr && info->containment[i][j] != kContainmentUnknown) return info->containment[i][j];
    const std::int32_t v = zlevefc(&effects[i], &effects[j]);
    if (info != nullptr) {
        info->containment[i][j] = v;
        // The reverse order swaps the two containment codes; any other code is stored unchanged
        // for both orders.
        info->containment[j][i] = v == kFirstInSecond ? kSecondInFirst : v == kSecondInFirst ? kFirstInSecond : v;
    }
    return v;
}

void zss(std::int32_t mode, HypothesisModel* model, std::int32_t effectIndex) {
    if (mode == kEliminate) eliminate(model, effectIndex);
    else if (mode == kOrthogonalize) orthogonalize(model, effectIndex);
}

ContrastRows* zlevss(std::int32_t mode, std::int32_t effectIndex, EstimableBasis* basis, HostPool* pool) {
    if (basis == nullptr) return nullptr;
    if (mode == kType2Rows) return type2_rows(effectIndex, basis, pool);
    if (mode != kType3Rows || effectIndex < 0 || effectIndex >= basis->spec->effectCount) return nullptr;
    HypothesisModel model;
    if (!build_model(&model, basis)) {
        release_model(&model);
        return nullptr;
    }
    std::uint8_t threadsOn = 0;
    std::int32_t cpuCount = 0;
    zquerythreads(&threadsOn, &cpuCount);
    OrthoPool ortho{};
    if (threadsOn != 0 && cpuCount >= 2) {
        ortho.threadCount = cpuCount;
        ortho.threshold = kOrthoThreshold;
        // Set after build_model, whose memset would wipe it. ortho lives on this stack frame, so
        // the model must not outlast the call.
        model.pool = &ortho;
    }
    zss(kEliminate, &model, effectIndex);
    zss(kOrthogonalize, &model, effectIndex);
    release_model(&model);
    return collect_rows(basis, effectIndex, pool);
}

}  // namespace tavro
