// Copies of a model record.
#include "data/model_copy.h"

#include <cstring>

#include "util/host_helpers.h"

namespace tavro {

namespace {

// Copies a model record in two layers: tvgcpm assigns the whole struct, which leaves its pointers
// shared with the source, then replaces selected arrays with pool copies and repairs the
// references inside the effects. The byte copy here suits only element types that can be copied
// that way.
template <class T>
T* copy_array(HostPool* pool, const T* source, std::int32_t count) {
    if (count <= 0 || source == nullptr) return const_cast<T*>(source);
    T* copy = pool_new<T>(pool, count);
    std::memcpy(static_cast<void*>(copy), source, static_cast<std::size_t>(count) * sizeof(T));
    return copy;
}

}  // namespace

void tvgcpm(HostPool* pool, const ModelSpec* source, ModelSpec* target) {
    *target = *source;
    target->constructedEffects = copy_array(pool, source->constructedEffects, source->constructedCount);
    target->classVars = copy_array(pool, source->classVars, source->classVarCount);
    if (source->variableCount > 0 && source->variables != nullptr) {
        target->variables = pool_new<ClassVarRecord>(pool, source->variableCount);
        for (std::int32_t i = 0; i < source->variableCount; ++i) target->variables[i].variable = source->variables[i].variable;
    }
    if (source->effectCount > 0 && source->effects != nullptr) {
        target->effects = copy_array(pool, source->effects, source->effectCount);
        for (std::int32_t i = 0; i < target->effectCount; ++i) {
            ModelEffect& e = target->effects[i];
            // The byte copy still refers to the source model, so the back reference is moved to
            // the target.
            e.spec = target;
            // Effects without constructed components keep the pointer as copied.
            if (e.constructedCompCount > 0) e.constructedHeader = &target->constructedCount;
        }
    }
}

}  // namespace tavro
