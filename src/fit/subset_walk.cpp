// The tree walk of the best-subset search.
//
// A node is a pair P <= R of candidate sets: P (the product set) pivoted in
// its product matrix, R (the regression set) pivoted in its regression
// matrix. Its family is every subset S with P <= S <= R; the residual rho of
// R bounds the residual of every member from below. Whoever makes a node has
// already offered R, P and every P + {x} (x free, in R \ P) to the lists.
//
// At a node the free candidates f get their deletion residuals rho_f (the
// residual of R - {f}: one division on the regression matrix), the subsets
// R - {f} are offered, and the free candidates are sorted by rho_f, largest
// first. With v_0, v_1, ... that order, child i keeps v_0 .. v_{i-1} (taken
// into P one pivot at a time in the running product matrix) and drops v_i
// (one reverse pivot of a copy of the regression matrix): the children's
// families and R partition the node's family. Child i is entered only when
// some size of its family that its maker has not offered has a worst kept
// residual above rho_{v_i}; the first children, which drop the candidates
// whose loss costs most, carry the largest families and the highest bounds.
//
// Tolerance tracking (the ordering could not place every candidate, or the
// full set has a tolerance below TOL): a subset is offered only when every
// member keeps a tolerance of at least TOL.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "fit/subset_search.h"
#include "host/packed.h"
#include "host/services.h"

