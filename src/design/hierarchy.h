// The hierarchy of the model effects for model selection: per effect, the
// effects it contains (which must be in the model before it may enter) and
// the effects that contain it (which must leave before it may go).
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

// How containment is judged: not at all, on every variable of the effects,
// or on their CLASS variables only.
enum class HierarchyRule : std::int32_t { None = 0, AllVariables = 1, ClassVariables = 2 };

// The selection code of forward selection: with HierarchyRule::None the
// lists are still made, under the all-variables rule.
inline constexpr std::int32_t kHierarchyForward = 3;

// The result of zlevhier when it cannot work (no pool, no effects, no memory).
inline constexpr std::int32_t kHierarchyFailed = -2;

// An object that hands out the result lists when no pool is used.
struct ListAllocator {
    void* (*allocate)(ListAllocator* self, std::int64_t size, std::int32_t zero);
};

// The caller's request. The caller provides the four arrays of effectCount
// entries with the counts cleared; zlevhier allocates the lists it fills,
// from pool (zero-filled) when usePool is set, else from allocator.
struct HierarchyRequest {
    LevelBlock* levelBlock;  // its modelSpec is used
    HostPool* pool;
    ListAllocator* allocator;
    std::int32_t usePool;
    HierarchyRule rule;
    std::int32_t selection;  // kHierarchyForward or 0
    std::int32_t* containerCounts;   // per effect j: effects that contain j
    std::int32_t* containedCounts;   // per effect i: effects that i contains
    std::int32_t** containerLists;   // their indices, ascending
    std::int32_t** containedLists;
};

// One model effect as the comparison rules see it: its CLASS list, its
// continuous list and its constructed components. A negative count marks a
// list rebuilt from the effect's polynomial components; its length is the
// absolute value.
struct HierarchyEntry {
    std::int32_t classCount;
    std::int32_t contCount;
    std::int32_t componentCount;
    const std::int32_t* classList;
    const std::int32_t* contList;
    const std::int32_t* components;
};

// Fills the request's counts and lists; the intercept (effect 0 of a model
// that has one) takes no part. 0, or kHierarchyFailed.
std::int32_t zlevhier(HierarchyRequest* request);

// The relation of entries i and j (1: j is contained in i; -1: i in j; 0
// the same; 999 neither) on all variables, or with CLASS variables needed.
std::int32_t levefc_all(std::int32_t i, std::int32_t j, const HierarchyEntry* entries);
std::int32_t levefc_class(std::int32_t i, std::int32_t j, const HierarchyEntry* entries);

// The entry of one model effect: its own lists, or for an effect with
// constructed components the lists rebuilt with the variables of separate
// polynomial terms counted as continuous components (blocks from pool).
// False when a block cannot be had.
bool hierarchy_entry(const ModelSpec* spec, const ModelEffect& effect, HostPool* pool, HierarchyEntry* entry);

}  // namespace tavro
