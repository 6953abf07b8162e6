// The effect information record of a model with constructed effects and the
// inverse level maps of its MULTIMEMBER and COLLECTION effects.
#include "design/effect_info.h"

#include <algorithm>
#include <cstring>

#include "host/packed.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// Builds, shares and tears down the side data that containment checks and level lookups of
// constructed effects read. zlevefi makes one record, has zlevMapEftLevInverse fill the inverse
// arrays when asked, and then hangs that same record on the effects that need it. The record
// remembers its pool, so teardown can find the pool again without being told. zleveft works in the
// opposite order: it drops the inverse maps while a record still exists to name the pool, then
// releases the record and clears the shared pointers.
constexpr std::int32_t kZeroFilled = 0x3006;
constexpr std::int32_t kUnfilled = 0x3004;
constexpr std::int32_t kNoLevel = -1;

HostPool* pool_or_default(HostPool* pool) { return pool != nullptr ? pool : host().taskPool; }

// A null block is skipped, so callers can pass pointers that were left unset.
void release(HostPool* pool, void* block) {
    if (block != nullptr) vmfree_handler(pool, block, -1, 4);
}

bool has_constructed(const ModelEffect& e) { return e.constructedCompCount != 0; }

// A new record with its copy of the matrix and a cache of unknown relations;
// null when a block cannot be had (what was taken stays in the pool).
EffectInfo* new_effect_info(const ModelSpec* spec, const double* matrix, std::int32_t order, HostPool* pool) {
    auto* info = pool_new<EffectInfo>(pool, 1, kZeroFilled);
    if (info == nullptr) return nullptr;
    info->pool = pool;
    info->order = order;
    const std::int64_t packed = packed_size(order);
    info->crossProducts = pool_new<double>(pool, packed, kUnfilled);
    if (info->crossProducts == nullptr) return nullptr;
    std::memcpy(info->crossProducts, matrix, static_cast<std::size_t>(packed) * sizeof(double));
    const std::int32_t n = spec->effectCount;
    info->containment = pool_new<std::int32_t*>(pool, n, kZeroFilled);
    if (info->containment == nullptr) return nullptr;
    for (std::int32_t i = 0; i < n; ++i) {
        info->containment[i] = pool_new<std::int32_t>(pool, n, kUnfilled);
        if (info->containment[i] == nullptr) return nullptr;
        // The marker -99 cannot be mistaken for a computed relation, whose codes are 0, -1, 1 and
        // 999.
        std::fill_n(info->containment[i], n, kContainmentUnknown);
    }
    return info;
}

// MULTIMEMBER: row j, entry u = the level k of the j-th variable whose union
// level (levelMaps[j][k]) is u.
bool map_member_inverse(HostPool* pool, const ModelSpec* spec, ConstructedEffect& r) {
    // Widened to 64 bits before the multiplication, so that many variables times many columns
    // cannot overflow. A product of 0 leaves the pointer null and counts as failure.
    const std::int64_t n = static_cast<std::int64_t>(r.classCount) * r.columnCount;
    r.memberInverse = n > 0 ? pool_new<std::int32_t>(pool, n, kUnfilled) : nullptr;
    if (r.memberInverse == nullptr) return false;
    std::fill_n(r.memberInverse, n, kNoLevel);
    for (std::int32_t j = 0; j < r.classCount; ++j) {
        const auto* map = r.levelMaps != nullptr ? static_cast<const std::int32_t*>(r.levelMaps[j]) : nullptr;
        // A variable without a level map keeps its whole row at -1.
        if (map == nullptr) continue;
        std::int32_t* row = r.memberInverse + static_cast<std::int64_t>(j) * r.columnCount;
        const std::int32_t levels = spec->classVars[r.classPositions[j]].levelCount;
        for (std::int32_t k = 0; k < levels; ++k) {
            const std::int32_t u = map[k];
            // With three columns and a map of {2, 0}, level 0 writes row[2] and level 1 writes
            // row[0], giving the row 1, -1, 0. If two levels share a union level, the later one
            // stays. Union levels outside the columns are skipped, which keeps the write inside
            // the row.
            if (u >= 0 && u < r.columnCount) row[u] = k;
        }
    }
    return true;
}

