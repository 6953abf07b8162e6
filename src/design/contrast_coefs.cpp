// One CONTRAST term placed into its row: positional numbers copied onto the
// effect's columns, or level lists (brackets) whose columns are
// evaluated at the given levels and values and added with their
// coefficients.
#include <cmath>
#include <cstring>
#include <limits>

#include "design/constructed_columns.h"
#include "design/contrast_rows.h"
#include "design/design_row.h"
#include "host/missing.h"
#include "host/services.h"
#include "design/design_pool.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// Bounds a level number before it is cast: a double above the largest 32-bit integer has no
// defined conversion to std::int32_t.
constexpr double kLargestLevelNumber = 2147483647.0;

const ConstructedEffect& component(const ModelEffect* e, std::int32_t k) {
    return e->spec->constructedEffects[e->constructedComps[k]];
}

const char* effect_name(const ModelEffect* e) { return e->parsedName != nullptr ? e->parsedName : e->name; }
std::int32_t name_length(const char* name) { return name != nullptr ? static_cast<std::int32_t>(std::strlen(name)) : 0; }

// The number of columns a positional term of a constructed effect covers.
std::int32_t positional_width(const ModelEffect* e, std::int32_t effectIndex, const std::int32_t* partCounts) {
    // Each split component multiplies the width, by the part count given for the effect when that
    // is at least 1, otherwise by the recordTotal of the component's group record. With 3 columns
    // and one split component, a part count of 2 gives 6; without part counts and a recordTotal of
    // 4 the width is 12.
    std::int32_t n = e->columnCount;
    for (std::int32_t k = 0; k < e->constructedCompCount; ++k) {
        const ConstructedEffect& c = component(e, k);
        if (c.splitPart == 0) continue;
        const std::int32_t given = partCounts != nullptr ? partCounts[effectIndex] : 0;
        n *= given >= 1 ? given : e->spec->constructedEffects[c.groupIndex].recordTotal;
    }
    return n;
}

// A single continuous variable without CLASS variables, the one component of
// the effect (or an expanded copy): one number is its value.
bool single_variable(const ModelEffect* e, std::int32_t q) {
    if (e->constructedCompCount != 1 || q != 1) return false;
    const ConstructedEffect& r = component(e, 0);
    return r.classCount == 0 && (r.contCount == 1 || e->expandedCopy != 0);
}

// Stores a level number v of CLASS variable `var` as v - 1; false (with
// the message) when it is not a whole number in 1 .. levelCount.
bool take_level(LevelBlock* work, std::int32_t var, double v, std::int32_t quiet) {
    // Written as a negated range so that a missing value (NaN), for which both comparisons are
    // false, is refused here too and never reaches the cast below. A 0 passes this test and gets
    // the range message instead.
    if (!(v >= 0 && v <= kLargestLevelNumber) || v != std::floor(v)) {
        if (quiet == 0) xpmlog(msg::effect::kLevelNotWhole, {MsgArg(v)});
        return false;
    }
    const ClassVarRecord& cv = work->modelSpec->classVars[var];
    if (v < 1 || v > cv.levelCount) {
        if (quiet == 0) {
            const char* name = cv.variable != nullptr ? cv.variable->name : "";
            const std::int32_t length = cv.variable != nullptr ? cv.variable->nameLength : 0;
            xpmlog(msg::effect::kLevelOutside,
                   {MsgArg(static_cast<long long>(v)), MsgArg(length), MsgArg(name, length)});
        }
        return false;
    }
    // Levels are stored from 0, so level 3 becomes 2. The entry is written only after both tests,
    // and a refused number leaves it at the -1 set by read_bracket.
    work->levelIndices[var] = static_cast<std::int32_t>(v) - 1;
    return true;
}

