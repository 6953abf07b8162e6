// The hierarchy lists of the model effects: which effects each one contains
// and which contain it, under the all-variables or the CLASS-variables rule.
#include "design/hierarchy.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "effects/list_ops.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// Turns the model's effects into lists of who contains whom. zlevhier builds one comparison entry
// per effect in a temporary pool, picks a comparison function from the request's rule, and has
// fill_lists run it over the ordered pairs of effects. A comparison weighs the continuous, CLASS
// and constructed lists separately, and combined merges the three codes into one. The entries and
// their rebuilt lists last only until the temporary pool is deleted, while the result lists come
// from the request's own pool or allocator and outlive the call.
constexpr std::int32_t kZeroFilled = 0x3006;
constexpr std::int64_t kTempBlock = 1024;

using CompareFn = std::int32_t (*)(std::int32_t, std::int32_t, const HierarchyEntry*);

// The multiset comparison of the rules: each item of a is matched to a
// distinct, not yet matched equal item of b; m matches give the code as
// for zlstcmp. So x, x against x is 1 (x*x contains x), unlike zlstcmpMul.
std::int32_t matched_cmp(const std::int32_t* a, std::int32_t na, const std::int32_t* b, std::int32_t nb) {
    // Rebuilt lists carry negative counts, so the lengths must be made positive before they size
    // the vector and bound the loops.
    na = std::abs(na);
    nb = std::abs(nb);
    std::vector<char> used(static_cast<std::size_t>(nb), 0);
    std::int32_t m = 0;
    // With a = {x, x} and b = {x}, the first x takes the only slot and the second finds it used,
    // so m = 1 against lengths 2 and 1: b is used up and a is not.
    for (std::int32_t i = 0; i < na; ++i) {
        for (std::int32_t j = 0; j < nb; ++j) {
            if (used[j] == 0 && b[j] == a[i]) {
                used[j] = 1;
                ++m;
                break;
            }
        }
    }
    return list_containment_code(m, na, nb);
}

// Any code 999, or two codes pointing opposite ways, leave the effects
// unrelated; otherwise the first code that relates them decides.
std::int32_t combined(std::int32_t v, std::int32_t c, std::int32_t p) {
    if (v == kListsUnrelated || c == kListsUnrelated || p == kListsUnrelated) return kListsUnrelated;
    // A product is -1 only for a 1 paired with a -1. Comparing x*A with A*B gives v = 1 and c =
    // -1, so neither effect contains the other.
    if (v * c == -1 || v * p == -1 || c * p == -1) return kListsUnrelated;
    if (v != kListsEqual) return v;
    return c != kListsEqual ? c : p;
}

// A list in ascending order, with repeats, from a temporary pool.
const std::int32_t* sorted_copy(const std::vector<std::int32_t>& items, HostPool* pool, bool* ok) {
    // Null is also the normal result for an empty list, so failure is reported through ok alone.
    // ok is never set back to true here, which lets one flag serve several calls.
    if (items.empty()) return nullptr;
    auto* out = pool_new<std::int32_t>(pool, static_cast<std::int64_t>(items.size()));
    if (out == nullptr) {
        *ok = false;
        return nullptr;
    }
    std::copy(items.begin(), items.end(), out);
    std::sort(out, out + items.size());
    return out;
}

std::int32_t* new_list(HierarchyRequest* rq, std::int32_t count) {
    if (rq->usePool != 0) return pool_new<std::int32_t>(rq->pool, count, kZeroFilled);
    if (rq->allocator == nullptr || rq->allocator->allocate == nullptr) return nullptr;
    // This memory is requested with a zero argument of 0, so nothing may read a slot before
    // fill_lists has written it.
    return static_cast<std::int32_t*>(rq->allocator->allocate(rq->allocator, 4 * static_cast<std::int64_t>(count), 0));
}

// The lists of every effect from s: counted, allocated, then filled. False
// when a list cannot be had; the counts are then all cleared.
bool fill_lists(HierarchyRequest* rq, std::int32_t s, std::int32_t n, CompareFn compare, const HierarchyEntry* entries) {
    // The counts are incremented, not assigned, so they must arrive cleared. With effects 1 = A, 2
    // = B and 3 = A*B, containedCounts[3] becomes 2 and containerCounts[1] and [2] become 1.
    for (std::int32_t i = s; i < n; ++i) {
        for (std::int32_t j = s; j < n; ++j) {
            if (compare(i, j, entries) != kSecondInFirst) continue;
            ++rq->containedCounts[i];
            ++rq->containerCounts[j];
        }
    }
    for (std::int32_t k = s; k < n; ++k) {
        if (rq->containedCounts[k] != 0) rq->containedLists[k] = new_list(rq, rq->containedCounts[k]);
        if (rq->containerCounts[k] != 0) rq->containerLists[k] = new_list(rq, rq->containerCounts[k]);
        if ((rq->containedCounts[k] != 0 && rq->containedLists[k] == nullptr) ||
            (rq->containerCounts[k] != 0 && rq->containerLists[k] == nullptr)) {
            std::fill(rq->containedCounts + s, rq->containedCounts + n, 0);
            std::fill(rq->containerCounts + s, rq->containerCounts + n, 0);
            return false;
        }
        // Once the lists are sized, the counts restart at 0 and serve as write positions in the
        // last pass, which brings them back to the same totals because the comparison gives the
        // same answers.
        rq->containedCounts[k] = 0;
        rq->containerCounts[k] = 0;
    }
    for (std::int32_t i = s; i < n; ++i) {
        for (std::int32_t j = s; j < n; ++j) {
            if (compare(i, j, entries) == kSecondInFirst) rq->containedLists[i][rq->containedCounts[i]++] = j;
        }
        // Container lists are derived from the finished contained list of i. As i rises, they come
        // out ascending: for A, B and A*B, effect 3 is appended to the lists of 1 and 2.
        for (std::int32_t k = 0; k < rq->containedCounts[i]; ++k) {
            const std::int32_t j = rq->containedLists[i][k];
            rq->containerLists[j][rq->containerCounts[j]++] = i;
        }
    }
    return true;
}

