// Effect means of a BY group's summed design rows.
//
// Inputs: the weighted column sums (one per design column), the divisors
// (one per effect, optional) and a scale. Outputs: the mean of every effect,
//   mean[e] = scale * sum of the effect's column sums [/ divisor[e]],
// and, for an effect with SPLINE, POLYNOMIAL or COLLECTION-with-continuous
// constructed components, effectMeans: one value per column of the effect
// (from the data-set holder's pool), so that such effects can be set to
// their typical values column by column:
// - POLYNOMIAL: the columns themselves without CLASS components; the effect
//   mean everywhere when every polynomial component is one term of a split
//   polynomial; otherwise per block of comboCount columns the block's
//   summed columns, averaged over the CLASS components.
// - COLLECTION with continuous members (its only component): each member's
//   columns, times the member count k.
// - SPLINE: the columns themselves for a lone spline component; the effect
//   mean everywhere when every spline is split; otherwise the columns that
//   share their spline columns are averaged together.
#include <algorithm>
#include <map>
#include <vector>

#include "design/design_services.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kZeroFilled = 0x3006;

struct ComponentKinds {
    std::vector<std::int32_t> splines;  // positions among the effect's components
    std::int32_t splitSplines = 0;
    std::vector<std::int32_t> collections;  // with continuous members
    std::vector<std::int32_t> polynomials;
    std::int32_t splitPolynomials = 0;
    bool any() const { return !splines.empty() || !collections.empty() || !polynomials.empty(); }
};

ComponentKinds sort_components(const ModelSpec* model, const ModelEffect& effect) {
    ComponentKinds kinds;
    for (std::int32_t k = 0; k < effect.constructedCompCount; ++k) {
        const ConstructedEffect& c = model->constructedEffects[effect.constructedComps[k]];
        if (c.effectType == ConstructedType::Spline) {
            kinds.splines.push_back(k);
            if (c.splineSpec != nullptr && c.splineSpec->split != 0) ++kinds.splitSplines;
        } else if (c.effectType == ConstructedType::Collection && c.contCount > 0) {
            kinds.collections.push_back(k);
        } else if (c.effectType == ConstructedType::Polynomial) {
            kinds.polynomials.push_back(k);
            if (c.splitPart != 0) ++kinds.splitPolynomials;
        }
    }
    return kinds;
}

double block_sum(const double* sums, std::int64_t first, std::int64_t count) {
    double s = 0.0;
    for (std::int64_t j = first; j < first + count; ++j) s += sums[j];
    return s;
}

// out[j] = scale * sums[j] over the effect's columns.
void scaled_columns(const double* sums, std::int32_t n, double scale, double* out) {
    for (std::int32_t j = 0; j < n; ++j) out[j] = scale * sums[j];
}

void polynomial_means(const ModelEffect& effect, const ComponentKinds& kinds, const double* sums, double mean,
                      double scale, double* out) {
    if (effect.classCompCount == 0) {
        scaled_columns(sums, effect.columnCount, scale, out);
    } else if (kinds.splitPolynomials == static_cast<std::int32_t>(kinds.polynomials.size())) {
        std::fill(out, out + effect.columnCount, mean);
    } else {
        const std::int32_t width = std::max(effect.comboCount, 1);
        for (std::int32_t start = 0; start < effect.columnCount; start += width) {
            const std::int32_t n = std::min(width, effect.columnCount - start);
            std::fill(out + start, out + start + n, scale * block_sum(sums, start, n));
        }
        if (effect.classCompCount > 1) {
            for (std::int32_t j = 0; j < effect.columnCount; ++j) out[j] /= effect.classCompCount;
        }
    }
}

