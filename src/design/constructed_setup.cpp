/*
 * Prepares a model's constructed effects for evaluation at each observation. zlevefti gathers
 * percentiles, then moments when the model has a moment block, then lag levels, and last has
 * set_up_records give each record what its type needs: column counts, level maps, knots, scalings
 * or a buffer. The order matters, because the percentile work feeds the knot placement and the
 * moment blocks feed polynomial_scalings. The first failing record ends the set-up, leaving the
 * records after it untouched. Buffers and maps come from a host pool, and nothing here frees them.
 */
#include "design/constructed_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "design/lag_design.h"
#include "design/percentile_pass.h"
#include "design/spline_knots.h"
#include "design/usable_observations.h"
#include "host/missing.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// The pool of the design buffers: the data-set holder's.
HostPool* design_pool(const LevelBlock* lb) {
    return lb->dataSet != nullptr && lb->dataSet->pool != nullptr ? lb->dataSet->pool : host().taskPool;
}

// A count of 0 or less gives a null buffer, so an effect without columns has no storage;
// evaluation tests for null before clearing.
double* new_buffer(HostPool* pool, std::int32_t count) {
    return count > 0 ? pool_new<double>(pool, count, 0x3006) : nullptr;
}

// ---------------------------------------------------------------- moments

// Clears the sums of the covered variables and the totals. Only those
// entries: the arrays were made when the EFFECT statements were read, and
// the model may have gained variables since.
void clear_moments(MomentBlock* block) {
    if (block == nullptr) return;
    for (std::int32_t i = 0; i < block->momentVarCount; ++i) {
        block->sums[block->momentVars[i]] = 0.0;
        block->sumSquares[block->momentVars[i]] = 0.0;
    }
    block->freqTotal = block->obsTotal = block->weightTotal = 0.0;
}

// Sums are taken about the variable's centre, not about 0. With centre 10, value 13 and factor 2,
// the sum grows by 6 and the sum of squares by 18. polynomial_scalings adds the centre back.
void add_to_block(MomentBlock* block, const ModelSpec* model, const double* values, double factor) {
    for (std::int32_t i = 0; i < block->momentVarCount; ++i) {
        const std::int32_t v = block->momentVars[i];
        const double d = values[v] - model->variables[v].centre;
        block->sums[v] += factor * d;
        block->sumSquares[v] += factor * d * d;
    }
}

// The moment pass: every usable observation adds to both blocks.
void moment_pass(LevelBlock* lb) {
    ModelSpec* model = lb->modelSpec;
    // Both blocks start again from 0, so that a repeated set-up does not add the same observations
    // twice. A null block is passed over.
    clear_moments(model->momentsBlock);
    clear_moments(model->weightedMomentsBlock);
    for_each_usable_observation(lb, [&](double frequency, double weight) {
        add_moments(model, lb->contValues, frequency, weight);
    });
}

// ---------------------------------------------------------------- effects

// The union of the levels of a MULTIMEMBER effect's CLASS variables,
// ordered by their formatted values padded with blanks to the widest
// variable's width (byte order), and each variable's map onto it.
void multimember_levels(HostPool* pool, ModelSpec* model, ConstructedEffect* e) {
    std::int32_t width = 0;
    for (std::int32_t j = 0; j < e->classCount; ++j) {
        width = std::max(width, model->classVars[e->classPositions[j]].levelNameWidth);
    }
    // Padding to the common width makes equal values from variables of different widths one key:
    // "A" from a width of 1 and "A" from a width of 3 both become "A" and two blanks when 3 is the
    // widest.
    auto key_of = [&](const ClassVarRecord& var, std::int32_t l) {
        std::string key(var.levels[l], static_cast<std::size_t>(var.levelNameWidth));
        key.resize(static_cast<std::size_t>(width), ' ');
        return key;
    };
    // The map drops duplicates and keeps its keys sorted, so walking it later yields the column
    // order. The 0 stored here is a placeholder until the columns are numbered.
    std::map<std::string, std::int32_t> keys;
    for (std::int32_t j = 0; j < e->classCount; ++j) {
        const ClassVarRecord& var = model->classVars[e->classPositions[j]];
        for (std::int32_t l = 0; l < var.levelCount; ++l) keys.emplace(key_of(var, l), 0);
    }
    e->columnCount = static_cast<std::int32_t>(keys.size());
    e->labelWidth = 0;
    e->labels = e->columnCount > 0 ? pool_new<char*>(pool, e->columnCount, 0x3006) : nullptr;
    e->labelLengths = e->columnCount > 0 ? pool_new<std::int32_t>(pool, e->columnCount, 0x3006) : nullptr;
    std::int32_t number = 0;
    for (auto& [key, index] : keys) {
        // Trailing blanks are dropped from the label. An entirely blank level has length 0 but
        // still gets one byte of storage. Labels carry no terminator, so readers must use
        // labelLengths.
        const std::size_t end = key.find_last_not_of(' ');
        const auto length = static_cast<std::int32_t>(end == std::string::npos ? 0 : end + 1);
        e->labels[number] = pool_new<char>(pool, std::max(length, 1), 0x3006);
        std::memcpy(e->labels[number], key.data(), static_cast<std::size_t>(length));
        e->labelLengths[number] = length;
        e->labelWidth = std::max(e->labelWidth, length);
        // The column number goes back into the map, where the level maps below look it up.
        index = number++;
    }
    if (e->levelMaps == nullptr && e->classCount > 0) e->levelMaps = pool_new<void*>(pool, e->classCount, 0x3006);
    for (std::int32_t j = 0; j < e->classCount; ++j) {
        const ClassVarRecord& var = model->classVars[e->classPositions[j]];
        auto* map = pool_new<std::int32_t>(pool, std::max(var.levelCount, 1), 0x3006);
        // The lookup cannot fail, since the first loop entered the key of every level of these
        // same variables.
        for (std::int32_t l = 0; l < var.levelCount; ++l) map[l] = keys.at(key_of(var, l));
        e->levelMaps[j] = map;
    }
    e->bufferLength = e->columnCount;
    e->columnBuffer = new_buffer(pool, e->columnCount);
}

