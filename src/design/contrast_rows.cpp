/*
 * Builds the L rows of a statement and tests them for estimability. zlevcnx first resolves the
 * parsed effects to model effect indices, which zlevcon needs in termEffects. zlevcon then goes
 * through the rows and their terms with one cursor over the shared lists of numbers and brackets,
 * places each term on its effect's columns and, if asked, carries the coefficients over to
 * containing effects that are not named. While it runs, the caller's arrays of end positions hold
 * counts, and they are changed back before it returns. zlevcke takes the finished rows and flags
 * those that the basis does not reproduce.
 */
#include "design/contrast_rows.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "design/contrast_fill.h"
#include "effects/model_effects.h"
#include "host/services.h"
#include "design/design_pool.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// The code below counts on zeroed memory from this option: maxLevels is compared before it is
// first set, and levelScratch is tested for null when the block is freed.
constexpr std::int32_t kCleared = 0x3006;

void ends_to_counts(std::int32_t* a, std::int32_t n) {
    // Runs from the back so that a[i - 1] is still an end position when it is subtracted: {2, 5,
    // 9} becomes {2, 3, 4}. From the front the last entry would come out as 9 - 3 = 6.
    for (std::int32_t i = n - 1; a != nullptr && i > 0; --i) a[i] -= a[i - 1];
}
void counts_to_ends(std::int32_t* a, std::int32_t n) {
    // The inverse runs from the front, adding sums that are already complete: {2, 3, 4} becomes
    // {2, 5, 9} again.
    for (std::int32_t i = 1; a != nullptr && i < n; ++i) a[i] += a[i - 1];
}

const char* effect_name(const ModelEffect& e) { return e.parsedName != nullptr ? e.parsedName : e.name; }
std::int32_t text_length(const char* s) { return s != nullptr ? static_cast<std::int32_t>(std::strlen(s)) : 0; }

// The level work of bracket evaluation: the model's value buffers.
LevelBlock* make_level_work(ModelSpec* spec, HostPool* pool) {
    auto* lb = pool_new<LevelBlock>(design_pool(pool), 1, kCleared);
    if (lb == nullptr) return nullptr;
    lb->modelSpec = spec;
    lb->contValues = pool_new<double>(design_pool(pool), spec->variableCount, kCleared);
    lb->levelIndices = pool_new<std::int32_t>(design_pool(pool), spec->classVarCount, kCleared);
    // Only a full-rank model gets the scratch buffer, sized for the CLASS variable with the most
    // levels: 5 entries for variables with 3 and 5 levels.
    if ((spec->flags & kSpecFullRank) != 0) {
        for (std::int32_t v = 0; v < spec->classVarCount; ++v)
            lb->maxLevels = std::max(lb->maxLevels, spec->classVars[v].levelCount);
        lb->levelScratch = pool_new<double>(design_pool(pool), lb->maxLevels, kCleared);
    }
    return lb;
}

void free_level_work(LevelBlock* lb, HostPool* pool) {
    // The buffers go first, since their pointers are read from the block itself. The model spec is
    // only referred to and stays with its owner.
    for (void* block : {static_cast<void*>(lb->contValues), static_cast<void*>(lb->levelIndices),
                        static_cast<void*>(lb->levelScratch)})
        if (block != nullptr) vmfree_handler(design_pool(pool), block, -1, 4);
    vmfree_handler(design_pool(pool), lb, -1, 4);
}

// The lag component of an effect when exactly one of its components is one.
const LagSpec* only_lag(const ModelEffect& e) {
    const LagSpec* lag = nullptr;
    std::int32_t count = 0;
    for (std::int32_t k = 0; k < e.constructedCompCount; ++k) {
        const ConstructedEffect& c = e.spec->constructedEffects[e.constructedComps[k]];
        if (c.effectType == ConstructedType::Lag) {
            lag = c.lagSpec;
            ++count;
        }
    }
    // With two lag components no single period and lag pair could be named, so the caller falls
    // back to the general message.
    return count == 1 ? lag : nullptr;
}