// Reads one bracket's numbers into the level work: the effect's continuous
// values, its CLASS levels, then per constructed component its continuous
// values and levels. Returns the numbers used, or -1 on failure.
std::int32_t read_bracket(LevelBlock* work, const ModelEffect* e, const double* v, std::int32_t count,
                          std::int32_t quiet) {
    ModelSpec* spec = work->modelSpec;
    // Both buffers are reset for each bracket, because they are shared by all brackets and terms.
    // Without this a variable that gets no number would keep the value of an earlier bracket.
    for (std::int32_t i = 0; i < spec->variableCount; ++i) work->contValues[i] = missing_value();
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) work->levelIndices[i] = -1;
    std::int32_t used = 0;
    // Hands out the next number, or false at the end of the list. In the loops below the index is
    // tested before next is called, so a finished loop does not swallow a number meant for the
    // following part. A short list ends the reading without an error here.
    const auto next = [&](double* out) {
        if (used >= count) return false;
        *out = v[used++];
        return true;
    };
    double x = 0;
    for (std::int32_t k = 0; k < e->contCompCount && next(&x); ++k) work->contValues[e->contComps[k]] = x;
    for (std::int32_t k = 0; k < e->classCompCount && next(&x); ++k)
        if (!take_level(work, e->classComps[k], x, quiet)) return -1;
    for (std::int32_t k = 0; k < e->constructedCompCount; ++k) {
        const ConstructedEffect& c = component(e, k);
        // These go into the same contValues buffer as the effect's own variables, so a variable
        // that occurs in both places keeps the number read last.
        for (std::int32_t j = 0; j < c.contCount && next(&x); ++j) work->contValues[c.contPositions[j]] = x;
        // A lag component takes its within levels, then the period, then the lag level, and skips
        // the general CLASS loop. This order has to agree with the withinCount + 2 numbers that
        // zlevconCountCoefs counts for it.
        if (c.lagSpec != nullptr) {
            const LagSpec& lag = *c.lagSpec;
            for (std::int32_t j = 0; j < lag.withinCount && next(&x); ++j)
                if (!take_level(work, lag.withinVars[j], x, quiet)) return -1;
            if (next(&x) && !take_level(work, lag.periodVar, x, quiet)) return -1;
            if (next(&x) && !take_level(work, lag.lagVar, x, quiet)) return -1;
            continue;
        }
        for (std::int32_t j = 0; j < c.classCount && next(&x); ++j)
            if (!take_level(work, c.classPositions[j], x, quiet)) return -1;
    }
    return used;
}

// The effect's weight and level at the bracket's values; false when a
// continuous value is missing or the level combination is not a level.
bool set_effect_state(LevelBlock* work, const ModelEffect* e, std::int32_t effectIndex) {
    ModelSpec* spec = work->modelSpec;
    // An effect made of constructed components alone, or of none, has no weight or level to set,
    // so its effectState entry stays as it is.
    if (e->contCompCount == 0 && e->classCompCount == 0) return true;
    double weight = 1.0;
    for (std::int32_t k = 0; k < e->contCompCount; ++k) {
        if (spec->variables[e->contComps[k]].variable == nullptr) continue;
        weight *= work->contValues[e->contComps[k]];
    }
    // One missing factor makes the whole product NaN, so a single test covers every continuous
    // variable of the effect.
    if (std::isnan(weight)) return false;
    EffectState& state = spec->effectState[effectIndex];
    state.weight = weight;
    // The level lookup is left out for a full-rank model. Otherwise a result at or above
    // levelCount means that the combination does not occur: with 6 levels only 0 to 5 pass.
    if ((spec->flags & kSpecFullRank) == 0) {
        state.level = zlevwel(e, work->levelIndices);
        if (state.level >= e->levelCount) return false;
    }
    return true;
}

}  // namespace

// Computes q, the numbers one bracket must hold, and has to count in step with read_bracket. One
// CLASS variable crossed with a spline of one variable needs 2; a lag component alone with one
// within variable needs 3.
std::int32_t zlevconCountCoefs(const ModelEffect* effect) {
    std::int32_t q = effect->classCompCount + effect->contCompCount;
    for (std::int32_t k = 0; k < effect->constructedCompCount; ++k) {
        const ConstructedEffect& c = component(effect, k);
        switch (c.effectType) {
        case ConstructedType::Multimember: q += c.classCount; break;
        case ConstructedType::Collection: q += c.classCount + c.contCount; break;
        case ConstructedType::Spline: q += c.contCount; break;
        case ConstructedType::Polynomial: q += c.statementVarCount; break;
        case ConstructedType::Lag: q += (c.lagSpec != nullptr ? c.lagSpec->withinCount : 0) + 2; break;
        default: break;
        }
    }
    return q;
}