namespace tavro {

namespace {

struct NodeSets {
    std::vector<std::int32_t> product;     // pivoted in the product matrix
    std::vector<std::int32_t> regression;  // pivoted in the regression matrix
    std::vector<std::int32_t> free;        // regression minus product
    std::int32_t productSize = 0;          // sizes count every forced candidate
    std::int32_t regressionSize = 0;
};

struct LevelView {
    double* regression;
    double* product;
    double* regressionCode;
    double* productCode;
    double* scratchCode;
};

LevelView level(SubsetSearch& s, std::int32_t depth) {
    const std::size_t matrix = static_cast<std::size_t>(packed_size(static_cast<std::int64_t>(s.candidateCount) + 1));
    const std::size_t W = static_cast<std::size_t>(s.words);
    double* m = s.levels.data() + 2 * static_cast<std::size_t>(depth) * matrix;
    double* codes = s.levelCodes.data() + 3 * static_cast<std::size_t>(depth) * W;
    return {m, m + matrix, codes, codes + W, codes + 2 * W};
}

// The code with candidate index added (sign 1) or removed (sign -1), into out.
void change_member(const SubsetSearch& s, const double* code, std::int32_t index, double sign, double* out) {
    if (out != code) std::copy_n(code, s.words, out);
    const SubsetBit b = zrsqcnv(s.positions[static_cast<std::size_t>(index)], s.order);
    out[b.word] += sign * s.bitValues[static_cast<std::size_t>(b.bit)];
}

// True when some size in lo..hi has a worst kept residual above the bound.
bool qualifies(const SubsetSearch& s, std::int32_t lo, std::int32_t hi, double bound) {
    for (std::int32_t size = hi; size >= lo; --size)
        if (worst_kept(s, size) > bound) return true;
    return false;
}

bool tracking(const SubsetSearch& s) {
    return s.lastTolerance < s.storeTolerance || s.orderedCount < s.candidateCount;
}

// Every member of R - {f} keeps a tolerance of at least TOL.
bool deletion_tolerances_ok(const SubsetSearch& s, const double* R, const std::vector<std::int32_t>& members, std::int32_t f) {
    for (std::int32_t v : members)
        if (v != f && -1.0 / pivoted_diagonal_after(R, v, f) < s.storeTolerance) return false;
    return true;
}

// The subsets R - {f} for every free f, offered to the lists; returns the
// deletion residuals in the order of the free list.
std::vector<double> offer_deletions(SubsetSearch& s, const LevelView& at, const NodeSets& n, double rho) {
    const std::int32_t c = s.candidateCount;
    const bool tracked = tracking(s);
    std::vector<double> residuals;
    residuals.reserve(n.free.size());
    for (std::int32_t f : n.free) {
        const double border = at.regression[packed_index(c, f)];
        const double r = rho - border * border / at.regression[packed_index(f, f)];
        residuals.push_back(r);
        if (tracked && !deletion_tolerances_ok(s, at.regression, n.regression, f)) continue;
        change_member(s, at.regressionCode, f, -1.0, at.scratchCode);
        zrsqstr(s, n.regressionSize - 1, r, at.scratchCode);
    }
    return residuals;
}

// The subsets P + {x} for the listed x, from the product matrix.
void offer_products(SubsetSearch& s, const LevelView& at, const std::vector<std::int32_t>& product, std::int32_t size,
                    const std::int32_t* xs, std::size_t count) {
    const std::int32_t c = s.candidateCount;
    const double* P = at.product;
    const bool tracked = tracking(s);
    for (std::size_t t = 0; t < count; ++t) {
        const std::int32_t x = xs[t];
        const double border = P[packed_index(c, x)];
        const double r = P[packed_index(c, c)] - border * border / P[packed_index(x, x)];
        if (tracked && !(zrsqtst(P, x, product, s.storeTolerance) >= s.storeTolerance)) continue;
        change_member(s, at.productCode, x, 1.0, at.scratchCode);
        zrsqstr(s, size, r, at.scratchCode);
    }
}

std::int32_t walk_node(SubsetSearch& s, std::int32_t depth, const NodeSets& n);

// Child i of a node: drops v_i from a copy of the regression matrix, takes
// the running product matrix as it is, and walks it.
std::int32_t walk_child(SubsetSearch& s, std::int32_t depth, const NodeSets& n, const std::vector<std::int32_t>& active,
                        const std::vector<std::int32_t>& taken, const std::vector<std::int32_t>& sorted, std::size_t i) {
    const LevelView at = level(s, depth);
    const LevelView next = level(s, depth + 1);
    const std::size_t matrix = static_cast<std::size_t>(packed_size(static_cast<std::int64_t>(s.candidateCount) + 1));
    const std::int32_t dropped = sorted[i];
    std::copy_n(at.regression, matrix, next.regression);
    zrsqpvt(next.regression, dropped, active, true);
    std::copy_n(at.product, matrix, next.product);
    change_member(s, at.regressionCode, dropped, -1.0, next.regressionCode);
    std::copy_n(at.productCode, s.words, next.productCode);
    NodeSets child;
    child.product = taken;
    for (std::int32_t v : n.regression)
        if (v != dropped) child.regression.push_back(v);
    child.free.assign(sorted.begin() + static_cast<std::ptrdiff_t>(i) + 1, sorted.end());
    child.productSize = n.productSize + static_cast<std::int32_t>(i);
    child.regressionSize = n.regressionSize - 1;
    return walk_node(s, depth + 1, child);
}

// Moves the running product matrix of a node to P + {v_0 .. v_{i-1}},
// pivoting candidates in or out; every pivot is a step of the walk.
void move_product(SubsetSearch& s, const LevelView& at, const std::vector<std::int32_t>& active, const std::vector<std::int32_t>& sorted,
                  std::size_t i, std::vector<std::int32_t>& taken, std::size_t& pivoted) {
    for (; pivoted < i; ++pivoted) {
        const std::int32_t v = sorted[pivoted];
        zrsqpvt(at.product, v, active, false);
        change_member(s, at.productCode, v, 1.0, at.productCode);
        taken.push_back(v);
        s.stepCount += 1.0;
    }
    for (; pivoted > i; --pivoted) {
        const std::int32_t v = sorted[pivoted - 1];
        zrsqpvt(at.product, v, active, true);
        change_member(s, at.productCode, v, -1.0, at.productCode);
        taken.pop_back();
        s.stepCount += 1.0;
    }
}

// A node: the deletions offered, the free candidates sorted, then the
// children from the last to the first: child i keeps the i candidates
// whose loss costs most and drops the next, so the most promising
// families come first and the lists are at their best when the largest
// families, with the highest bounds, are judged.
std::int32_t walk_node(SubsetSearch& s, std::int32_t depth, const NodeSets& n) {
    if (s.stepCount >= s.stepLimit) return kSubsetStepLimit;
    wtpoll();
    const std::int32_t c = s.candidateCount;
    const LevelView at = level(s, depth);
    const double rho = at.regression[packed_index(c, c)];
    const std::size_t m = n.free.size();
    if (m < 2 || !qualifies(s, n.productSize + 2, n.regressionSize - 1, rho)) return kSubsetComplete;
    const std::vector<double> deletion = offer_deletions(s, at, n, rho);
    std::vector<std::size_t> rank(m);
    std::iota(rank.begin(), rank.end(), std::size_t{0});
    std::stable_sort(rank.begin(), rank.end(), [&](std::size_t a, std::size_t b) { return deletion[a] > deletion[b]; });
    std::vector<std::int32_t> sorted(m);
    for (std::size_t t = 0; t < m; ++t) sorted[t] = n.free[rank[t]];
    std::vector<std::int32_t> active = n.regression;
    active.push_back(c);
    std::vector<std::int32_t> taken = n.product;
    std::size_t pivoted = 0;
    for (std::size_t i = m; i-- > 0;) {
        const std::int32_t productSize = n.productSize + static_cast<std::int32_t>(i);
        // P_i + {x} lies in child i's family, P_i + {v_i} in child i+1's.
        const double offerBound = i + 1 < m ? deletion[rank[i + 1]] : rho;
        const bool offers = i > 0 && worst_kept(s, productSize + 1) > offerBound;
        const bool child = qualifies(s, productSize + 2, n.regressionSize - 2, deletion[rank[i]]);
        if (!offers && !child) continue;
        move_product(s, at, active, sorted, i, taken, pivoted);
        if (offers) offer_products(s, at, taken, productSize + 1, sorted.data() + i, m - i);
        if (child) {
            if (const std::int32_t code = walk_child(s, depth, n, active, taken, sorted, i); code != kSubsetComplete) return code;
        }
    }
    return kSubsetComplete;
}

// The root: P the accepted forced candidates, R those and the ordered ones.
// Offers R itself and every forced set plus one candidate (the candidates
// the ordering could not place included), then walks.
NodeSets root_sets(SubsetSearch& s) {
    NodeSets n;
    for (std::int32_t j = 0; j < s.forcedCount; ++j)
        if (s.forcedAccepted[static_cast<std::size_t>(j)] != 0) n.product.push_back(j);
    n.regression = n.product;
    n.regression.insert(n.regression.end(), s.ordered.begin(), s.ordered.end());
    n.free = s.ordered;
    n.productSize = s.forcedCount;
    n.regressionSize = s.orderedCount;
    return n;
}

bool full_set_storable(const SubsetSearch& s, const double* R, const std::vector<std::int32_t>& members) {
    if (!tracking(s)) return true;
    for (std::int32_t v : members)
        if (-1.0 / R[packed_index(v, v)] < s.storeTolerance) return false;
    return true;
}

}  // namespace

std::int32_t zrsqlp(SubsetSearch& s) {
    const std::int32_t c = s.candidateCount;
    const LevelView at = level(s, 0);
    std::copy(s.scaled.begin(), s.scaled.end(), at.regression);
    std::copy(s.forcedOnly.begin(), s.forcedOnly.end(), at.product);
    const NodeSets root = root_sets(s);
    std::fill_n(at.productCode, s.words, 0.0);
    for (std::int32_t v : root.product) change_member(s, at.productCode, v, 1.0, at.productCode);
    std::copy_n(at.productCode, s.words, at.regressionCode);
    for (std::int32_t v : s.ordered) change_member(s, at.regressionCode, v, 1.0, at.regressionCode);
    if (root.regressionSize > 0 && full_set_storable(s, at.regression, root.regression))
        zrsqstr(s, root.regressionSize, at.regression[packed_index(c, c)], at.regressionCode);
    std::vector<std::int32_t> firstLevel;
    for (std::int32_t x = s.forcedCount; x < c; ++x) firstLevel.push_back(x);
    offer_products(s, at, root.product, s.forcedCount + 1, firstLevel.data(), firstLevel.size());
    return walk_node(s, 0, root);
}

}  // namespace tavro