void too_few_numbers(const ModelEffect& e, std::int32_t q) {
    const char* name = effect_name(e);
    const std::int32_t length = text_length(name);
    if (const LagSpec* lag = only_lag(e)) {
        const VariableDescriptor* period = e.spec->classVars[lag->periodVar].variable;
        const VariableDescriptor* lagged = e.spec->classVars[lag->lagVar].variable;
        const auto len = [](const VariableDescriptor* d) { return d != nullptr ? static_cast<std::int32_t>(d->nameLength) : 0; };
        const auto txt = [](const VariableDescriptor* d) { return d != nullptr ? d->name : ""; };
        xpmlog(msg::effect::kLagTooFewNumbers,
               {MsgArg(length), MsgArg(name, length), MsgArg(len(period)), MsgArg(txt(period), len(period)),
                MsgArg(len(lagged)), MsgArg(txt(lagged), len(lagged))});
        return;
    }
    xpmlog(msg::effect::kTooFewNumbers, {MsgArg(length), MsgArg(name, length), MsgArg(q + 1)});
}

// Where the numbers and brackets of the next term begin.
struct TermCursor {
    // Both positions run on through all rows of the statement and are not reset at a new row. The
    // bracket position serves bracketCoefs, termBracketEnds' counts and bracketValueEnds together.
    std::int32_t value = 0;
    std::int32_t bracket = 0;
};

// Marks e named, and with it the following parts of a multiscale spline
// that e stands for.
void mark_named(const ContrastRowSpec* rs, std::int32_t e, std::vector<std::uint8_t>* named) {
    const ModelSpec& spec = *rs->spec;
    const ModelEffect& F = spec.effects[e];
    (*named)[static_cast<std::size_t>(e)] = 1;
    // An effect that also has plain continuous or CLASS components stands only for itself.
    if (F.contCompCount != 0 || F.classCompCount != 0) return;
    for (std::int32_t k = 0; k < F.constructedCompCount; ++k) {
        const ConstructedEffect& c = spec.constructedEffects[F.constructedComps[k]];
        if (c.splineSpec == nullptr || c.splineSpec->scaleCell == nullptr) continue;
        // A part count given for the effect can only lower the number of parts: with 4 records and
        // a part count of 2, just e + 1 is marked besides e. Marked effects are passed over by the
        // carry-over.
        std::int32_t count = spec.constructedEffects[c.groupIndex].statementRecordCount;
        if (rs->partCounts != nullptr && rs->partCounts[e] > 0) count = std::min(count, rs->partCounts[e]);
        for (std::int32_t j = 1; j < count && e + j < spec.effectCount; ++j) (*named)[static_cast<std::size_t>(e + j)] = 1;
    }
}

