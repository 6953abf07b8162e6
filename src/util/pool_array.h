// Typed, zeroed arrays from a kernel pool (the worker threads' pools), and
// the rounding of byte counts to whole doubles.
#pragma once

#include <cstdint>

#include "host/kernel.h"

namespace tavro {

// count zeroed T from the pool; null when the pool is null, count is below
// 1 or the pool has no room.
template <class T>
T* pool_array(PoolAllocator* pool, std::int64_t count) {
    if (pool == nullptr || count < 1) return nullptr;
    return static_cast<T*>(pool->ops->allocate(pool, static_cast<std::uint64_t>(count) * sizeof(T), kPoolZeroFill));
}

// n rounded up to a multiple of 8.
inline std::int32_t round8(std::int64_t n) { return static_cast<std::int32_t>((n + 7) / 8 * 8); }

}  // namespace tavro
