#include "design/constructed_columns.h"

#include <algorithm>
#include <cmath>

#include "design/design_row.h"
#include "design/lag_design.h"
#include "host/missing.h"
#include "linalg/dense/spline_basis.h"

namespace tavro {

namespace {

// A multimember weight sum this close to 0 makes every standardized column 0.
constexpr double kSmallWeightSum = 1.110223024625157e-12;

// MULTIMEMBER: each present member adds its weight (1 without WEIGHT=) to
// the column of its union level; STDIZE divides the columns by the sum.
void multimember_columns(const LevelBlock* lb, ConstructedEffect* e) {
    double sum = 0.0;
    for (std::int32_t j = 0; j < e->classCount; ++j) {
        const std::int32_t l = lb->levelIndices[e->classPositions[j]];
        if (l < 0) continue;
        const double w = e->contCount > 0 ? lb->contValues[e->contPositions[j]] : 1.0;
        sum += w;
        e->columnBuffer[static_cast<const std::int32_t*>(e->levelMaps[j])[l]] += w;
    }
    e->memberWeightSum = sum;
    if (e->stdize == 0 || sum == 0.0) return;
    if (std::fabs(sum) <= kSmallWeightSum) {
        std::fill(e->columnBuffer, e->columnBuffer + e->bufferLength, 0.0);
        return;
    }
    for (std::int32_t c = 0; c < e->bufferLength; ++c) e->columnBuffer[c] /= sum;
}

// COLLECTION: the continuous members' values, then per CLASS member a block
// of indicators (levelCount columns) or, under full rank, its coded columns.
void collection_columns(const LevelBlock* lb, ConstructedEffect* e) {
    const ModelSpec* model = lb->modelSpec;
    const bool fullRank = (model->flags & kSpecFullRank) != 0;
    double* out = e->columnBuffer;
    for (std::int32_t i = 0; i < e->contCount; ++i) *out++ = lb->contValues[e->contPositions[i]];
    for (std::int32_t j = 0; j < e->classCount; ++j) {
        const ClassVarRecord& var = model->classVars[e->classPositions[j]];
        const std::int32_t n = fullRank ? var.levelCount - 1 : var.levelCount;
        const std::int32_t l = lb->levelIndices[e->classPositions[j]];
        if (l >= 0 && l < var.levelCount) {
            if (fullRank) zlevflr(&var, out, l, n, 1.0);
            else out[l] = 1.0;
        }
        out += std::max(n, 0);
    }
}

// The B-spline block of one variable: the d + 1 basis values that can be
// nonzero at x go to columns cursor - d .. cursor.
void bspline_block(const SplineSpec* s, std::int32_t v, double x, double* block) {
    const std::int32_t d = s->degree;
    auto* basis = static_cast<double*>(s->basisWork);
    auto* deBoor = static_cast<double*>(s->deBoorWork);
    std::int32_t cursor = d;
    zmaopb(d, s->knotCounts[v], &cursor, s->knotArrays[v], basis, deBoor, x, d >= 1 ? deBoor + d : nullptr);
    std::copy(basis, basis + d + 1, block + cursor - d);
}

double truncated_power(double x, double knot, std::int32_t p) {
    if (!(x > knot)) return 0.0;
    double value = 1.0;
    for (std::int32_t i = 0; i < p; ++i) value *= x - knot;
    return value;
}

// The truncated power block of one variable: 1, x .. x^d, then (x - k)+^p
// per knot, p = d at a new knot and one less than the previous power (not
// below 0) at a repeated one. Natural cubic: 1, x, then
// d_j(x) - d_{K-1}(x), d_j = ((x - k_j)+^3 - (x - k_K)+^3) / (k_K - k_j).
void power_block(const SplineSpec* s, std::int32_t v, double x, double* block) {
    const std::int32_t d = s->degree;
    const std::int32_t K = s->knotCounts[v];
    const double* k = s->knotArrays[v];
    double* out = block;
    if (s->powerTerms == TruncatedPowers::InterceptAndPowers) *out++ = 1.0;
    if (s->powerTerms != TruncatedPowers::None && s->naturalCubic != 0) {
        *out++ = x;
    } else if (s->powerTerms != TruncatedPowers::None) {
        double power = x;
        for (std::int32_t i = 1; i <= d; ++i, power *= x) *out++ = power;
    }
    if (s->naturalCubic != 0) {
        if (K <= 2) return;
        auto dj = [&](std::int32_t j) {
            return (truncated_power(x, k[j], 3) - truncated_power(x, k[K - 1], 3)) / (k[K - 1] - k[j]);
        };
        const double last = dj(K - 2);
        for (std::int32_t j = 0; j < K - 2; ++j) *out++ = dj(j) - last;
        return;
    }
    std::int32_t p = d;
    for (std::int32_t j = 0; j < K; ++j) {
        p = j == 0 || k[j] != k[j - 1] ? d : std::max(p - 1, 0);
        *out++ = truncated_power(x, k[j], p);
    }
}

// Each variable's block; a missing value makes its whole block missing
// rather than leaving the truncated powers at 0.
void spline_columns(const LevelBlock* lb, ConstructedEffect* e) {
    const SplineSpec* s = e->splineSpec;
    for (std::int32_t v = 0; v < e->contCount; ++v) {
        const double x = lb->contValues[e->contPositions[v]];
        double* block = e->columnBuffer + static_cast<std::int64_t>(v) * s->columnsPerVariable;
        if (is_missing(x)) std::fill(block, block + s->columnsPerVariable, x);
        else if (s->basis == SplineBasis::TruncatedPower) power_block(s, v, x, block);
        else bspline_block(s, v, x, block);
    }
}

double standardized(const PolynomialSpec* p, std::int32_t i, double x) {
    switch (p->standardize) {
        case PolyStandardize::Center: return x - p->centres[i];
        case PolyStandardize::Scale: return x / p->scales[i];
        case PolyStandardize::CenterScale: return (x - p->centres[i]) / p->scales[i];
        default: return x;
    }
}

// POLYNOMIAL: the (standardized) values, then degree by degree every term
// that variable i extends: the terms from its extendStart entry to the end
// of the previous degree, each times the value of i.
void polynomial_columns(const LevelBlock* lb, ConstructedEffect* e) {
    const PolynomialSpec* p = e->polySpec;
    const std::int32_t n = e->statementVarCount;
    double* out = e->columnBuffer;
    for (std::int32_t i = 0; i < n; ++i) {
        const double x = lb->contValues[e->contPositions[i]];
        out[i] = is_missing(x) ? x : standardized(p, i, x);
        if (p->standardize != PolyStandardize::None && p->standardized != nullptr) p->standardized[i] = out[i];
    }
    std::int32_t next = n;
    for (std::int32_t t = 1; t < p->degree; ++t) {
        const std::int32_t* starts = p->extendStart + static_cast<std::int64_t>(t - 1) * n;
        for (std::int32_t i = 0; i < n; ++i) {
            for (std::int32_t m = starts[i]; m < p->termsUpTo[t] && next < p->termCount; ++m) {
                out[next++] = is_missing(out[m]) || is_missing(out[i]) ? missing_value() : out[m] * out[i];
            }
        }
    }
}

void evaluate(LevelBlock* lb, ConstructedEffect* e) {
    if (e->columnBuffer != nullptr) std::fill(e->columnBuffer, e->columnBuffer + e->bufferLength, 0.0);
    switch (e->effectType) {
        case ConstructedType::Multimember: multimember_columns(lb, e); break;
        case ConstructedType::Collection: collection_columns(lb, e); break;
        case ConstructedType::Spline: spline_columns(lb, e); break;
        case ConstructedType::Polynomial: polynomial_columns(lb, e); break;
        case ConstructedType::Lag: lag_columns(lb, e); break;
        default: break;
    }
}

ConstructedEffect* group_head(ModelSpec* model, ConstructedEffect* e) {
    return e->laterPart != 0 ? &model->constructedEffects[e->groupIndex] : e;
}

void evaluate_components(LevelBlock* lb, const ModelEffect& effect) {
    for (std::int32_t k = 0; k < effect.constructedCompCount; ++k) {
        zlevGetEftVarCols(lb, &lb->modelSpec->constructedEffects[effect.constructedComps[k]]);
    }
}

}  // namespace

void zlevGetEftVarCols(LevelBlock* lb, ConstructedEffect* effect) {
    if (effect->laterPart == 0) {
        evaluate(lb, effect);
        if (effect->splitPart != 0) effect->computed = 1;  // its later parts share this buffer
        return;
    }
    ConstructedEffect* head = group_head(lb->modelSpec, effect);
    if (head->computed != 0) return;
    evaluate(lb, head);
    head->computed = 1;
}

std::int32_t zlevGetEfCols(LevelBlock* lb, std::int32_t e, double* row) {
    ModelSpec* model = lb->modelSpec;
    const ModelEffect& effect = model->effects[e];
    for (std::int32_t k = 0; k < effect.constructedCompCount; ++k) {
        group_head(model, &model->constructedEffects[effect.constructedComps[k]])->computed = 0;
    }
    evaluate_components(lb, effect);
    double* out = row + effect.firstColumn;
    std::fill(out, out + effect.columnCount, 0.0);
    effect_columns(lb, e, out);
    return effect.constructedCompCount == 1 && effect.contCompCount == 0 && effect.classCompCount == 0 ? 1 : 0;
}

std::int32_t zlevGetEfNosepCols(LevelBlock* lb, std::int32_t e, std::int32_t n, double* row, void* /*ignored*/) {
    ModelSpec* model = lb->modelSpec;
    const ModelEffect& first = model->effects[e];
    if (n == 0) {
        n = 1;
        while (e + n < model->effectCount && model->effects[e + n].expandedCopy != 0 &&
               model->effects[e + n].constructedCompCount == first.constructedCompCount) {
            ++n;
        }
    }
    for (std::int32_t r = 0; r < model->constructedCount; ++r) model->constructedEffects[r].computed = 0;
    std::int32_t total = 0;
    for (std::int32_t f = e; f < e + n; ++f) {
        evaluate_components(lb, model->effects[f]);
        total += model->effects[f].columnCount;
    }
    std::fill(row + first.firstColumn, row + first.firstColumn + total, 0.0);
    for (std::int32_t f = e; f < e + n; ++f) {
        if (f > e && model->effectState != nullptr) model->effectState[f] = model->effectState[e];
        effect_columns(lb, f, row + model->effects[f].firstColumn);
    }
    return total;
}

}  // namespace tavro
