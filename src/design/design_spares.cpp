// Spare design routines: the packed cross-product accumulator and the note
// on one-level CLASS variables.
#include <algorithm>
#include <cstring>
#include <vector>

#include "design/design_row.h"
#include "design/design_services.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "linalg/dense/vector_kernels.h"

namespace tavro {

namespace {

// The model's rows have one nonzero column per effect only below full rank
// and without constructed components.
bool one_column_per_effect(const ModelSpec* model) {
    return (model->flags & kSpecFullRank) == 0 && model->constructedCount == 0;
}

// Below full rank: effect e's single column (firstColumn plus its level) and
// its weight; false when the effect has no column in this row.
bool effect_column(const ModelSpec* model, std::int32_t e, std::int64_t* column, double* weight) {
    const ModelEffect& effect = model->effects[e];
    const EffectState& state = model->effectState[e];
    if (state.level < 0 || state.level >= effect.comboCount) return false;
    *column = effect.firstColumn + state.level;
    *weight = state.weight;
    return true;
}

// A(p + k, .) for the n extra values y: their products with the effects'
// weights and with each other (m <= k).
void add_extra_rows(double* A, std::int64_t p, const std::vector<std::int64_t>& columns,
                    const std::vector<double>& weights, std::int32_t n, const double* y, double w) {
    for (std::int32_t k = 0; k < n; ++k) {
        for (std::size_t j = 0; j < columns.size(); ++j) A[packed_index(p + k, columns[j])] += w * weights[j] * y[k];
        for (std::int32_t m = 0; m <= k; ++m) A[packed_index(p + k, p + m)] += w * y[k] * y[m];
    }
}

// w z z' from the effects' single columns: every pair of effects and the
// extra values.
std::int32_t sparse_update(double w, const ModelSpec* model, double* A, std::int32_t n, const double* y) {
    if (is_missing(w) || w == 0.0) return 0;
    std::vector<std::int64_t> columns;
    std::vector<double> weights;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        std::int64_t c = 0;
        double v = 0.0;
        if (!effect_column(model, e, &c, &v)) continue;
        if (is_missing(v)) return 0;
        columns.push_back(c);
        weights.push_back(v);
    }
    for (std::int32_t k = 0; k < n; ++k) {
        if (is_missing(y[k])) return 0;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            A[packed_index_sym(columns[i], columns[j])] += w * weights[i] * weights[j];
        }
    }
    add_extra_rows(A, model->columnCount, columns, weights, n, y, w);
    return 1;
}

}  // namespace

std::int32_t zlevscp(double w, LevelBlock* lb, double* A, std::int32_t n, const double* extra) {
    const ModelSpec* model = lb->modelSpec;
    if (one_column_per_effect(model)) return sparse_update(w, model, A, n, extra);
    // The whole row, then the extra values, through the packed rank-one update.
    const std::int32_t p = model->columnCount;
    std::vector<double> z(static_cast<std::size_t>(p) + static_cast<std::size_t>(std::max(n, 0)));
    zlevrgx(lb, nullptr, nullptr, z.data());
    if (n > 0) std::memcpy(z.data() + p, extra, static_cast<std::size_t>(n) * sizeof(double));
    return zscp(z.data(), p + std::max(n, 0), A, w);
}

std::int32_t zlevchk(LevelBlock* lb) {
    const ModelSpec* model = lb->modelSpec;
    for (std::int32_t j = 0; j < model->classVarCount; ++j) {
        const ClassVarRecord& v = model->classVars[j];
        if (v.levelCount != 1 || v.variable == nullptr || v.levels == nullptr) continue;
        xpmlog(msg::level::kOneLevel,
               {v.variable->nameLength, v.variable->name, v.levelNameWidth, v.levels[0]});
    }
    return 0;
}

}  // namespace tavro