// Full rank takes one column from each CLASS member. Two continuous members with CLASS members of
// 3 and 4 levels give 2 + 3 + 4 = 9 columns, or 7 under full rank. Evaluation lays its blocks out
// by the same count.
void collection_columns(HostPool* pool, const ModelSpec* model, ConstructedEffect* e) {
    std::int32_t columns = e->contCount;
    for (std::int32_t j = 0; j < e->classCount; ++j) columns += model->classVars[e->classPositions[j]].levelCount;
    if ((model->flags & kSpecFullRank) != 0) columns -= e->classCount;
    e->columnCount = e->bufferLength = columns;
    e->columnBuffer = new_buffer(pool, columns);
}

// The split group that the spline records after a group's first record
// share: its first record and the number of followers seen.
struct SplineGroup {
    ConstructedEffect* first = nullptr;
    std::int32_t followers = 0;
};

std::int32_t spline_setup(LevelBlock* lb, PercentileSortWork* work, ConstructedEffect* e, SplineGroup* group) {
    // A follower owns no storage: its buffer points at its own column inside the first record's
    // buffer, so the second follower reads offset 2. This relies on the first record preceding its
    // followers in the array. The bufferLength of 0 marks that there is nothing of its own to
    // clear.
    if (e->laterPart != 0 && group->first != nullptr) {
        ++group->followers;
        e->columnBuffer = group->first->columnBuffer + group->followers;
        e->columnCount = 1;
        e->bufferLength = 0;
        return 0;
    }
    HostPool* pool = design_pool(lb);
    const std::int32_t rc = e->splineSpec->basis == SplineBasis::TruncatedPower
                                ? power_spline_knots(e, lb->modelSpec, pool, work)
                                : zlevBSplineKnots(e, lb->modelSpec, pool, work);
    if (rc != kKnotsPlaced) return kConstructedNoData;
    e->columnBuffer = new_buffer(pool, e->columnCount);
    // bufferLength keeps the full width even when a split reduces columnCount to 1 below, because
    // evaluating the first record clears and fills the columns of the whole group. The buffer must
    // therefore be allocated before that reduction.
    e->bufferLength = e->columnCount;
    if (e->splineSpec->split != 0) e->columnCount = 1;
    *group = SplineGroup{e, 0};
    return 0;
}

std::int32_t lag_setup(LevelBlock* lb, ConstructedEffect* e) {
    ModelSpec* model = lb->modelSpec;
    LagSpec* lag = e->lagSpec;
    e->columnCount = model->classVars[lag->lagVar].levelCount - ((model->flags & kSpecFullRank) != 0 ? 1 : 0);
    e->bufferLength = e->columnCount;
    e->columnBuffer = new_buffer(design_pool(lb), e->columnCount);
    lag->periodCount = model->classVars[lag->periodVar].levelCount;
    // With this flag set the column count and buffer are ready, but no lag design is created here
    // and lagPresent is left as it was.
    if ((model->flags & kSpecAcrossBy) != 0) return 0;
    if (const std::int32_t rc = zlevLagDesignCreate(lb, lag, e, nullptr, nullptr)) return rc;
    model->lagPresent = 1;
    return 0;
}

