// One observation's design row.
//
// Layout: every model effect owns columnCount columns from its firstColumn.
// Within an effect the CLASS and continuous part (comboCount columns) varies
// fastest and the constructed components slower, the first constructed
// component slowest:
//   column = ((c1 K2 + c2) K3 + ...) comboCount + j,
// ck the column of the k-th constructed component, Kk its column count and j
// the column of the CLASS part. An effect made of constructed components
// alone has no CLASS part; its last component then varies fastest.
//
// The CLASS part:
// - less than full rank: one column per row of the effect's level table,
//   holding the effect's weight (the product of its continuous components)
//   in the column of the observation's row;
// - full rank: the nesting components' levels pick a block (the first
//   nesting component slowest, all its levels); inside it the crossed
//   components' coded columns (levelCount - 1 each) are multiplied out, the
//   first crossed component slowest.
//
// A missing weight, or under full rank a level that is not one of its
// variable's levels, makes the whole CLASS part missing: such a row is never
// coded as zeros. Callers leave these observations out through their status.
#include "design/design_row.h"

#include <algorithm>
#include <cstring>

#include "design/constructed_columns.h"
#include "design/data_access.h"
#include "host/missing.h"

namespace tavro {

namespace {

bool full_rank(const ModelSpec* model) { return (model->flags & kSpecFullRank) != 0; }

// Effect 0 of a model without intercept codes its first crossed component
// by all its levels.
bool keeps_all_levels(const ModelSpec* model, std::int32_t e) {
    return e == 0 && (model->flags & kSpecNoIntercept) != 0;
}

// The product of the continuous components of an effect at the values x;
// missing as soon as one factor is missing. With described, components whose
// variable has no host descriptor are left out.
double effect_weight(const ModelSpec* model, const ModelEffect& effect, const double* x, bool described) {
    double w = 1.0;
    for (std::int32_t k = 0; k < effect.contCompCount; ++k) {
        const std::int32_t v = effect.contComps[k];
        if (described && model->variables[v].variable == nullptr) continue;
        if (is_missing(x[v])) return missing_value();
        w *= x[v];
    }
    return w;
}

// Sets every effect's weight from x and, below full rank, its level-table
// row from the level indices.
void set_effect_states(const ModelSpec* model, const double* x, const std::int32_t* levels, bool described) {
    const bool fullRank = full_rank(model);
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        const ModelEffect& effect = model->effects[e];
        EffectState& state = model->effectState[e];
        state.weight = effect_weight(model, effect, x, described);
        if (!fullRank) state.level = zlevwel(&effect, levels);
    }
}

// Compares the observation's combination with row of the level table:
// nesting levels first (row positions crossedCount ...), crossed second
// (row positions 0 ...), as signed integers. -1 when the row sorts lower.
int compare_row(const ModelEffect& effect, const std::int32_t* row, const std::int32_t* levels) {
    auto at = [&](std::int32_t k) {
        const std::int32_t observed = levels[effect.classComps[k]];
        return row[k] < observed ? -1 : (row[k] > observed ? 1 : 0);
    };
    for (std::int32_t k = effect.crossedCount; k < effect.classCompCount; ++k) {
        if (const int c = at(k); c != 0) return c;
    }
    for (std::int32_t k = 0; k < effect.crossedCount; ++k) {
        if (const int c = at(k); c != 0) return c;
    }
    return 0;
}

void fill_missing(double* out, std::int32_t n) { std::fill(out, out + std::max(n, 0), missing_value()); }

// The block index of the nesting components' levels (the last fastest), or
// -1 when one of them is not a level of its variable.
std::int64_t nesting_block(const ModelSpec* model, const ModelEffect& effect, const std::int32_t* levels) {
    std::int64_t u = 0;
    for (std::int32_t k = 0; k < effect.nestedCount; ++k) {
        const std::int32_t v = effect.nestedComps[k];
        const std::int32_t count = model->classVars[v].levelCount;
        if (levels[v] < 0 || levels[v] >= count) return -1;
        u = u * count + levels[v];
    }
    return u;
}

// Whether every crossed component's level is a level of its variable.
bool crossed_levels_valid(const ModelSpec* model, const ModelEffect& effect, const std::int32_t* levels) {
    for (std::int32_t k = 0; k < effect.crossedCount; ++k) {
        const std::int32_t v = effect.crossedComps[k];
        if (levels[v] < 0 || levels[v] >= model->classVars[v].levelCount) return false;
    }
    return true;
}

// The full-rank CLASS part of effect e with weight w at out (the levels
// already checked); the number of columns filled.
std::int32_t full_rank_part(LevelBlock* lb, std::int32_t e, double w, std::int64_t u, double* out) {
    const ModelSpec* model = lb->modelSpec;
    const ModelEffect& effect = model->effects[e];
    const std::int32_t* levels = lb->levelIndices;
    if (effect.crossedCount == 0) {
        out[u] = w;
        return 1;
    }
    const bool allLevels = keeps_all_levels(model, e);
    std::int64_t blockWidth = 1;
    for (std::int32_t k = 0; k < effect.crossedCount; ++k) {
        const std::int32_t count = model->classVars[effect.crossedComps[k]].levelCount;
        blockWidth *= (k == 0 && allLevels) ? count : count - 1;
    }
    if (blockWidth <= 0) return 0;
    double* block = out + u * blockWidth;

    const ClassVarRecord& first = model->classVars[effect.crossedComps[0]];
    std::int32_t width = 0;
    if (allLevels) {
        width = first.levelCount;
        std::fill(block, block + width, 0.0);
        block[levels[effect.crossedComps[0]]] = w;
    } else {
        width = first.levelCount - 1;
        zlevflr(&first, block, levels[effect.crossedComps[0]], width, w);
    }
    for (std::int32_t k = 1; k < effect.crossedCount; ++k) {
        const ClassVarRecord& v = model->classVars[effect.crossedComps[k]];
        const std::int32_t m = v.levelCount - 1;
        zlevflr(&v, lb->levelScratch, levels[effect.crossedComps[k]], m, 1.0);
        zlevCrossMultiply(block, width, lb->levelScratch, m);
        width *= m;
    }
    return width;
}

// The given values (when given and not the block's own arrays) become the
// design block's current values, which zlevpar and the constructed effects
// read.
void take_values(LevelBlock* lb, const double* x, const std::int32_t* levels) {
    const ModelSpec* model = lb->modelSpec;
    if (x != nullptr && x != lb->contValues && model->variableCount > 0) {
        std::memcpy(lb->contValues, x, static_cast<std::size_t>(model->variableCount) * sizeof(double));
    }
    if (levels != nullptr && levels != lb->levelIndices && model->classVarCount > 0) {
        std::memcpy(lb->levelIndices, levels, static_cast<std::size_t>(model->classVarCount) * sizeof(std::int32_t));
    }
}

}  // namespace