// A positive multiplier is applied once, whether or not a component is split; otherwise each split
// component multiplies by its group's recordTotal. For 4 columns, multiplier 3 gives 12, while
// multiplier 0 with one split component of recordTotal 5 gives 20.
std::int32_t GetNpar(LevelBlock*, const ModelEffect* effect, std::int32_t multiplier) {
    if (multiplier > 0) return effect->columnCount * multiplier;
    std::int32_t n = effect->columnCount;
    for (std::int32_t k = 0; k < effect->constructedCompCount; ++k) {
        const ConstructedEffect& c = component(effect, k);
        if (c.splitPart != 0) n *= effect->spec->constructedEffects[c.groupIndex].recordTotal;
    }
    return n;
}

// Fills the effect's part of row in one of two ways: without brackets the numbers are copied by
// position, with brackets each one is evaluated and combined. The values and coefs pointers must
// already stand at the term's first entries, while row is the start of the full model row. Returns
// 0 when a bracket cannot be read or evaluated, otherwise 1.
std::int32_t zlevconGetEftCoefs(LevelBlock* work, const ModelEffect* effect, const double* values,
                                std::int32_t valueCount, const double* coefs, const std::int32_t* bracketValueCounts,
                                std::int32_t bracketCount, std::int32_t perBracket, std::int32_t effectIndex,
                                double* row, std::int32_t, const std::int32_t* partCounts, std::int32_t quiet) {
    const std::int32_t q = perBracket > 0 ? perBracket : zlevconCountCoefs(effect);
    double* block = row + effect->firstColumn;
    if (bracketCount == 0) {
        const bool single = single_variable(effect, q);
        if (!single || valueCount != 1) {
            if (single && valueCount > 1 && quiet == 0) {
                const char* name = effect_name(effect);
                xpmlog(msg::effect::kSingleVariable,
                       {MsgArg(name_length(name)), MsgArg(name, name_length(name))});
            }
            // Numbers beyond the width are dropped, and a shorter list leaves the remaining
            // columns untouched. The lower bound of 0 keeps a negative count from turning into a
            // huge size.
            const std::int32_t n = std::min(valueCount, positional_width(effect, effectIndex, partCounts));
            std::memcpy(block, values, static_cast<std::size_t>(std::max(n, 0)) * sizeof(double));
            return 1;
        }
        bracketCount = 1;  // the value of the single variable, coefficient 1
    }
    const ModelSpec* spec = work->modelSpec;
    bool splitMet = false;
    for (std::int32_t k = 0; k < effect->constructedCompCount; ++k) splitMet = splitMet || component(effect, k).splitPart != 0;
    // A single bracket is evaluated straight into row. Several brackets need a separate buffer, as
    // long as a full row because the effect's columns are read back at firstColumn.
    double* columns = bracketCount > 1 ? pool_new<double>(design_pool(nullptr), spec->columnCount, 0x3006) : row;
    std::int32_t ok = 1;
    std::int32_t at = 0;
    for (std::int32_t b = 0; b < bracketCount && ok != 0; ++b) {
        const std::int32_t available = bracketValueCounts != nullptr ? bracketValueCounts[b] : std::min(q, valueCount - at);
        const std::int32_t used = read_bracket(work, effect, values + at, std::min(available, q), quiet);
        // Leaves the loop instead of returning, so that the buffer allocated above is still
        // released.
        if (used < 0 || !set_effect_state(work, effect, effectIndex)) {
            ok = 0;
            break;
        }
        const std::int32_t n = splitMet ? zlevGetEfNosepCols(work, effectIndex, partCounts != nullptr ? partCounts[effectIndex] : 0,
                                                             columns, nullptr)
                                        : effect->columnCount;
        if (!splitMet) zlevGetEfCols(work, effectIndex, columns);
        const double coef = coefs != nullptr ? coefs[b] : 1.0;
        // The columns are already in place here, so the coefficient is applied by scaling them.
        if (columns == row) {
            if (coefs != nullptr && coef != 1.0)
                for (std::int32_t j = 0; j < n; ++j) block[j] *= coef;
        } else {
            // Brackets accumulate: coefficients 1 and -1 on columns (1, 0, 0) and (0, 0, 1) turn a
            // zero block into (1, 0, -1).
            for (std::int32_t j = 0; j < n; ++j) block[j] += coef * columns[effect->firstColumn + j];
        }
        // Moves by the bracket's full count, even if only q of its numbers were used, so that the
        // next bracket starts at its own first number.
        at += bracketValueCounts != nullptr ? bracketValueCounts[b] : used;
    }
    if (columns != row && columns != nullptr) vmfree_handler(design_pool(nullptr), columns, -1, 4);
    return ok;
}

}  // namespace tavro