// Step 4: every record in array order; the first failure returns.
std::int32_t set_up_records(LevelBlock* lb, PercentileSortWork* work) {
    ModelSpec* model = lb->modelSpec;
    HostPool* pool = design_pool(lb);
    SplineGroup group;
    for (std::int32_t r = 0; r < model->constructedCount; ++r) {
        ConstructedEffect* e = &model->constructedEffects[r];
        std::int32_t rc = 0;
        switch (e->effectType) {
            case ConstructedType::Multimember: multimember_levels(pool, model, e); break;
            case ConstructedType::Collection: collection_columns(pool, model, e); break;
            case ConstructedType::Spline: rc = spline_setup(lb, work, e, &group); break;
            case ConstructedType::Polynomial:
                // Later parts are evaluated through their group's first record, so only that
                // record needs its scalings.
                if (e->laterPart == 0) rc = polynomial_scalings(model, e);
                break;
            case ConstructedType::Lag: rc = lag_setup(lb, e); break;
            default: break;
        }
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

void add_moments(ModelSpec* model, const double* values, double frequency, double weight) {
    for (MomentBlock* block : {model->momentsBlock, model->weightedMomentsBlock}) {
        if (block == nullptr) continue;
        // The two blocks differ only in this factor. Frequency 2 and weight 0.5 add 2 to the
        // weight total of the MOMENTS block and 1 to that of the WMOMENTS block, while freqTotal
        // grows by 2 in both.
        const double factor = block == model->weightedMomentsBlock ? frequency * weight : frequency;
        block->freqTotal += frequency;
        block->obsTotal += 1.0;
        block->weightTotal += factor;
        add_to_block(block, model, values, factor);
    }
}

std::int32_t polynomial_scalings(ModelSpec* model, ConstructedEffect* e) {
    PolynomialSpec* p = e->polySpec;
    if (p->method == PolyScaleMethod::Range) {
        for (std::int32_t i = 0; i < e->statementVarCount; ++i) {
            const ClassVarRecord& var = model->variables[e->contPositions[i]];
            if (p->centres != nullptr) p->centres[i] = var.centre;
            if (p->scales != nullptr) p->scales[i] = var.halfRange != 0.0 ? var.halfRange : 1.0;
        }
        return 0;
    }
    const MomentBlock* block = p->method == PolyScaleMethod::Moments           ? model->momentsBlock
                               : p->method == PolyScaleMethod::WeightedMoments ? model->weightedMomentsBlock
                                                                               : nullptr;
    // Without a block for the method, the centres and scales stay as they are and the call
    // succeeds.
    if (block == nullptr) return 0;
    const MsgArg name(e->groupName, e->groupNameLength);
    if (p->centres != nullptr) {
        if (block->weightTotal == 0.0) {
            xpmlog(msg::effect::kMomentsNoWeight, {name});
            return kConstructedNoScaling;
        }
        for (std::int32_t i = 0; i < e->statementVarCount; ++i) {
            const std::int32_t v = e->contPositions[i];
            // The sums are deviations from the variable's centre, so this shifts that centre to
            // the mean.
            p->centres[i] = model->variables[v].centre + block->sums[v] / block->weightTotal;
        }
    }
    if (p->scales == nullptr) return 0;
    // The variance divides by the frequency total less 1, so a total below 2 is refused before the
    // division.
    if (block->freqTotal < 2.0) {
        xpmlog(msg::effect::kMomentsTooFew, {name});
        return kConstructedNoScaling;
    }
    // The variance divides by the frequency total less 1 also when the sums
    // are weighted.
    for (std::int32_t i = 0; i < e->statementVarCount; ++i) {
        const std::int32_t v = e->contPositions[i];
        // Values 11, 13 and 15 about centre 10, each with factor 1, have sum 9 and sum of squares
        // 35. That gives 35 - 81 / 3 = 8, a scale of sqrt(8 / 2) = 2 and a mean of 13.
        const double ss = block->sumSquares[v] - block->sums[v] * block->sums[v] / block->weightTotal;
        const double scale = std::sqrt(ss / (block->freqTotal - 1.0));
        p->scales[i] = scale != 0.0 ? scale : 1.0;
    }
    return 0;
}

std::int32_t zlevefti(LevelBlock* lb) {
    ModelSpec* model = lb->modelSpec;
    PercentileSortWork work{};
    // The percentile files are released on this failing path too, as the pass may stop after
    // opening some.
    if (percentile_pass(lb, &work) != kPercentilesReady) {
        release_percentile_files(&work);
        return kConstructedNoData;
    }
    if (model->momentsBlock != nullptr || model->weightedMomentsBlock != nullptr) moment_pass(lb);
    zlevLevelizeLagWithin(lb, model->lagGroupCount, model->lagGroups);
    // The files stay open until the records are done, because the spline records place their knots
    // from this work. The status is held back so that the release also follows a failure.
    const std::int32_t rc = set_up_records(lb, &work);
    release_percentile_files(&work);
    return rc;
}

}  // namespace tavro