std::int32_t zlevwel(const ModelEffect* effect, const std::int32_t* levels) {
    if (effect->classCompCount == 0) return 0;
    if (effect->levelTable == nullptr) return -1;
    const std::int32_t width = effect->classCompCount;
    auto row = [&](std::int32_t i) { return effect->levelTable + static_cast<std::int64_t>(i) * width; };
    std::int32_t hi = effect->levelCount - 1;
    if (hi < 0) return effect->levelCount;
    if (compare_row(*effect, row(hi), levels) == 0) return hi;
    if (compare_row(*effect, row(0), levels) == 0) return 0;
    std::int32_t lo = 0;
    while (lo < hi - 1) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        const int c = compare_row(*effect, row(mid), levels);
        if (c == 0) return mid;
        if (c < 0) lo = mid;
        else hi = mid;
    }
    return effect->levelCount;
}

std::int32_t zlevpar(LevelBlock* lb, std::int32_t e, double* out) {
    const ModelSpec* model = lb->modelSpec;
    const ModelEffect& effect = model->effects[e];
    const EffectState& state = model->effectState[e];
    if (is_missing(state.weight)) {
        fill_missing(out, effect.comboCount);
        return effect.comboCount;
    }
    if (!full_rank(model)) {
        if (state.level < 0 || state.level >= effect.comboCount) return 0;
        out[state.level] = state.weight;
        return 1;
    }
    const std::int64_t u = nesting_block(model, effect, lb->levelIndices);
    if (u < 0 || !crossed_levels_valid(model, effect, lb->levelIndices)) {
        fill_missing(out, effect.comboCount);
        return effect.comboCount;
    }
    return full_rank_part(lb, e, state.weight, u, out);
}

void zlevCrossMultiply(double* v, std::int32_t n, const double* f, std::int32_t m) {
    // From the end backwards: block i lands at i m .. i m + m - 1, never below
    // i, so v[i] is read before anything overwrites it.
    for (std::int32_t i = n - 1; i >= 0; --i) {
        const double vi = v[i];
        double* target = v + static_cast<std::int64_t>(i) * m;
        for (std::int32_t k = m - 1; k >= 0; --k) target[k] = vi * f[k];
    }
}

