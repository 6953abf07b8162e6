// The containment of two model effects: by their component lists where
// those decide, otherwise by sweeping the effect information's cross
// products.
#include <bit>
#include <cmath>
#include <vector>

#include "design/effect_info.h"
#include "effects/list_ops.h"
#include "host/packed.h"
#include "host/services.h"

namespace tavro {

namespace {

// The sweep tolerance factor: two units in the last place above
// 5,000,000 * 2^-52, not 1e-9.
const double kSweepTolerance = std::bit_cast<double>(std::uint64_t{0x3E1312D000000002});

constexpr std::int32_t kWidth = sizeof(std::int32_t);

std::int32_t set_cmp(const std::int32_t* a, std::int32_t na, const std::int32_t* b, std::int32_t nb) {
    return zlstcmp(a, na, b, nb, kWidth);
}
std::int32_t multiset_cmp(const std::int32_t* a, std::int32_t na, const std::int32_t* b, std::int32_t nb) {
    return zlstcmpMul(a, na, b, nb, kWidth);
}

std::int32_t cont_cmp(const ModelEffect* a, const ModelEffect* b) {
    return multiset_cmp(a->contComps, a->contCompCount, b->contComps, b->contCompCount);
}
std::int32_t class_set_cmp(const ModelEffect* a, const ModelEffect* b) {
    return set_cmp(a->classComps, a->classCompCount, b->classComps, b->classCompCount);
}
std::int32_t class_cmp(const ModelEffect* a, const ModelEffect* b) {
    return multiset_cmp(a->classComps, a->classCompCount, b->classComps, b->classCompCount);
}
std::int32_t constructed_cmp(const ModelEffect* a, const ModelEffect* b) {
    return multiset_cmp(a->constructedComps, a->constructedCompCount, b->constructedComps, b->constructedCompCount);
}

const ConstructedEffect& record_of(const ModelEffect* e, std::int32_t k) {
    return e->spec->constructedEffects[e->constructedComps[k]];
}

// The numeric test both ways round: x against y, and when that decides
// nothing, y against x with its answer turned round.
std::int32_t numeric_relation(const ModelEffect* a, const ModelEffect* b, const EffectInfo* info) {
    const std::int32_t r = EFTContain(a, b, info);
    if (r == kListsEqual || r == kSecondInFirst) return r;
    const std::int32_t reversed = EFTContain(b, a, info);
    return reversed == kSecondInFirst ? kFirstInSecond : reversed;
}

// Both effects have constructed components: the smaller's constructed
// components must cover the larger's, except collections of CLASS
// variables only, which add no columns outside the CLASS span.
std::int32_t both_constructed(const ModelEffect* a, const ModelEffect* b) {
    const bool sameCont = cont_cmp(a, b) == kListsEqual;
    const ModelEffect* smaller = nullptr;
    const ModelEffect* larger = nullptr;
    if (sameCont && constructed_cmp(a, b) == kListsEqual) return class_set_cmp(a, b);
    if (sameCont && class_cmp(a, b) <= 0 && constructed_cmp(a, b) == kFirstInSecond) {
        smaller = a;
        larger = b;
    } else if (sameCont && class_cmp(b, a) <= 0 && constructed_cmp(b, a) == kFirstInSecond) {
        smaller = b;
        larger = a;
    } else {
        return numeric_relation(a, b, a->effectInfo);
    }
    for (std::int32_t k = 0; k < larger->constructedCompCount; ++k) {
        const std::int32_t c = larger->constructedComps[k];
        if (zlstmul(smaller->constructedComps, smaller->constructedCompCount, &c, kWidth) == 1) continue;
        const ConstructedEffect& r = record_of(larger, k);
        if (r.effectType != ConstructedType::Collection || r.contCount != 0) return numeric_relation(a, b, a->effectInfo);
    }
    return larger == b ? kFirstInSecond : kSecondInFirst;
}

// One constructed component R in g; p has none. Returns the relation of p
// to g as "contained", "unrelated" or "numeric".
enum class Verdict { Contained, Unrelated, Numeric };

Verdict continuous_rule(const ModelEffect* p, const ModelEffect* g, const ConstructedEffect& r) {
    const bool classCollection = r.effectType == ConstructedType::Collection && r.classCount > 0 && r.contCount == 0;
    if (g->contCompCount > 0 && classCollection && cont_cmp(p, g) == kListsEqual) return Verdict::Contained;
    return Verdict::Numeric;
}

// The intercept lies in the span of a constructed effect whose columns sum
// to one in every observation.
bool spans_constant(const ConstructedEffect& r) {
    switch (r.effectType) {
    case ConstructedType::Collection: return r.classCount > 0;
    case ConstructedType::Multimember: return r.classCount == 1;
    case ConstructedType::Lag: return true;
    case ConstructedType::Spline: return r.splineSpec != nullptr && r.splineSpec->basis == SplineBasis::BSpline;
    default: return false;
    }
}

Verdict one_component(const ModelEffect* p, const ModelEffect* g) {
    const ConstructedEffect& r = record_of(g, 0);
    const bool pCont = p->contCompCount > 0;
    const bool pClass = p->classCompCount > 0;
    if (pCont && multiset_cmp(p->contComps, p->contCompCount, r.contPositions, r.contCount) != kListsEqual &&
        cont_cmp(p, g) != kListsEqual) {
        return Verdict::Unrelated;
    }
    if (pCont) {
        if (pClass) return Verdict::Numeric;
        if (r.contCount == 0 && g->contCompCount == 0) return Verdict::Unrelated;
        return continuous_rule(p, g, r);
    }
    if (!pClass) return spans_constant(r) ? Verdict::Contained : Verdict::Numeric;
    if (r.classCount == 0 && g->classCompCount == 0) return Verdict::Unrelated;
    if (g->classCompCount > 0 && g->contCompCount == 0 && r.classCount > 0 && r.contCount == 0 &&
        class_cmp(p, g) == kListsEqual) {
        return Verdict::Contained;
    }
    return Verdict::Numeric;
}

Verdict several_components(const ModelEffect* p, const ModelEffect* g) {
    std::int32_t collections = 0, classTotal = 0, contTotal = 0;
    for (std::int32_t k = 0; k < g->constructedCompCount; ++k) {
        const ConstructedEffect& r = record_of(g, k);
        if (r.effectType != ConstructedType::Collection) continue;
        ++collections;
        classTotal += r.classCount;
        contTotal += r.contCount;
    }
    const bool pCont = p->contCompCount > 0, pClass = p->classCompCount > 0;
    const bool gCont = g->contCompCount > 0, gClass = g->classCompCount > 0;
    if (classTotal == 0 && !pCont && pClass && !gClass) return Verdict::Unrelated;
    if (contTotal != 0) return Verdict::Numeric;
    if (pClass && !pCont && gClass && !gCont && class_cmp(p, g) == kListsEqual) return Verdict::Contained;
    if (collections == g->constructedCompCount && pCont && gCont && cont_cmp(p, g) == kListsEqual &&
        class_cmp(p, g) <= 0) {
        return Verdict::Contained;
    }
    return Verdict::Numeric;
}

// Exactly one of the two has constructed components (g); p is the other.
std::int32_t one_constructed(const ModelEffect* a, const ModelEffect* b) {
    const bool gIsA = a->constructedCompCount != 0;
    const ModelEffect* g = gIsA ? a : b;
    const ModelEffect* p = gIsA ? b : a;
    if (g->constructedHeader == nullptr) return kListsUnrelated;
    const Verdict v = g->constructedCompCount == 1 ? one_component(p, g) : several_components(p, g);
    if (v == Verdict::Contained) return gIsA ? kSecondInFirst : kFirstInSecond;
    if (v == Verdict::Unrelated) return kListsUnrelated;
    return numeric_relation(a, b, g->effectInfo);
}

}  // namespace

std::int32_t zlevefc(const ModelEffect* a, const ModelEffect* b) {
    if (a == b) return kListsEqual;
    const bool ca = a->constructedCompCount != 0, cb = b->constructedCompCount != 0;
    if (!ca && !cb) return cont_cmp(a, b) == kListsEqual ? class_set_cmp(a, b) : kListsUnrelated;
    if (ca && cb) return both_constructed(a, b);
    return one_constructed(a, b);
}

// Inputs: the two effects' column ranges and the information's packed cross
// products. Work: T, the packed matrix of x's columns then y's (order
// w = nx + ny), its pivot status text and the sweep's work row.
// Sweeping x's pivots leaves on y's diagonal the residual sums of squares
// of y's columns after their regression on x's; all of them at most the
// tolerance c means y lies in x's span. Each pivot of x is swept with the
// tolerance |d_i| c relative to its own diagonal (c when that is tiny).
std::int32_t EFTContain(const ModelEffect* x, const ModelEffect* y, const EffectInfo* info) {
    if (info == nullptr) return kListsUnrelated;
    const std::int32_t nx = x->columnCount, ny = y->columnCount;
    const std::int32_t w = nx + ny;
    if (w == 0) return kListsEqual;
    if (x->firstColumn < 0 || y->firstColumn < 0 || x->firstColumn + nx > info->order ||
        y->firstColumn + ny > info->order) {
        return kListsUnrelated;
    }
    std::vector<std::int64_t> column(static_cast<std::size_t>(w));
    for (std::int32_t i = 0; i < w; ++i) column[i] = i < nx ? x->firstColumn + i : y->firstColumn + (i - nx);
    std::vector<double> t(static_cast<std::size_t>(packed_size(w)));
    for (std::int32_t r = 0; r < w; ++r) {
        for (std::int32_t s = 0; s <= r; ++s) t[packed_index(r, s)] = info->crossProducts[packed_index_sym(column[r], column[s])];
    }
    std::vector<char> status(static_cast<std::size_t>(w), '0');
    std::vector<double> work(static_cast<std::size_t>(w));
    std::vector<double> diagonal(static_cast<std::size_t>(w));
    for (std::int32_t i = 0; i < w; ++i) diagonal[i] = t[packed_index(i, i)];
    for (std::int32_t i = 0; i < w; ++i) {
        if (i < nx) {
            const double d = std::fabs(diagonal[i]);
            zsweep(t.data(), i, w, status.data(), work.data(), d > kSweepTolerance ? d * kSweepTolerance : kSweepTolerance);
        } else if (std::fabs(t[packed_index(i, i)]) > kSweepTolerance) {
            return kListsUnrelated;
        }
    }
    return nx != ny ? kSecondInFirst : kListsEqual;
}

}  // namespace tavro
