/*
 * Prepares and supports a best-subset search on a packed symmetric matrix whose last listed
 * position is the border, the row that holds the residual. The state is allocated by zrsqi, worked
 * on by zrsqfrw and released by zrsqfr, and all steps share it. The preparation checks the
 * positions, scales the matrix to a unit diagonal, pivots in the forced candidates and orders the
 * free ones by how much they lower the residual, before zrsqlp takes over. Each subset size has
 * its own block of best results, which zrsqstr keeps sorted with the smallest value first. Subsets
 * are stored as bit codes held in doubles, which decode_subset turns back into positions.
 */
#include "fit/subset_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "host/packed.h"
#include "host/services.h"

namespace tavro {

namespace {

// A caller diagonal at or below this multiple of its reference is no variance.
constexpr double kNoVarianceRatio = 1.110223024625157e-14;
// The precision bound: sqrt(c^2 / 2^52) = c / 2^26 must stay below this.
constexpr double kPrecisionLimit = 0.01;
constexpr double kTwoTo26 = 67108864.0;

// Takes positions in the caller's matrix, not list indices, and accepts them in either order.
double caller_element(const SubsetSearch& s, std::int32_t a, std::int32_t b) {
    return s.callerMatrix[packed_index_sym(a, b)];
}

bool blank(const char* name, std::int32_t width) {
    for (std::int32_t i = 0; i < width; ++i)
        if (name[i] != ' ') return false;
    return true;
}

// Step 2 of the search: every listed position in range and once only, every
// candidate with variance and a name of its own; fills the scales and the
// name slots.
std::int32_t validate(SubsetSearch& s) {
    const std::int32_t c = s.candidateCount;
    const std::int32_t w = s.nameWidth;
    std::vector<char> inUse(static_cast<std::size_t>(s.order), 0);
    // The loop includes index c, so the border passes the same range, duplicate and variance
    // checks as the candidates.
    for (std::int32_t j = 0; j <= c; ++j) {
        const std::int32_t x = s.positions[static_cast<std::size_t>(j)];
        // The range test comes first because the position then indexes inUse.
        if (x < 0 || x >= s.order || inUse[static_cast<std::size_t>(x)] != 0) return kSubsetBadCandidate;
        const double d = caller_element(s, x, x);
        // Without reference diagonals the test comes down to d > 0. With a reference of 1e6, a
        // diagonal up to about 1.1e-8 counts as no variance.
        const double reference = s.referenceDiagonals != nullptr ? s.referenceDiagonals[x] : 0.0;
        if (d <= kNoVarianceRatio * reference || d <= 0.0) return kSubsetNoVariance;
        // A diagonal of 4 gives scale 0.5, and 0.5 * 4 * 0.5 restores the unit diagonal.
        s.scale[static_cast<std::size_t>(j)] = 1.0 / std::sqrt(d);
        inUse[static_cast<std::size_t>(x)] = 1;
        // The border needs no name, and there is no slot for it: nameSlots has room for the c
        // candidates only.
        if (j == c || w <= 0 || s.callerNames == nullptr) continue;
        char* slot = s.nameSlots.data() + static_cast<std::ptrdiff_t>(j) * w;
        // The caller's names are indexed by matrix position, the slots by list index. They are
        // fixed-width fields without a terminator, hence memcpy and memcmp.
        std::memcpy(slot, s.callerNames + static_cast<std::ptrdiff_t>(x) * w, static_cast<std::size_t>(w));
        if (blank(slot, w)) return kSubsetBadCandidate;
        for (std::int32_t k = 0; k < j; ++k)
            if (std::memcmp(slot, s.nameSlots.data() + static_cast<std::ptrdiff_t>(k) * w, static_cast<std::size_t>(w)) == 0)
                return kSubsetBadCandidate;
    }
    return kSubsetComplete;
}

// Step 3: the precision bound and the tolerances that follow from it.
std::int32_t set_tolerances(SubsetSearch& s) {
    // 100 candidates give about 1.5e-6. The limit is reached only beyond 671088 candidates.
    s.epsilon = s.candidateCount / kTwoTo26;
    if (s.epsilon >= kPrecisionLimit) return kSubsetTooMany;
    // A singular value outside [0, 1) is ignored and both tolerances become epsilon. With 10
    // candidates epsilon is about 1.5e-7, so singular 1e-4 gives a store tolerance of 1e-4 and a
    // pivot tolerance of 1.5e-7. The pivot tolerance is never above the store tolerance.
    const bool relative = s.singular >= 0.0 && s.singular < 1.0;
    s.storeTolerance = relative ? s.singular : s.epsilon;
    s.pivotTolerance = relative ? std::min(s.epsilon, s.singular) : s.epsilon;
    return kSubsetComplete;
}

// Step 4: the listed rows of the caller's matrix scaled to a unit diagonal,
// candidates by list index, the border last.
void scale_matrix(SubsetSearch& s) {
    const std::int32_t c = s.candidateCount;
    for (std::int32_t i = 0; i <= c; ++i)
        for (std::int32_t j = 0; j <= i; ++j) {
            // From here on the search works with list indices; this is where they are mapped to
            // the caller's positions.
            const double a = caller_element(s, s.positions[static_cast<std::size_t>(i)], s.positions[static_cast<std::size_t>(j)]);
            s.scaled[static_cast<std::size_t>(packed_index(i, j))] = s.scale[static_cast<std::size_t>(i)] * a * s.scale[static_cast<std::size_t>(j)];
        }
}

// Index c is part of the list, so a pivot over it also updates the border and with it the
// residual.
std::vector<std::int32_t> all_indices(std::int32_t c) {
    std::vector<std::int32_t> list(static_cast<std::size_t>(c) + 1);
    for (std::int32_t i = 0; i <= c; ++i) list[static_cast<std::size_t>(i)] = i;
    return list;
}

// Step 5: the forced candidates pivoted in, in order; a pivot below the
// pivot tolerance is refused and the candidate stays out of every subset.
// Returns the accepted ones.
std::vector<std::int32_t> pivot_forced(SubsetSearch& s, std::int32_t notes) {
    const std::vector<std::int32_t> everything = all_indices(s.candidateCount);
    std::vector<std::int32_t> pivoted;
    bool refusedNoted = false;
    for (std::int32_t j = 0; j < s.forcedCount; ++j) {
        // The diagonal began at 1 and earlier pivots have reduced it, so it is the share not
        // explained by the forced candidates already in. After a first one correlated 0.6 with
        // this one, 0.64 is left. The order of the forced candidates can therefore decide which of
        // them is refused.
        const double d = s.scaled[static_cast<std::size_t>(packed_index(j, j))];
        if (d >= s.pivotTolerance) {
            zrsqpvt(s.scaled.data(), j, everything, false);
            pivoted.push_back(j);
            s.forcedAccepted[static_cast<std::size_t>(j)] = 1;
        } else if (notes != 0 && !refusedNoted) {
            xpmlog(msg::search::kForcedRefused);
            refusedNoted = true;
        }
    }
    // The border diagonal is now the residual left by the accepted forced candidates alone. It
    // must be read before order_candidates lowers it further.
    if (s.forcedCount > 0) s.forcedResidual = s.scaled[static_cast<std::size_t>(packed_index(s.candidateCount, s.candidateCount))];
    return pivoted;
}

// Step 7: the forward ordering. At each step the free candidate whose pivot
// keeps every tolerance at or above the pivot tolerance and lowers the
// residual most (the lowest index among equal gains) is pivoted in. Stops
// when no candidate can be pivoted; code 7 when at the first step every
// free candidate's tolerance is below TOL.
std::int32_t order_candidates(SubsetSearch& s, std::vector<std::int32_t> pivoted) {
    const std::int32_t c = s.candidateCount;
    const std::vector<std::int32_t> everything = all_indices(c);
    std::vector<char> placed(static_cast<std::size_t>(c), 0);
    double* M = s.scaled.data();
    // This start value matters when no free candidate is placed: zrsqfrw then finds lastTolerance
    // equal to the store tolerance and reports no refusal.
    s.lastTolerance = s.storeTolerance;
    for (std::int32_t k = s.forcedCount; k < c; ++k) {
        std::int32_t winner = -1;
        double bestGain = 0.0;
        double winnerTolerance = 0.0;
        double largestTolerance = -std::numeric_limits<double>::infinity();
        for (std::int32_t j = s.forcedCount; j < c; ++j) {
            if (placed[static_cast<std::size_t>(j)] != 0) continue;
            const double t = zrsqtst(M, j, pivoted, s.pivotTolerance);
            // Taken before the skip below, so that candidates failing the pivot test still count
            // towards the collinearity check.
            largestTolerance = std::max(largestTolerance, t);
            if (t < s.pivotTolerance) continue;
            const double border = M[packed_index(c, j)];
            // This is exactly what the pivot would subtract from the border diagonal: a border
            // entry of 0.3 over a diagonal of 0.5 lowers the residual by 0.18.
            const double gain = border * border / M[packed_index(j, j)];
            // The first eligible candidate is taken even with zero gain; the strict comparison
            // then keeps the lower index on a tie.
            if (winner < 0 || gain > bestGain) {
                winner = j;
                bestGain = gain;
                winnerTolerance = t;
            }
        }
        if (k == s.forcedCount && largestTolerance < s.storeTolerance) return kSubsetCollinear;
        if (winner < 0) break;
        // The pivot runs over all indices, because the next step reads the diagonals and border
        // entries of the remaining candidates.
        zrsqpvt(M, winner, everything, false);
        placed[static_cast<std::size_t>(winner)] = 1;
        pivoted.push_back(winner);
        s.ordered.push_back(winner);
        s.lastTolerance = winnerTolerance;
    }
    s.orderedCount = s.forcedCount + static_cast<std::int32_t>(s.ordered.size());
    return kSubsetComplete;
}

}  // namespace

// The numbering is mirrored: the highest index takes bit 0 of word 0, so indices in rising order
// run through falling bits. With n = 5, x = 4 gives position 0 and x = 0 gives position 4.
SubsetBit zrsqcnv(std::int32_t x, std::int32_t n) {
    const std::int32_t position = n - x - 1;
    return {position / kSubsetBitsPerWord, position % kSubsetBitsPerWord};
}

// Predicts the smallest tolerance after pivoting j, without changing M. A pivoted diagonal holds
// -1 over a tolerance, so each one is updated and inverted back. With correlation 0.6, v holds -1
// and j holds 0.64; the update gives -1.5625, again a tolerance of 0.64. When j itself is below
// the threshold the others are not examined.
double zrsqtst(const double* M, std::int32_t j, const std::vector<std::int32_t>& pivoted, double threshold) {
    const double t = M[packed_index(j, j)];
    if (t < threshold || pivoted.empty()) return t;
    double smallest = t;
    for (std::int32_t v : pivoted) {
        const double cross = M[packed_index_sym(j, v)];
        smallest = std::min(smallest, -1.0 / (M[packed_index(v, v)] - cross * cross / t));
    }
    return smallest;
}

// Computes the single diagonal entry that zrsqpvt would leave at v after pivoting k, without the
// cost of a full pivot. The two indices must differ and the diagonal of k must not be zero.
double pivoted_diagonal_after(const double* M, std::int32_t v, std::int32_t k) {
    const double cross = M[packed_index_sym(v, k)];
    return M[packed_index(v, v)] - cross * cross / M[packed_index(k, k)];
}

// The symmetric sweep and its reverse (Little and Rubin): with d = M(k,k),
// M(a,b) -= M(a,k) M(k,b) / d over the listed a, b; M(k,k) = -1/d; the
// column of k becomes M(a,k) / d forward and -M(a,k) / d in reverse. The
// two undo each other, and sweeps of different pivots commute.
void zrsqpvt(double* M, std::int32_t k, const std::vector<std::int32_t>& list, bool reverse) {
    // Both directions divide by this diagonal, so it must not be zero.
    const double d = M[packed_index(k, k)];
    const std::size_t m = list.size();
    // Lists of up to 64 indices use the stack buffer, which spares an allocation on each pivot.
    constexpr std::size_t kOnStack = 64;
    double onStack[kOnStack];
    std::vector<double> large;
    double* col = onStack;
    if (m > kOnStack) {
        large.resize(m);
        col = large.data();
    }
    for (std::size_t i = 0; i < m; ++i) col[i] = list[i] == k ? 0.0 : M[packed_index_sym(list[i], k)];
    for (std::size_t i = 0; i < m; ++i) {
        const std::int32_t a = list[i];
        if (a == k) continue;
        const double f = col[i] / d;
        // Only entries on or below the diagonal are updated, so each stored element changes once.
        // An index listed twice would break this.
        for (std::size_t j = 0; j < m; ++j)
            if (list[j] <= a && list[j] != k) M[packed_index(a, list[j])] -= f * col[j];
    }
    // The same formula serves both directions: 0.64 becomes -1.5625, and the reverse brings back
    // 0.64.
    M[packed_index(k, k)] = -1.0 / d;
    // Only the sign differs: 0.6 / 0.64 gives 0.9375 forward, and -0.9375 / -1.5625 gives 0.6 in
    // reverse.
    for (std::size_t i = 0; i < m; ++i)
        if (list[i] != k) M[packed_index_sym(list[i], k)] = (reverse ? -col[i] : col[i]) / d;
}

// Sizes outside the requested range or the candidate count give minus infinity, which no value can
// beat. Otherwise this is the last slot of the size's block: size 3 with 4 kept per size reads
// index 11 of block 8 to 11.
double worst_kept(const SubsetSearch& s, std::int32_t size) {
    if (size < s.startSize || size > s.stopSize || size < 1 || size > s.candidateCount)
        return -std::numeric_limits<double>::infinity();
    return s.bestValues[static_cast<std::size_t>(size) * static_cast<std::size_t>(s.bestCount) - 1];
}

bool zrsqstr(SubsetSearch& s, std::int32_t size, double r, const double* code) {
    // Counted before any test, so refused and repeated subsets are included.
    s.subsetsEvaluated += 1.0;
    // The negated comparison also turns away NaN, and a tie with the worst kept value is refused.
    // Sizes out of range leave here too, before they are used as an index.
    if (!(r < worst_kept(s, size))) return false;
    const std::size_t W = static_cast<std::size_t>(s.words);
    const std::size_t first = static_cast<std::size_t>(size - 1) * static_cast<std::size_t>(s.bestCount);
    const std::size_t last = first + static_cast<std::size_t>(s.bestCount) - 1;
    // A subset reached twice must not take up two places in its block.
    for (std::size_t slot = first; slot <= last; ++slot)
        if (std::equal(code, code + W, s.bestCodes.begin() + static_cast<std::ptrdiff_t>(slot * W))) return false;
    std::size_t slot = last;
    // Larger values move down one slot together with their codes, and the last one falls out.
    // Storing 0.3 into 0.2, 0.4, 0.7 leaves 0.2, 0.3, 0.4. A newcomer goes behind an equal value.
    while (slot > first && s.bestValues[slot - 1] > r) {
        s.bestValues[slot] = s.bestValues[slot - 1];
        std::copy_n(s.bestCodes.begin() + static_cast<std::ptrdiff_t>((slot - 1) * W), W,
                    s.bestCodes.begin() + static_cast<std::ptrdiff_t>(slot * W));
        --slot;
    }
    s.bestValues[slot] = r;
    std::copy_n(code, W, s.bestCodes.begin() + static_cast<std::ptrdiff_t>(slot * W));
    return true;
}

// Takes the code apart by subtracting powers of two from the largest down, which works because
// rising indices mean falling bits within a word. For order 4 in one word, code 10 yields 8 and 2,
// hence positions 0 and 2.
std::vector<std::int32_t> decode_subset(const SubsetSearch& s, const double* code) {
    std::vector<double> rest(code, code + s.words);
    std::vector<std::int32_t> members;
    for (std::int32_t x = 0; x < s.order; ++x) {
        const SubsetBit b = zrsqcnv(x, s.order);
        const double value = s.bitValues[static_cast<std::size_t>(b.bit)];
        if (value <= rest[static_cast<std::size_t>(b.word)]) {
            rest[static_cast<std::size_t>(b.word)] -= value;
            members.push_back(x);
        }
    }
    return members;
}

std::int32_t zrsqi(const SubsetSearchArgs& a, SubsetSearch** out) {
    *out = nullptr;
    const std::int32_t c = a.candidateCount;
    const std::int32_t best = std::max(a.bestCount, 1);
    // Rounds up, so a partly used last word is still counted.
    const std::size_t words = static_cast<std::size_t>((a.order - 1) / kSubsetBitsPerWord + 1);
    const std::size_t list = static_cast<std::size_t>(c) * static_cast<std::size_t>(best);
    const std::size_t matrix = static_cast<std::size_t>(packed_size(static_cast<std::int64_t>(c) + 1));
    try {
        auto* s = new SubsetSearch;
        // Only the pointer is kept, as with the reference diagonals and names, so these arrays
        // must outlive the search. The matrix must also be writable, since zrsqfrw sets one of its
        // elements.
        s->callerMatrix = a.matrix;
        s->order = a.order;
        // Reads c + 1 entries: the candidates, forced ones first, and then the border position.
        s->positions.assign(a.candidates, a.candidates + c + 1);
        s->candidateCount = c;
        s->forcedCount = std::clamp(a.forcedCount, 0, c);
        s->criterion = a.criterion;
        s->bestCount = best;
        s->startSize = a.startSize;
        s->stopSize = a.stopSize;
        s->words = static_cast<std::int32_t>(words);
        s->listLength = static_cast<std::int32_t>(list);
        s->singular = a.singular;
        s->observationCount = a.observationCount;
        s->referenceDiagonals = a.referenceDiagonals;
        s->callerNames = a.names;
        s->nameWidth = a.nameWidth;
        s->nameSlots.assign(static_cast<std::size_t>(c) * static_cast<std::size_t>(std::max(a.nameWidth, 0)), ' ');
        s->print = a.print;
        s->scale.assign(static_cast<std::size_t>(c) + 1, 0.0);
        s->scaled.assign(matrix, 0.0);
        s->bitValues.resize(static_cast<std::size_t>(kSubsetBitsPerWord));
        // Powers of two are exact in a double, so the sums that form the codes can be compared for
        // equality.
        for (std::int32_t b = 0; b < kSubsetBitsPerWord; ++b) s->bitValues[static_cast<std::size_t>(b)] = std::ldexp(1.0, b);
        s->bestValues.assign(list, 0.0);
        s->bestCodes.assign(list * words, 0.0);
        s->forcedAccepted.assign(static_cast<std::size_t>(s->forcedCount), 0);
        // Two packed matrices for each of c + 1 levels, so this storage grows with the cube of the
        // candidate count.
        s->levels.assign(2 * static_cast<std::size_t>(c + 1) * matrix, 0.0);
        s->levelCodes.assign(3 * static_cast<std::size_t>(c + 1) * words, 0.0);
        *out = s;
    } catch (const std::bad_alloc&) {
        // On failure the caller gets return value 1 and a null pointer, along with the message
        // giving the estimated bytes.
        xmemmsg(static_cast<std::int64_t>((list * (words + 1) + (2 * static_cast<std::size_t>(c) + 4) * matrix) * sizeof(double)));
        return 1;
    }
    return 0;
}

std::int32_t zrsqfrw(std::int32_t notes, std::int32_t* bitsPerWord, SubsetSearch* s) {
    *bitsPerWord = kSubsetBitsPerWord;
    const std::int32_t y = s->positions[static_cast<std::size_t>(s->candidateCount)];
    // Overwrites the border diagonal in the caller's own matrix, which gives the border a scale of
    // 1. The range is tested here because validate has not run yet.
    if (y >= 0 && y < s->order) s->callerMatrix[packed_index(y, y)] = 1.0;
    if (const std::int32_t code = validate(*s); code != kSubsetComplete) return code;
    if (const std::int32_t code = set_tolerances(*s); code != kSubsetComplete) return code;
    scale_matrix(*s);
    const std::vector<std::int32_t> forced = pivot_forced(*s, notes);
    // The copy must be taken now, as order_candidates goes on pivoting the same matrix.
    s->forcedOnly = s->scaled;
    if (const std::int32_t code = order_candidates(*s, forced); code != kSubsetComplete) return code;
    // Until a block fills up, its free slots hold fillFactor, so zrsqstr accepts only values below
    // that. This must come before zrsqlp starts storing.
    std::fill(s->bestValues.begin(), s->bestValues.end(), s->fillFactor);
    std::fill(s->bestCodes.begin(), s->bestCodes.end(), 0.0);
    const std::int32_t code = zrsqlp(*s);
    // Step 11: the full set is too collinear to be kept.
    s->toleranceRefused = notes != 0 && s->lastTolerance < s->storeTolerance;
    // A refusal for collinearity travels in toleranceRefused alone and does not alter the code
    // returned by zrsqlp.
    return code;
}

// Deleting null does nothing, so the pointer left by a failed zrsqi may be passed.
void zrsqfr(SubsetSearch* s) { delete s; }

}  // namespace tavro