// Places term t into row; false when the statement fails.
bool place_term(const ContrastRowSpec* rs, LevelBlock* work, std::int32_t t, TermCursor* at, double* row,
                std::vector<std::uint8_t>* named) {
    const ModelSpec& spec = *rs->spec;
    const std::int32_t e = rs->termEffects[t];
    const ModelEffect& F = spec.effects[e];
    // Despite their names, termNumberEnds and termBracketEnds hold counts at this point, because
    // zlevcon has converted them.
    const std::int32_t c = rs->termNumberEnds[t];
    const std::int32_t b = rs->bracketCoefs != nullptr ? rs->termBracketEnds[t] : 0;
    const double* values = rs->values + at->value;
    const TermCursor start = *at;
    // The cursor moves on before any return, so the next term starts at its own numbers even when
    // this one is skipped.
    at->value += c;
    at->bracket += b;
    const std::int32_t n = F.constructedCompCount > 0
                                ? GetNpar(work, &F, rs->partCounts != nullptr ? rs->partCounts[e] : 0)
                                : F.columnCount;
    const char* name = effect_name(F);
    std::int32_t q = 0;
    if (b == 0) {
        // Too many positional numbers only bring a message; the surplus is cut off when the
        // numbers are copied.
        if (n < c) {
            if (n == -1) return true;
            if (rs->quiet == 0)
                xpmlog(rs->bracketCoefs != nullptr ? msg::effect::kExtraNumbers : msg::level::kExtraNumbersPlain,
                       {MsgArg(name)});
        }
    } else {
        q = zlevconCountCoefs(&F);
        // Too many numbers are reported but accepted, too few fail the statement. With 2 brackets
        // and q = 3, 7 numbers give a message, 6 fit and 5 fail. The product is formed in 64 bits
        // so that it cannot overflow.
        if (static_cast<std::int64_t>(b) * q < c && rs->quiet == 0)
            xpmlog(msg::effect::kExtraNumbers, {MsgArg(name)});
        if (static_cast<std::int64_t>(b) * q > c) {
            if (rs->quiet == 0) too_few_numbers(F, q);
            return false;
        }
    }
    mark_named(rs, e, named);
    if (F.constructedCompCount == 0 && b == 0) {
        std::memcpy(row + F.firstColumn, values, static_cast<std::size_t>(std::max(0, std::min(c, n))) * sizeof(double));
        return true;
    }
    std::vector<std::int32_t> bracketCounts;
    if (rs->bracketValueEnds != nullptr) {
        // bracketValueEnds is not converted and still holds positions in the whole list of values,
        // so the first bracket is measured from the term's own start. A term starting at 4 with
        // ends 6 and 9 has brackets of 2 and 3 numbers.
        for (std::int32_t k = 0; k < b; ++k) {
            const std::int32_t end = rs->bracketValueEnds[start.bracket + k];
            const std::int32_t begin = k == 0 ? start.value : rs->bracketValueEnds[start.bracket + k - 1];
            bracketCounts.push_back(end - begin);
        }
    }
    const double* coefs = rs->bracketCoefs != nullptr ? rs->bracketCoefs + start.bracket : nullptr;
    // Without brackets q is 0 and the coefficients are null, which makes the callee count the
    // numbers itself and use coefficient 1.
    return zlevconGetEftCoefs(work, &F, values, c, b > 0 ? coefs : nullptr,
                              bracketCounts.empty() ? nullptr : bracketCounts.data(), b, q, e, row, 1, rs->partCounts,
                              rs->quiet) != 0;
}

// The rows, term by term; false when a term fails. notFilled counts the
// pairs whose coefficients could not be carried over.
bool fill_rows(const ContrastRowSpec* rs, LevelBlock* work, ContrastRows* result, std::int32_t* notFilled) {
    const ModelSpec& spec = *rs->spec;
    TermCursor at;
    std::int32_t t = 0;
    std::vector<std::uint8_t> named(static_cast<std::size_t>(spec.effectCount));
    for (std::int32_t r = 0; r < rs->rowCount; ++r) {
        // rowTermEnds holds counts here as well. Without it all terms belong to the first row and
        // any further rows stay zero.
        const std::int32_t terms = rs->rowTermEnds != nullptr ? rs->rowTermEnds[r] : (r == 0 ? rs->termCount : 0);
        double* row = result->rows + static_cast<std::int64_t>(r) * spec.columnCount;
        std::fill(named.begin(), named.end(), 0);
        std::vector<std::int32_t> rowEffects;
        // t is declared outside the row loop, so each row continues with the term after the last
        // one of the row before.
        for (std::int32_t k = 0; k < terms && t < rs->termCount; ++k, ++t) {
            if (!place_term(rs, work, t, &at, row, &named)) return false;
            rowEffects.push_back(rs->termEffects[t]);
        }
        // Waits until all terms of the row are placed, because the carry-over needs the complete
        // list of named effects to decide which effects to skip.
        if (rs->fillContaining != 0 && !rowEffects.empty())
            *notFilled += contrast_fill_containing(rs, rowEffects, &named, row);
    }
    return true;
}

}  // namespace

