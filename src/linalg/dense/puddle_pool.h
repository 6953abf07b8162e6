// Wrappers of the kernel's worker-pool extension "jqepdl": a pool of workers
// that run one callback for every queued item, and a wait for the batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// A job of a batch: call k of the work that data describes.
using ChunkJob = void (*)(void* data, std::int32_t k);

// A pool shut down however its user's scope ends.
struct ScopedPool {
    PuddlePool pool;
    ~ScopedPool() { zpudt(&pool); }
};

// From keep_workers to release_workers the batches run on the calling thread
// (run_jobs_threaded, and the passes that take their pool from pool_for)
// reuse one pool of the kernel's workers, made at its first use (a fit's
// evaluations follow one another closely, and making a pool costs as much as
// a small pass); the release that matches the first keep shuts it down (an
// inner pair leaves the outer one's pool kept).
void keep_workers();
void release_workers();

// keep_workers for as long as it lives: a stage's batches share one pool.
struct KeptWorkers {
    KeptWorkers() { keep_workers(); }
    ~KeptWorkers() { release_workers(); }
    KeptWorkers(const KeptWorkers&) = delete;
    KeptWorkers& operator=(const KeptWorkers&) = delete;
};

// A pool for a batch of `jobs` jobs on up to `threads` workers: the kept one
// of `threads` workers while keeping (made at its first use, or again for
// another worker count), else scoped's, made now with no more workers than
// jobs. Null when none can be had.
PuddlePool* pool_for(std::int32_t threads, std::int32_t jobs, ScopedPool& scoped);

// Calls job(data, k) for k = 0 .. count - 1 on the workers of the pool self
// (a PuddlePool from pool_for), in no set order, and returns when all have
// run. A failed hand-over ends the step; the workers are stopped first (they
// run out the queued items), so that none outlives the items.
void run_on_pool(void* self, std::int32_t count, ChunkJob job, void* data);

// Calls job(data, k) for k = 0 .. count - 1 on a pool of min(threads, count)
// of the kernel's workers (threads of them while kept). False, with nothing
// done, when threads or count is below 2 or no pool can be had (the caller
// then runs the jobs itself).
bool run_jobs_threaded(std::int32_t count, ChunkJob job, void* data, std::int32_t threads);

// Calls job(data, k) for k = 0 .. count - 1: on the workers as
// run_jobs_threaded does, else in order on the calling thread. Jobs that
// write only their own results give the same numbers either way.
void run_jobs(std::int32_t count, ChunkJob job, void* data, std::int32_t threads);

// The bytes of memory that touch_on_workers gives each job (four huge
// pages): less memory than that is left alone.
inline constexpr std::size_t kTouchJobBytes = std::size_t{8} << 20;

// Writes a byte into every 4 KiB page of [at, at + bytes), new memory about
// to be filled, on the workers, a job of kTouchJobBytes each, when
// threads >= 2 and bytes >= kTouchJobBytes; nothing otherwise. A fresh page is cleared by the thread that first writes it:
// filled by one thread, 100 MB of new memory costs it far more time (the
// faults and their clearing) than the filling itself.
void touch_on_workers(void* at, std::size_t bytes, std::int32_t threads);

// The room that v has reserved past its items touched so (raw storage, which
// its later items are then written over).
template <class T, class Allocator>
void touch_room_on_workers(std::vector<T, Allocator>& v, std::int32_t threads) {
    touch_on_workers(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T), threads);
}

}  // namespace tavro