// A null result means no hierarchy is wanted; zlevhier then succeeds and leaves counts and lists
// untouched.
CompareFn rule_compare(const HierarchyRequest* rq) {
    if (rq->rule == HierarchyRule::ClassVariables) return &levefc_class;
    if (rq->rule != HierarchyRule::None || rq->selection == kHierarchyForward) return &levefc_all;
    return nullptr;
}

}  // namespace

bool hierarchy_entry(const ModelSpec* spec, const ModelEffect& effect, HostPool* pool, HierarchyEntry* entry) {
    *entry = HierarchyEntry{effect.classCompCount, effect.contCompCount, effect.constructedCompCount,
                            effect.classComps, effect.contComps, effect.constructedComps};
    // Without constructed components the entry borrows the effect's own arrays, so these must
    // outlive the comparisons.
    if (effect.constructedCompCount == 0) return true;
    std::vector<std::int32_t> cont, components;
    bool polynomial = false;
    for (std::int32_t k = 0; k < effect.constructedCompCount; ++k) {
        const std::int32_t c = effect.constructedComps[k];
        const ConstructedEffect& r = spec->constructedEffects[c];
        // Only a polynomial with noSeparate equal to 0 is broken up into its variables; other
        // constructed effects are compared by their index as a whole.
        if (r.effectType == ConstructedType::Polynomial && r.polySpec != nullptr && r.polySpec->noSeparate == 0) {
            polynomial = true;
            cont.insert(cont.end(), r.contPositions, r.contPositions + r.contCount);
        } else {
            components.push_back(c);
        }
    }
    bool ok = true;
    if (polynomial) {
        // Repeats are kept: a polynomial on x crossed with x gives {x, x} and a count of -2, which
        // the multiset comparison treats as x*x.
        cont.insert(cont.end(), effect.contComps, effect.contComps + effect.contCompCount);
        entry->contCount = -static_cast<std::int32_t>(cont.size());
        entry->contList = sorted_copy(cont, pool, &ok);
    }
    entry->componentCount = -static_cast<std::int32_t>(components.size());
    entry->components = sorted_copy(components, pool, &ok);
    return ok;
}

std::int32_t levefc_all(std::int32_t i, std::int32_t j, const HierarchyEntry* entries) {
    if (i == j) return kListsEqual;
    const HierarchyEntry& a = entries[i];
    const HierarchyEntry& b = entries[j];
    const std::int32_t v = matched_cmp(a.contList, a.contCount, b.contList, b.contCount);
    const std::int32_t c = zlstcmp(a.classList, a.classCount, b.classList, b.classCount, sizeof(std::int32_t));
    const std::int32_t p = matched_cmp(a.components, a.componentCount, b.components, b.componentCount);
    return combined(v, c, p);
}

std::int32_t levefc_class(std::int32_t i, std::int32_t j, const HierarchyEntry* entries) {
    // Two effects without CLASS variables are never related here, so x*x does not contain x as it
    // does under levefc_all. One CLASS variable on either side is enough to compare all the lists,
    // continuous ones included.
    if (entries[i].classCount == 0 && entries[j].classCount == 0) return i == j ? kListsEqual : kListsUnrelated;
    return levefc_all(i, j, entries);
}

std::int32_t zlevhier(HierarchyRequest* rq) {
    HostPool* temp = xmpoolc(0, kTempBlock, 0);
    if (temp == nullptr) return kHierarchyFailed;
    const ModelSpec* spec = rq->levelBlock->modelSpec;
    const std::int32_t n = spec->effectCount;
    auto* entries = n > 0 ? pool_new<HierarchyEntry>(temp, n, kZeroFilled) : nullptr;
    // A model with no effects leaves entries null and so ends in kHierarchyFailed.
    bool ok = entries != nullptr;
    for (std::int32_t k = 0; ok && k < n; ++k) ok = hierarchy_entry(spec, spec->effects[k], temp, &entries[k]);
    // Starting at 1 keeps the intercept out of every list, yet indices stay those of the model's
    // effects, and slot 0 of the request's arrays is not touched.
    const std::int32_t s = (spec->flags & kSpecNoIntercept) == 0 ? 1 : 0;
    const CompareFn compare = rule_compare(rq);
    if (ok && compare != nullptr) ok = fill_lists(rq, s, n, compare, entries);
    // The pool can go only after fill_lists, whose comparisons still read the entries and rebuilt
    // lists in it.
    xmpoold(temp);
    return ok ? 0 : kHierarchyFailed;
}

}  // namespace tavro