// The collection's column layout: first one column per continuous member,
// then per CLASS member its block (levelCount columns, one fewer under full
// rank), each times comboCount columns of the effect's CLASS part.
void collection_means(const ModelSpec* model, const ModelEffect& effect, const ConstructedEffect& c,
                      const double* sums, double scale, double* out) {
    const double k = c.contCount + c.classCount;
    if (effect.classCompCount == 0) {
        std::fill(out, out + effect.columnCount, k);
        for (std::int32_t j = 0; j < c.contCount && j < effect.columnCount; ++j) out[j] = scale * k * sums[j];
        return;
    }
    const std::int64_t width = effect.comboCount;
    const bool fullRank = (model->flags & kSpecFullRank) != 0;
    std::int64_t start = 0;
    auto fill_block = [&](std::int64_t n) {
        n = std::min<std::int64_t>(n, effect.columnCount - start);
        if (n <= 0) return;
        std::fill(out + start, out + start + n, k * scale * block_sum(sums, start, n));
        start += n;
    };
    for (std::int32_t j = 0; j < c.contCount; ++j) fill_block(width);
    for (std::int32_t j = 0; j < c.classCount; ++j) {
        const std::int32_t levels = model->classVars[c.classPositions[j]].levelCount - (fullRank ? 1 : 0);
        fill_block(width * levels);
    }
}

// Columns grouped by the column indices of their spline components (rows of
// columnLevels); each column gets its group's average column sum.
void spline_group_means(const ModelEffect& effect, const ComponentKinds& kinds, const double* sums, double scale,
                        double* out) {
    std::fill(out, out + effect.columnCount, 1.0);
    if (effect.columnLevels != nullptr) {
        std::map<std::vector<std::int32_t>, std::pair<double, std::int32_t>> groups;
        std::vector<std::vector<std::int32_t>> keys(static_cast<std::size_t>(effect.columnCount));
        for (std::int32_t j = 0; j < effect.columnCount; ++j) {
            const std::int32_t* row = effect.columnLevels + static_cast<std::int64_t>(j) * effect.columnLevelWidth;
            for (std::int32_t k : kinds.splines) keys[static_cast<std::size_t>(j)].push_back(row[k]);
            auto& g = groups[keys[static_cast<std::size_t>(j)]];
            g.first += sums[j];
            g.second += 1;
        }
        for (std::int32_t j = 0; j < effect.columnCount; ++j) {
            const auto& g = groups[keys[static_cast<std::size_t>(j)]];
            out[j] = g.first / g.second;
        }
    }
    for (std::int32_t j = 0; j < effect.columnCount; ++j) out[j] *= scale;
}

void fill_effect_means(const ModelSpec* model, ModelEffect& effect, const ComponentKinds& kinds, const double* sums,
                       double mean, double scale) {
    double* out = effect.effectMeans;
    if (!kinds.polynomials.empty()) {
        polynomial_means(effect, kinds, sums, mean, scale, out);
    } else if (kinds.splines.empty()) {
        if (effect.constructedCompCount == 1 && kinds.collections.size() == 1) {
            collection_means(model, effect, model->constructedEffects[effect.constructedComps[0]], sums, scale, out);
        }
    } else if (effect.constructedCompCount == 1 && effect.classCompCount == 0) {
        scaled_columns(sums, effect.columnCount, scale, out);
    } else if (kinds.splitSplines == static_cast<std::int32_t>(kinds.splines.size())) {
        std::fill(out, out + effect.columnCount, mean);
    } else {
        spline_group_means(effect, kinds, sums, scale, out);
    }
}

}  // namespace

void zlevEfMeans(LevelBlock* lb, const double* columnSums, double* means, const double* divisors, double scale) {
    if (columnSums == nullptr || means == nullptr) return;
    ModelSpec* model = lb->modelSpec;
    HostPool* pool = lb->dataSet != nullptr ? lb->dataSet->pool : nullptr;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        ModelEffect& effect = model->effects[e];
        const double* sums = columnSums + effect.firstColumn;
        means[e] = scale * block_sum(sums, 0, effect.columnCount);
        if (divisors != nullptr && divisors[e] != 0.0) means[e] /= divisors[e];
        const ComponentKinds kinds = sort_components(model, effect);
        if (!kinds.any() || effect.columnCount <= 0) continue;
        if (effect.effectMeans != nullptr) vmfree_handler(pool, effect.effectMeans, -1, 4);
        effect.effectMeans = pool_new<double>(pool, effect.columnCount, kZeroFilled);
        if (effect.effectMeans == nullptr) xexit(kExitMemory, 0);
        fill_effect_means(model, effect, kinds, sums, means[e], scale);
    }
}

}  // namespace tavro
