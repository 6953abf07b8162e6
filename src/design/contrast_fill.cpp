#include "design/contrast_fill.h"

#include "design/effect_info.h"
#include "effects/list_ops.h"

namespace tavro {

namespace {

constexpr std::int32_t kItem = sizeof(std::int32_t);

bool constructed(const ModelEffect& e) { return e.constructedCompCount > 0; }
const ConstructedEffect& component(const ModelEffect& e, std::int32_t k) {
    return e.spec->constructedEffects[e.constructedComps[k]];
}

// The CLASS variables of an effect: all of them when it has constructed
// components.
std::int32_t class_count(const ModelEffect& e) { return constructed(e) ? e.allClassCount : e.classCompCount; }

// Pairs of equal entries of the two effects' CLASS lists.
std::int32_t shared_classes(const ModelEffect& a, const ModelEffect& b) {
    const bool all = constructed(a) || constructed(b);
    return zlstjn(all ? a.allClassVars : a.classComps, all ? a.allClassCount : a.classCompCount, nullptr,
                  all ? b.allClassVars : b.classComps, all ? b.allClassCount : b.classCompCount, nullptr, kItem);
}

// A single spline or polynomial record that starts its statement.
bool single_curve(const ModelEffect& e) {
    if (e.constructedCompCount != 1 || e.contCompCount != 0 || e.classCompCount != 0) return false;
    const ConstructedEffect& c = component(e, 0);
    return (c.effectType == ConstructedType::Spline || c.effectType == ConstructedType::Polynomial) &&
           c.firstOfStatement != 0;
}

// The units of an effect (columns with constructed components, levels
// otherwise) and their keys: the constructed components (component c as
// -c-1) and the CLASS components; entry k of a unit's row (columnLevels or
// levelTable) is the unit's value of key k.
struct Units {
    std::int32_t count;
    std::vector<std::int32_t> keys;
    const std::int32_t* table;
    std::int32_t width;
};

Units units_of(const ModelEffect& e) {
    Units u{};
    if (constructed(e)) {
        u.count = e.columnCount;
        for (std::int32_t k = 0; k < e.constructedCompCount; ++k) u.keys.push_back(-e.constructedComps[k] - 1);
        u.table = e.columnLevels;
        u.width = e.columnLevelWidth;
    } else {
        u.count = e.levelCount;
        u.table = e.levelTable;
        u.width = e.classCompCount;
    }
    u.keys.insert(u.keys.end(), e.classComps, e.classComps + e.classCompCount);
    return u;
}

// Adds c / (units of G) to every unit of G.
void spread_evenly(const ModelEffect& G, double c, double* row) {
    const std::int32_t n = constructed(G) ? G.columnCount : G.levelCount;
    if (n <= 0) return;
    for (std::int32_t j = 0; j < G.columnCount; ++j) row[G.firstColumn + j] += c / n;
}

// Each unit l of F with a coefficient c spreads c / m over the m units of G
// whose keys agree with F's at the keys they share. False when they share
// none.
bool spread_by_keys(const ModelEffect& F, const ModelEffect& G, double* row) {
    const Units f = units_of(F), g = units_of(G);
    std::vector<std::int32_t> fi(f.keys.size() * g.keys.size() + 1), gi(fi.size());
    const std::int32_t pairs = zlstjn(f.keys.data(), static_cast<std::int32_t>(f.keys.size()), fi.data(), g.keys.data(),
                                      static_cast<std::int32_t>(g.keys.size()), gi.data(), kItem);
    if (pairs == 0 || f.table == nullptr || g.table == nullptr) return false;
    // Entry k of a unit's row belongs to key k.
    const auto entry = [](const Units& u, std::int32_t unit, std::int32_t key) {
        return u.table[static_cast<std::int64_t>(unit) * u.width + key];
    };
    std::vector<std::int32_t> match;
    for (std::int32_t l = 0; l < f.count; ++l) {
        const double c = row[F.firstColumn + l];
        if (c == 0.0) continue;
        match.clear();
        for (std::int32_t u = 0; u < g.count; ++u) {
            bool agree = true;
            for (std::int32_t k = 0; k < pairs && agree; ++k) agree = entry(f, l, fi[k]) == entry(g, u, gi[k]);
            if (agree) match.push_back(u);
        }
        if (match.empty()) continue;
        const double share = c / static_cast<double>(match.size());
        if (share == 0.0) continue;
        for (std::int32_t u : match) row[G.firstColumn + u] += share;
    }
    return true;
}

// F without key table entries (columnLevelWidth 0) into G; false when G
// cannot take it.
bool spread_unkeyed(const ModelEffect& F, const ModelEffect& G, double* row) {
    bool gHasCont = G.contCompCount > 0;
    for (std::int32_t k = 0; k < G.constructedCompCount; ++k) gHasCont = gHasCont || component(G, k).contCount > 0;
    if (F.contCompCount > 0) {
        if (G.contCompCount == 0) return false;
        for (std::int32_t k = 0; k < G.constructedCompCount; ++k) {
            const ConstructedEffect& c = component(G, k);
            if (c.effectType != ConstructedType::Collection || c.contCount != 0) return false;
        }
        if (zlstcmpMul(F.contComps, F.contCompCount, G.contComps, G.contCompCount, kItem) != kListsEqual) return false;
    } else if (F.classCompCount != 0 || F.constructedCompCount != 0 || gHasCont) {
        return false;
    }
    spread_evenly(G, row[F.firstColumn], row);
    return true;
}

// One pair: false when G cannot take F's coefficients.
bool fill_pair(const ModelEffect& F, const ModelEffect& G, double* row) {
    if (!constructed(F) && !constructed(G)) {
        if (F.classCompCount == 0 && F.levelCount == 1) {
            spread_evenly(G, row[F.firstColumn], row);
            return true;
        }
        return spread_by_keys(F, G, row);
    }
    if (F.columnLevelWidth == 0) return spread_unkeyed(F, G, row);
    return spread_by_keys(F, G, row);
}

// Whether F's coefficients go to G at all (the skip rules).
bool takes(const ModelSpec& spec, std::int32_t f, std::int32_t g, const std::vector<std::int32_t>& list) {
    const ModelEffect& F = spec.effects[f];
    const ModelEffect& G = spec.effects[g];
    if (class_count(F) == 0 && F.contCompCount == 0 && G.contCompCount > 0) return false;
    for (std::int32_t h : list) {
        if (h == f) continue;
        const ModelEffect& H = spec.effects[h];
        if (zlevefc(&F, &H) == kFirstInSecond && shared_classes(H, G) > class_count(F)) return false;
    }
    return F.firstColumn >= 0 && G.firstColumn >= 0;
}

// The named list: each term's effect, and for a single curve record that
// starts its statement the records of its statement.
std::vector<std::int32_t> named_list(const ContrastRowSpec* rs, const std::vector<std::int32_t>& termEffects) {
    const ModelSpec& spec = *rs->spec;
    std::vector<std::int32_t> list;
    for (std::int32_t e : termEffects) {
        const ModelEffect& F = spec.effects[e];
        std::int32_t count = 1;
        if (single_curve(F)) {
            const std::int32_t given = rs->partCounts != nullptr ? rs->partCounts[e] : 0;
            count = given > 0 ? given : component(F, 0).statementRecordCount;
        }
        for (std::int32_t k = 0; k < count && e + k < spec.effectCount; ++k) list.push_back(e + k);
    }
    return list;
}

}  // namespace

std::int32_t contrast_fill_containing(const ContrastRowSpec* rs, const std::vector<std::int32_t>& termEffects,
                                      std::vector<std::uint8_t>* named, double* row) {
    const ModelSpec& spec = *rs->spec;
    const std::vector<std::int32_t> list = named_list(rs, termEffects);
    std::int32_t notFilled = 0;
    for (std::int32_t f : list) {
        const ModelEffect& F = spec.effects[f];
        for (std::int32_t g = 0; g < spec.effectCount; ++g) {
            if ((*named)[static_cast<std::size_t>(g)] != 0 || zlevefc(&F, &spec.effects[g]) != kFirstInSecond) continue;
            if (!takes(spec, f, g, list)) continue;
            if (!fill_pair(F, spec.effects[g], row)) ++notFilled;
            if (single_curve(F)) (*named)[static_cast<std::size_t>(g)] = 1;
        }
    }
    return notFilled;
}

}  // namespace tavro