// COLLECTION: the CLASS columns follow the continuous ones, variable j
// taking levelCount - f of them (f = 1 under full rank) from s_j on; row j
// holds 0, 1, ... over its own columns.
bool map_collection_inverse(HostPool* pool, const ModelSpec* spec, ConstructedEffect& r) {
    const std::int32_t w = r.columnCount - r.contCount;
    // A collection of continuous variables alone has nothing to invert; that is success, and no
    // array is made.
    if (w <= 0) return true;
    const std::int64_t n = static_cast<std::int64_t>(r.classCount) * w;
    r.collectionInverse = n > 0 ? pool_new<std::int32_t>(pool, n, kUnfilled) : nullptr;
    if (r.collectionInverse == nullptr) return false;
    std::fill_n(r.collectionInverse, n, kNoLevel);
    const std::int32_t f = (spec->flags & kSpecFullRank) != 0 ? 1 : 0;
    std::int32_t s = 0;
    for (std::int32_t j = 0; j < r.classCount; ++j) {
        std::int32_t* row = r.collectionInverse + static_cast<std::int64_t>(j) * w;
        const std::int32_t columns = spec->classVars[r.classPositions[j]].levelCount - f;
        // For level counts 3 and 2 without full rank, w is 5 and the rows are 0 1 2 -1 -1 and -1
        // -1 -1 0 1. Under full rank w is 3 and they are 0 1 -1 and -1 -1 0. The test against w
        // keeps the writes inside the row.
        for (std::int32_t k = 0; k < columns && s + k < w; ++k) row[s + k] = k;
        // A variable with no levels gives -1 columns under full rank; the floor of 0 keeps it from
        // moving the start of the next variable backwards.
        s += std::max(columns, 0);
    }
    return true;
}

}  // namespace

std::int32_t zlevefi(ModelSpec* spec, const double* matrix, std::int32_t order, std::int32_t withInverse,
                     HostPool* pool) {
    EffectInfo* info = nullptr;
    // The record is made at the first effect that needs one. A model without such effects
    // therefore returns 0 without looking at matrix or order.
    for (std::int32_t i = 0; i < spec->effectCount; ++i) {
        ModelEffect& e = spec->effects[i];
        if (!has_constructed(e) || e.effectInfo != nullptr) continue;
        if (info == nullptr) {
            info = order > 0 && matrix != nullptr ? new_effect_info(spec, matrix, order, pool_or_default(pool)) : nullptr;
            if (info == nullptr) return 1;
            // The maps are filled before the record is attached, so a failure here leaves the
            // effect pointers as they were.
            if (withInverse != 0 && zlevMapEftLevInverse(pool, spec) != 0) return 1;
        }
        e.effectInfo = info;
    }
    return 0;
}

// Stops at the first record that fails; maps already made for earlier records stay attached to
// them.
std::int32_t zlevMapEftLevInverse(HostPool* pool, ModelSpec* spec) {
    HostPool* p = pool_or_default(pool);
    for (std::int32_t i = 0; i < spec->constructedCount; ++i) {
        ConstructedEffect& r = spec->constructedEffects[i];
        if (r.effectType == ConstructedType::Multimember && !map_member_inverse(p, spec, r)) return 1;
        if (r.effectType == ConstructedType::Collection && !map_collection_inverse(p, spec, r)) return 1;
    }
    return 0;
}

void zleveftmap(HostPool* pool, ModelSpec* spec) {
    if (pool == nullptr) {
        for (std::int32_t i = 0; i < spec->effectCount && pool == nullptr; ++i) {
            if (spec->effects[i].effectInfo != nullptr) pool = spec->effects[i].effectInfo->pool;
        }
        if (pool == nullptr) return;
    }
    for (std::int32_t i = 0; i < spec->constructedCount; ++i) {
        ConstructedEffect& r = spec->constructedEffects[i];
        release(pool, r.memberInverse);
        release(pool, r.collectionInverse);
        // Cleared so that a second call releases nothing and lookups that test the pointer report
        // no level.
        r.memberInverse = nullptr;
        r.collectionInverse = nullptr;
    }
}

std::int32_t zleveft(ModelSpec* spec) {
    // Must come first: with a null pool it takes the pool from an effect's record, which the loop
    // below releases.
    zleveftmap(nullptr, spec);
    EffectInfo* info = nullptr;
    for (std::int32_t i = 0; i < spec->effectCount; ++i) {
        ModelEffect& e = spec->effects[i];
        if (e.effectInfo == nullptr) continue;
        if (info == nullptr) {
            info = e.effectInfo;
            HostPool* pool = info->pool;
            // The rows are counted by effectCount, as at creation, so the number of effects must
            // not change in between. They go before the array that holds their addresses.
            for (std::int32_t k = 0; k < spec->effectCount; ++k) release(pool, info->containment[k]);
            release(pool, info->containment);
            release(pool, info->crossProducts);
            release(pool, info);
        }
        // The blocks are released once, at the first effect holding the record; the other effects
        // share that pointer and only have it cleared.
        e.effectInfo = nullptr;
    }
    return spec->effectCount;
}

}  // namespace tavro
