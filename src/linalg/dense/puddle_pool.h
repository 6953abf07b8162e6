// Wrappers of the kernel's worker-pool extension "jqepdl": a pool of workers
// that run one callback for every queued item, and a wait for the batch.
#pragma once

#include <cstdint>

#include "host/kernel.h"

namespace tavro {

// The extension object and the pool made from it; either may be null when
// its creation failed.
struct PuddlePool {
    PuddleExtension* extension = nullptr;
    PuddlePoolObject* pool = nullptr;
};

// zpudi results.
inline constexpr std::int32_t kPuddleNoExtension = 1;
inline constexpr std::int32_t kPuddleNoPool = 2;
// zpudi flag: a failure ends the step (exit 1012) instead of being returned.
inline constexpr std::int32_t kPuddleFatal = 1;

// Loads the extension and makes a pool of `threads` workers running
// callback(value, item) for every queued item. 0 on success, 1 when the
// extension cannot be loaded, 2 when the pool cannot be made.
std::int32_t zpudi(PuddlePool* pp, std::int32_t threads, std::int32_t flags, PuddleCallback callback);
// Queues one item.
void zpudenq(PuddlePool* pp, void* item);
// Returns when every queued item has run, then readies the pool for the next
// batch.
void zpudwt(PuddlePool* pp);
// Shuts the pool down and destroys it and the extension object.
void zpudt(PuddlePool* pp);

// A job of run_slices: slice k of the work that data describes.
using SliceFn = void (*)(void* data, std::int64_t slice);

// Runs job(data, k) for k = 0 .. slices - 1 on a pool of at most `threads`
// workers, in no set order, and returns when all have run; false, nothing
// run, when no pool can be had.
bool run_slices(std::int64_t slices, std::int32_t threads, SliceFn job, void* data);

}  // namespace tavro
