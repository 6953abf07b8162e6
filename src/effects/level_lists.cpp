/*
 * Turns the level set collected for one CLASS variable into its ordered level list, and finds a
 * formatted value's place in that list. zlevlls flattens the set, joins levels that differ only in
 * leading blanks, copies texts and representatives into the pool, and has zlevror order them,
 * settle the reference level and build the coding matrix. Only then does build_lookup make the
 * byte-sorted table, because ordering moves text between the level buffers that the table points
 * into. zlevlwh searches that table later and needs levelCount to have been stored by then.
 */
#include "effects/level_lists.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "effects/level_threads.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kZeroFilled = 0x3006;

// Uses nothing but the less-than operator, and gives 0 when neither value is below the other.
template <class T>
int three_way(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Stored values in internal order: a missing number sorts below every
// present one, missing numbers among themselves in missing_rank's order;
// texts compare by bytes.
int compare_internal(const LevelNode* a, const LevelNode* b, bool character) {
    // Where the common length matches, the shorter text goes first: AB against ABC ties over two
    // bytes, then lengths 2 and 3 give -1. The lengths bound the memcmp, so the texts need no
    // terminator.
    if (character) {
        const std::int32_t n = a->rawLength < b->rawLength ? a->rawLength : b->rawLength;
        const int c = std::memcmp(a->text, b->text, static_cast<std::size_t>(n));
        return c != 0 ? (c < 0 ? -1 : 1) : three_way(a->rawLength, b->rawLength);
    }
    // Missing values are settled before the plain comparison, so three_way on the numbers sees
    // present values only.
    const bool ma = is_missing(a->number), mb = is_missing(b->number);
    if (ma && mb) return three_way(missing_rank(a->number), missing_rank(b->number));
    if (ma || mb) return ma ? -1 : 1;
    return three_way(a->number, b->number);
}

// The sort keys of the ORDER= codes, ascending in the sense of the table of
// orders (frequencies count down).
struct LevelKeyOrder {
    LevelOrder code;
    // Selects text or number comparison for the Internal order; the other orders ignore it.
    bool character;
    // Bytes of the node key that the Formatted order compares, so each key must hold at least this
    // many.
    std::int32_t width;

    int compare(const LevelNode* a, const LevelNode* b) const {
        switch (code) {
        case LevelOrder::Formatted: {
            const int c = std::memcmp(a->key, b->key, static_cast<std::size_t>(width));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case LevelOrder::Data: return three_way(a->firstObservation, b->firstObservation);
        // The arguments are swapped to make larger counts come first: frequency 5 against 2 calls
        // three_way(2, 5), which gives -1.
        case LevelOrder::Freq: return three_way(b->frequency, a->frequency);
        case LevelOrder::Internal: return compare_internal(a, b, character);
        case LevelOrder::FreqFormatted:
        case LevelOrder::FreqData:
        case LevelOrder::FreqInternal: {
            const int c = three_way(b->frequency, a->frequency);
            if (c != 0) return c;
            // The second key is a plain order, never a compound one, so the call below goes one
            // level deep and stops.
            const LevelOrder second = code == LevelOrder::FreqFormatted ? LevelOrder::Formatted
                                      : code == LevelOrder::FreqData    ? LevelOrder::Data
                                                                        : LevelOrder::Internal;
            return LevelKeyOrder{second, character, width}.compare(a, b);
        }
        // An unset order ranks all levels equal, so the sort leaves the list as it is.
        case LevelOrder::Unset: break;
        }
        return 0;
    }
};

// Shell sort of the permutation by the keys of its nodes (gaps n/2, n/4, ...,
// 1); equal keys are never exchanged, so ties keep a reproducible order.
void shell_sort_levels(LevelNode** nodes, std::int32_t* perm, std::int32_t n, const LevelKeyOrder& order,
                       bool descending) {
    for (std::int32_t gap = n / 2; gap > 0; gap /= 2) {
        for (std::int32_t i = gap; i < n; ++i) {
            for (std::int32_t j = i - gap; j >= 0; j -= gap) {
                // Descending turns the whole comparison round, second key included: under
                // FreqFormatted the rare levels then come first, and equal counts run from the
                // highest key to the lowest.
                const int c = order.compare(nodes[j], nodes[j + gap]);
                if (!(descending ? c < 0 : c > 0)) break;
                std::swap(nodes[j], nodes[j + gap]);
                // The permutation follows each exchange, so perm[k] ends as the old position of
                // the entry now at k; reorder_levels reads it that way.
                std::swap(perm[j], perm[j + gap]);
            }
        }
    }
}

// Applies the permutation to the level texts (the buffers keep their places
// in levels, their contents move) and to the representatives.
void reorder_levels(ClassVarRecord* v, const std::int32_t* perm, std::int32_t n) {
    const auto width = static_cast<std::size_t>(v->levelNameWidth);
    // Texts and representatives are copied out first, since writing straight into the buffers
    // would overwrite contents still to be moved. With perm {2, 0, 1} the levels A, B, C become C,
    // A, B.
    std::vector<char> texts(width * static_cast<std::size_t>(n));
    std::vector<LevelValue> reps(v->representatives, v->representatives + n);
    for (std::int32_t k = 0; k < n; ++k) std::memcpy(&texts[width * static_cast<std::size_t>(k)], v->levels[k], width);
    for (std::int32_t k = 0; k < n; ++k) {
        std::memcpy(v->levels[k], &texts[width * static_cast<std::size_t>(perm[k])], width);
        v->representatives[k] = reps[static_cast<std::size_t>(perm[k])];
    }
}

// The reference level's position (step 7 of ordering); a reference text
// that names no level ends the step.
std::int32_t resolve_reference(const ClassVarRecord* v, std::int32_t n) {
    // The field holds either one of the First, Last and Quoted codes or a position. A position is
    // returned unchecked, so the caller must have brought it within 0 to n - 1, as zlevror does.
    const auto ref = static_cast<std::int32_t>(v->reference);
    if (ref == static_cast<std::int32_t>(ReferenceLevel::First)) return 0;
    if (ref == static_cast<std::int32_t>(ReferenceLevel::Last)) return n - 1;
    if (ref != static_cast<std::int32_t>(ReferenceLevel::Quoted)) return ref;
    const char* want = v->referenceText != nullptr ? v->referenceText : "";
    // Lengths without trailing blanks are compared before the bytes, so a short reference text
    // matches a blank-padded level but not a longer level that merely begins with it.
    const auto wantLength = wzstrip(want, static_cast<std::int32_t>(std::strlen(want)));
    for (std::int32_t k = 0; k < n; ++k) {
        if (wzstrip(v->levels[k], v->levelNameWidth) == wantLength &&
            std::memcmp(v->levels[k], want, static_cast<std::size_t>(wantLength)) == 0)
            return k;
    }
    const VariableDescriptor* d = v->variable;
    xpmlog(msg::level::kReferenceNotLevel,
           {MsgArg(static_cast<std::int64_t>(d != nullptr ? d->nameLength : 0)), MsgArg(d != nullptr ? d->name : "")});
    // No return follows, so the function relies on xexit not coming back.
    xexit(kExitRefused, 0);
}

// Under less than full rank the reference level moves to the end of the list,
// the others keeping their order.
void move_reference_last(ClassVarRecord* v, std::int32_t r, std::int32_t n) {
    // With n = 4 and r = 1 the permutation is 0, 2, 3, 1.
    std::vector<std::int32_t> perm;
    for (std::int32_t k = 0; k < n; ++k) {
        if (k != r) perm.push_back(k);
    }
    perm.push_back(r);
    reorder_levels(v, perm.data(), n);
}

// Gives the variable an n-by-(n - 1) matrix when its coding calls for one. The pointer is cleared
// first, so a variable with another coding, or with fewer than two levels and hence no columns,
// ends with null and not with a former matrix.
void build_coding_matrix(HostPool* pool, ClassVarRecord* v, std::int32_t r, std::int32_t n) {
    v->codingMatrix = nullptr;
    if (!coding_has_matrix(v->coding) || n < 2) return;
    // The size is worked out in double because eight times n(n - 1) can exceed 64 bits for the
    // largest n. The limit is 2 to the 53rd, so the later cast to a 64-bit integer is in range.
    const double bytes = 8.0 * n * (n - 1.0);
    if (bytes > 9007199254740992.0) {
        xpmlog(msg::level::kMatrixTooLarge);
        xexit(kExitSetup, 0);
    }
    const std::int64_t cells = static_cast<std::int64_t>(n) * (n - 1);
    v->codingMatrix = pool_new<double>(pool, cells, kZeroFilled);
    std::vector<double> work(static_cast<std::size_t>(cells));
    // Room for the packed triangle of m = n - 1 columns, m(m + 1)/2 entries: n = 4 takes 12 matrix
    // cells and 6 here.
    std::vector<double> triangle(static_cast<std::size_t>(static_cast<std::int64_t>(n) * (n - 1) / 2));
    if (v->codingMatrix == nullptr) {
        xmemmsg(static_cast<std::int64_t>(bytes));
        xexit(kExitMemory, 0);
    }
    orthogonal_coding_matrix(v->coding, n, r, is_character(*v) ? nullptr : v->representatives, v->codingMatrix,
                             work.data(), triangle.data());
}

// Byte-sorted lookup table: sortedLevels and sortedIndex by a Shell sort of
// the texts.
void build_lookup(ClassVarRecord* v, std::int32_t n) {
    // sortedLevels shares the buffers of levels and sortedIndex leads back to the list position.
    // Levels LOW, HIGH, MID sort to HIGH, LOW, MID with indexes 1, 0, 2. Any later reorder_levels
    // would put the table out of order.
    const auto width = static_cast<std::size_t>(v->levelNameWidth);
    for (std::int32_t k = 0; k < n; ++k) {
        v->sortedLevels[k] = v->levels[k];
        v->sortedIndex[k] = k;
    }
    for (std::int32_t gap = n / 2; gap > 0; gap /= 2) {
        for (std::int32_t i = gap; i < n; ++i) {
            for (std::int32_t j = i - gap; j >= 0 && std::memcmp(v->sortedLevels[j], v->sortedLevels[j + gap], width) > 0;
                 j -= gap) {
                std::swap(v->sortedLevels[j], v->sortedLevels[j + gap]);
                std::swap(v->sortedIndex[j], v->sortedIndex[j + gap]);
            }
        }
    }
}

// Levels whose formatted values differ only in leading blanks are one
// level, since a level is its formatted value left-aligned: each such level
// joins the first of them in the list (its frequency added, the earlier
// first observation and the lower representative kept) and its values count
// as pooled. Nothing changes when the variable keeps leading blanks.
void join_aligned_levels(ClassVarRecord* v, std::vector<LevelNode*>& nodes) {
    if (v->keepBlanks != 0 || nodes.size() < 2) return;
    const auto width = static_cast<std::size_t>(v->levelNameWidth);
    std::unordered_map<std::string, LevelNode*> first;
    std::vector<LevelNode*> kept;
    kept.reserve(nodes.size());
    // The totals are written into the kept node itself, which is why this runs before zlevror: the
    // frequency and data orders read them. Nodes with counts 3 and 2, first seen at observations 7
    // and 4, leave one node with count 5 and observation 4. Kept nodes stay in their incoming
    // order.
    for (LevelNode* node : nodes) {
        std::string text(node->key, width);
        wzstjls(text.data(), v->levelNameWidth, 'l', nullptr, nullptr);
        const auto [at, added] = first.try_emplace(std::move(text), node);
        if (added) {
            kept.push_back(node);
            continue;
        }
        LevelNode* held = at->second;
        held->frequency += node->frequency;
        held->firstObservation = std::min(held->firstObservation, node->firstObservation);
        if (is_character(*v)) {
            const std::int32_t n = std::min(held->rawLength, node->rawLength);
            if (held->text != nullptr && node->text != nullptr && std::memcmp(node->text, held->text, static_cast<std::size_t>(n)) < 0)
                std::memcpy(held->text, node->text, static_cast<std::size_t>(n));
        } else if (!is_missing(node->number) && (is_missing(held->number) || node->number < held->number)) {
            held->number = node->number;
        }
        ++v->pooledValues;
    }
    nodes.swap(kept);
}

}  // namespace

// Polynomial is not among these codings, so build_coding_matrix leaves its codingMatrix null.
bool coding_has_matrix(ClassCoding coding) {
    return coding == ClassCoding::OrthEffect || coding == ClassCoding::OrthReference ||
           coding == ClassCoding::OrthPolynomial || coding == ClassCoding::OrthOrdinal ||
           coding == ClassCoding::OrthBathtub;
}

std::int32_t zlevlls(HostPool* pool, LevelWork* work, ModelSpec* model, std::int32_t j, char*** levelsCell) {
    ClassVarRecord* v = &model->classVars[j];
    // After this call the set is walked as a list through the left links. The cast below needs the
    // tree header to be at the start of LevelNode.
    ztrelst(&work->levelSets[j]);
    std::int32_t n = 0;
    for (auto* t = work->levelSets[j]; t != nullptr; t = t->left) ++n;
    std::vector<LevelNode*> nodes;
    nodes.reserve(static_cast<std::size_t>(n));
    for (auto* t = work->levelSets[j]; t != nullptr; t = t->left) nodes.push_back(reinterpret_cast<LevelNode*>(t));
    join_aligned_levels(v, nodes);
    n = static_cast<std::int32_t>(nodes.size());
    const std::int32_t width = v->levelNameWidth;
    v->levels = pool_new<char*>(pool, n, kZeroFilled);
    v->sortedLevels = pool_new<char*>(pool, n, kZeroFilled);
    v->sortedIndex = pool_new<std::int32_t>(pool, n, kZeroFilled);
    v->representatives = pool_new<LevelValue>(pool, n, kZeroFilled);
    // With no levels, null results from the pool are accepted; with levels, each of the four
    // arrays must exist.
    if (n > 0 && (v->levels == nullptr || v->sortedLevels == nullptr || v->sortedIndex == nullptr || v->representatives == nullptr)) {
        xmemmsg(static_cast<std::int64_t>(n) * (width + 40));
        xexit(kExitMemory, 0);
    }
    for (std::int32_t k = 0; k < n; ++k) {
        const LevelNode* node = nodes[static_cast<std::size_t>(k)];
        char* text = pool_new<char>(pool, width + 1, kZeroFilled);
        if (text == nullptr) xexit(kExitMemory, 0);
        std::memcpy(text, node->key, static_cast<std::size_t>(width));
        // The same alignment is applied in join_aligned_levels and to the text given to zlevlwh.
        // All three must agree, or a lookup would miss levels that are in the list.
        if (v->keepBlanks == 0) wzstjls(text, width, 'l', nullptr, nullptr);
        v->levels[k] = text;
        LevelValue& rep = v->representatives[k];
        rep.number = node->number;
        if (is_character(*v)) {
            // The raw text is copied into the pool so that the representative does not point into
            // the node.
            char* copy = pool_new<char>(pool, node->rawLength + 1, kZeroFilled);
            if (copy == nullptr) xexit(kExitMemory, 0);
            if (node->text != nullptr) std::memcpy(copy, node->text, static_cast<std::size_t>(node->rawLength));
            rep.text = copy;
            rep.length = node->rawLength;
        }
    }
    // Levels and representatives must be filled by now, since zlevror rearranges both in step.
    zlevror(pool, work, model, j, levelsCell, 'L', nodes.data(), n);
    fill_level_index_cache(work, model, j, n);
    build_lookup(v, n);
    if (levelsCell != nullptr) *levelsCell = v->levels;
    return n;
}

void zlevror(HostPool* pool, LevelWork*, ModelSpec* model, std::int32_t j, char***, char, LevelNode** nodes,
             std::int32_t n) {
    ClassVarRecord* v = &model->classVars[j];
    // An unknown order code falls back to the model's, then to Formatted, and the choice is
    // written back to the record.
    if (!known_order(v->orderCode)) v->orderCode = known_order(model->orderCode) ? model->orderCode : LevelOrder::Formatted;
    const auto ref = static_cast<std::int32_t>(v->reference);
    // The codes -1, -2 and -3 pass through; any other value must be a position in the list. With n
    // = 4, a reference of 4 becomes Last.
    if (ref != -1 && ref != -2 && ref != -3 && (ref < 0 || ref >= n)) v->reference = ReferenceLevel::Last;
    if (v->descending != 0 && v->descending != 1) v->descending = 0;
    LevelOrder code = v->orderCode;
    bool checkOrder = false;
    // Numbers without a format are ordered by value, as byte order can differ from numeric order:
    // texts 10 and 9 in byte order give perm {1, 0}, and orderChanged records the move unless the
    // flag rules it out or descending order was asked for.
    const bool formattedNumber = code == LevelOrder::Formatted && !is_character(*v) &&
                                 (v->variable == nullptr || v->variable->format[0] == '\0');
    if (formattedNumber) {
        code = LevelOrder::Internal;
        checkOrder = true;
    }
    // Ascending Formatted order is not sorted here, so it relies on the nodes arriving in key
    // order.
    if (n > 1 && !(code == LevelOrder::Formatted && v->descending == 0)) {
        std::vector<std::int32_t> perm(static_cast<std::size_t>(n));
        for (std::int32_t k = 0; k < n; ++k) perm[static_cast<std::size_t>(k)] = k;
        // The sort works on a copy, so the caller's nodes array keeps its former order while the
        // variable's levels move.
        std::vector<LevelNode*> sorted(nodes, nodes + n);
        shell_sort_levels(sorted.data(), perm.data(), n, {code, is_character(*v), v->levelNameWidth}, v->descending != 0);
        bool moved = false;
        for (std::int32_t k = 0; k < n; ++k) moved = moved || perm[static_cast<std::size_t>(k)] != k;
        if (checkOrder && moved && v->descending == 0 && (model->flags & kSpecNoOrderNote) == 0 && v->orderChanged == 0) v->orderChanged = 1;
        reorder_levels(v, perm.data(), n);
    }
    if (n < 1) return;
    const std::int32_t r = resolve_reference(v, n);
    // From here the field holds the position found in the ordered list in place of a First, Last
    // or Quoted code.
    v->reference = static_cast<ReferenceLevel>(r);
    if ((model->flags & kSpecFullRank) == 0 && r != n - 1 && v->keepOrder == 0) move_reference_last(v, r, n);
    build_coding_matrix(pool, v, r, n);
}

// Halves the range until at most six entries remain, then scans them. Neither bound is excluded
// while halving, so a listed text stays within lo to hi. With 20 levels the range may go 0-19,
// 9-19, 9-14 and is then scanned. An empty list starts with hi = -1 and returns -1. The text
// buffer must hold levelNameWidth bytes and may be changed.
std::int32_t zlevlwh(void*, const ClassVarRecord* v, char* text) {
    const std::int32_t width = v->levelNameWidth;
    const auto w = static_cast<std::size_t>(width);
    if (v->keepBlanks == 0) wzstjls(text, width, 'l', nullptr, nullptr);
    std::int32_t lo = 0, hi = v->levelCount - 1;
    while (hi - lo > 5) {
        const std::int32_t mid = (lo + hi) / 2;
        const int c = std::memcmp(text, v->sortedLevels[mid], w);
        if (c == 0) return v->sortedIndex[mid];
        if (c < 0) hi = mid;
        else lo = mid;
    }
    for (std::int32_t k = lo; k <= hi; ++k) {
        if (std::memcmp(text, v->sortedLevels[k], w) == 0) return v->sortedIndex[k];
    }
    return -1;
}

}  // namespace tavro