void zlevEffCrossMultiply(double* v, std::int32_t n, const double* c, std::int32_t m) {
    if (n <= 0 || m <= 0) return;
    // Copies k = m - 1 ... 1 land beyond the first n values; copy 0 is
    // scaled in place last.
    for (std::int32_t k = m - 1; k >= 1; --k) {
        double* target = v + static_cast<std::int64_t>(k) * n;
        for (std::int32_t i = 0; i < n; ++i) target[i] = c[k] * v[i];
    }
    for (std::int32_t i = 0; i < n; ++i) v[i] *= c[0];
}

std::int32_t effect_columns(LevelBlock* lb, std::int32_t e, double* out) {
    const ModelSpec* model = lb->modelSpec;
    const ModelEffect& effect = model->effects[e];
    std::int32_t remaining = effect.constructedCompCount;
    std::int32_t width = 0;
    if (effect.contCompCount == 0 && effect.classCompCount == 0 && remaining > 0) {
        const ConstructedEffect& last = model->constructedEffects[effect.constructedComps[--remaining]];
        width = last.columnCount;
        if (width > 0) std::memcpy(out, last.columnBuffer, static_cast<std::size_t>(width) * sizeof(double));
    } else {
        zlevpar(lb, e, out);
        width = effect.comboCount;
    }
    while (remaining > 0) {
        const ConstructedEffect& c = model->constructedEffects[effect.constructedComps[--remaining]];
        zlevEffCrossMultiply(out, width, c.columnBuffer, c.columnCount);
        width *= c.columnCount;
    }
    return width;
}

void zlevrgx(LevelBlock* lb, const double* x, const std::int32_t* levels, double* row) {
    ModelSpec* model = lb->modelSpec;
    take_values(lb, x, levels);
    for (std::int32_t i = 0; i < model->constructedCount; ++i) model->constructedEffects[i].computed = 0;
    for (std::int32_t i = 0; i < model->constructedCount; ++i) zlevGetEftVarCols(lb, &model->constructedEffects[i]);
    std::fill(row, row + model->columnCount, 0.0);
    for (std::int32_t e = 0; e < model->effectCount; ++e) effect_columns(lb, e, row + model->effects[e].firstColumn);
}

namespace {

// The status of a row from given values (bit 2: the row cannot be built):
// a missing or unseen CLASS level or lagged level that an effect needs, an
// incomplete constructed component, a combination that is not a row of its
// effect's level table. Sets the effects' weights and levels.
std::uint32_t given_values_status(LevelBlock* lb) {
    ModelSpec* model = lb->modelSpec;
    std::uint32_t status = 0;
    for (std::int32_t j = 0; j < model->classVarCount; ++j) {
        if (lb->levelIndices[j] < 0) status |= obs_status::kDesignMissing;
    }
    if (model->lagPresent != 0) lag_levels(lb, &status);
    if ((status & obs_status::kDesignMissing) != 0 && model->constructedCount > 0 && effects_complete(lb, &status)) {
        status &= ~obs_status::kDesignMissing;
    }
    const bool fullRank = full_rank(model);
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        const ModelEffect& effect = model->effects[e];
        EffectState& state = model->effectState[e];
        if (effect.constructedCompCount > 0) zlevCheckEftEXMISS(&status, lb, model, e);
        state.weight = effect_weight(model, effect, lb->contValues, true);
        if (fullRank) continue;
        state.level = zlevwel(&effect, lb->levelIndices);
        if (state.level >= effect.levelCount) status |= obs_status::kDesignMissing;
    }
    return status;
}

}  // namespace

std::int32_t tvgrgdx(LevelBlock* lb, const double* x, const std::int32_t* levels, double* row) {
    ModelSpec* model = lb->modelSpec;
    take_values(lb, x, levels);
    const std::uint32_t status = given_values_status(lb);
    if ((status & obs_status::kDesignMissing) != 0) return static_cast<std::int32_t>(status);
    const double* values = lb->contValues;
    const bool anyMissing = std::any_of(values, values + model->variableCount, [](double v) { return is_missing(v); });
    if (anyMissing && model->constructedCount > 0) {
        fill_missing(row, model->columnCount);
    } else {
        zlevrgx(lb, nullptr, nullptr, row);
    }
    return 0;
}

void tvgrgx(LevelBlock* lb, const double* x, const std::int32_t* levels, double* row) {
    set_effect_states(lb->modelSpec, x != nullptr ? x : lb->contValues, levels != nullptr ? levels : lb->levelIndices,
                      false);
    zlevrgx(lb, x, levels, row);
}

}  // namespace tavro