// The L rows of a statement: the terms of each row placed on their effects'
// columns, then, when asked, carried over to the containing effects.
ContrastRows* zlevcon(ContrastRowSpec* rs) {
    ModelSpec* spec = rs->spec;
    for (std::int32_t t = 0; t < rs->termCount; ++t) {
        const std::int32_t e = rs->termEffects[t];
        // Checked before the arrays are converted, so this return has nothing to change back. It
        // also turns down the -1 that zlevcnx leaves for an unmatched term.
        if (e < 0 || e >= spec->effectCount || spec->effects[e].columnCount < 1) return nullptr;
    }
    const bool brackets = rs->bracketCoefs != nullptr;
    ends_to_counts(rs->termNumberEnds, rs->termEndCount);
    if (brackets) ends_to_counts(rs->termBracketEnds, rs->termEndCount);
    ends_to_counts(rs->rowTermEnds, rs->rowCount);

    auto* result = pool_new<ContrastRows>(design_pool(rs->pool), 1, kCleared);
    result->spec = spec;
    result->rowCount = rs->rowCount;
    result->rows = pool_new<double>(design_pool(rs->pool), static_cast<std::int64_t>(rs->rowCount) * spec->columnCount, kCleared);
    LevelBlock* made = nullptr;
    LevelBlock* work = rs->levelWork;
    // Level work supplied by the caller is reused and left to the caller; made is set only for a
    // block created here. With neither constructed effects nor brackets, work may stay null, since
    // such terms are copied directly.
    if (work == nullptr && (spec->constructedCount > 0 || brackets)) work = made = make_level_work(spec, rs->pool);

    std::int32_t notFilled = 0;
    const bool ok = fill_rows(rs, work, result, &notFilled);
    if (notFilled > 0 && rs->quiet == 0) xpmlog(msg::carryover::kNotCarried);

    // Runs after success and failure alike, so the caller gets the end positions back in both
    // cases.
    counts_to_ends(rs->termNumberEnds, rs->termEndCount);
    if (brackets) counts_to_ends(rs->termBracketEnds, rs->termEndCount);
    counts_to_ends(rs->rowTermEnds, rs->rowCount);
    if (made != nullptr) free_level_work(made, rs->pool);
    if (ok) return result;
    if (result->rows != nullptr) vmfree_handler(design_pool(rs->pool), result->rows, -1, 4);
    vmfree_handler(design_pool(rs->pool), result, -1, 4);
    return nullptr;
}

std::int32_t zlevcnx(ContrastRowSpec* rs, const EffectRecord* const* parsedEffects) {
    if (rs->termCount <= 0) return 0;
    rs->termEffects = pool_new<std::int32_t>(design_pool(rs->pool), rs->termCount, kCleared);
    if (rs->termEffects == nullptr) return 0;
    std::int32_t result = 0;
    for (std::int32_t t = 0; t < rs->termCount; ++t) {
        std::int32_t index = -1, count = 0;
        // Set before the match, so a term without a matching model effect keeps an index that
        // zlevcon refuses.
        rs->termEffects[t] = -1;
        result = zlevMatchGLMEfToEf(parsedEffects[t], rs->spec, nullptr, &index, &count);
        if (result == 1) rs->termEffects[t] = index;
    }
    return result;
}

// A row L is estimable when it equals its image under the basis: f_j = sum
// over k <= j of H(k, j) L_k, which for an aliased column j rebuilds L_j
// from the earlier columns that it depends on.
std::int32_t zlevcke(const ContrastRows* rows, const EstimableBasis* basis, std::int32_t* flags, double tolerance) {
    const std::int64_t p = rows->spec->columnCount;
    std::int32_t count = 0;
    for (std::int32_t r = 0; r < rows->rowCount; ++r) {
        const double* L = rows->rows + r * p;
        // Without a basis every row is flagged, and so is a row with a missing coefficient, which
        // the comparison below would let through because NaN is never greater than the limit.
        bool bad = basis == nullptr;
        for (std::int64_t j = 0; j < p && !bad; ++j) bad = std::isnan(L[j]);
        if (!bad) {
            double s = 0;
            for (std::int64_t j = 0; j < p; ++j) s = std::max(s, std::fabs(L[j]));
            // The tolerance is relative to the row's largest coefficient: with 10 and a tolerance
            // of 0.0001, differences up to 0.001 pass. An all-zero row uses scale 1 and counts as
            // estimable.
            if (s == 0 || p == 0) s = 1;
            for (std::int64_t j = 0; j < p && !bad; ++j) {
                double f = 0;
                // If column 3 equals column 1 minus column 2, f_3 is L_1 - L_2. The row (1, 1, 0)
                // gives 0 and passes, whereas (0, 1, 0) gives -1 against 0 and is flagged.
                for (std::int64_t k = 0; k <= j; ++k) f += basis->basisMatrix[k * p + j] * L[k];
                bad = std::fabs(L[j] - f) > s * tolerance;
            }
        }
        flags[r] = bad ? 1 : 0;
        count += flags[r];
    }
    return count;
}

}  // namespace tavro
