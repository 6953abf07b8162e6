#include "linalg/dense/puddle_pool.h"

#include <algorithm>
#include <vector>

#include "host/status.h"
#include "host/services.h"

namespace tavro {

namespace {

constexpr char32_t kPuddleName[] = U"jqepdl";
constexpr std::uint32_t kPuddleCreateFlags = 0x80000000u;

[[noreturn]] void puddle_fail(const char* text) {
    xebug(text);
    xexit(kExitSetup, 0);
}

// Waits for one event through the calling thread's kernel task (or the
// kernel's default task); false when no task can be found or the wait fails.
bool wait_for(KernelEvent* event) {
    KernelTask* task = Exported_JQHandle->jqCurrentTask();
    if (task == nullptr) task = Exported_JQHandle->jqDefaultTask();
    if (task == nullptr) return false;
    KernelEvent* events[1] = {event};
    std::int32_t which = 0;
    return task->ops->wait(task, 1, events, &which, 0, 0) == 0;
}

// One queued item of run_on_pool: call k of a job.
struct PoolItem {
    ChunkJob job;
    void* data;
    std::int32_t k;
};

void run_pool_item(void*, void* item) {
    const auto* i = static_cast<const PoolItem*>(item);
    i->job(i->data, i->k);
}

// The pool that the batches on this thread keep while keep_workers lasts:
// depth counts the keep_workers calls not yet released, so that a stage
// that keeps its workers around another that does keeps them throughout.
struct KeptPool {
    bool keeping = false;
    std::int32_t depth = 0;
    std::int32_t threads = 0;
    PuddlePool pool;
};
thread_local KeptPool t_kept;

}  // namespace

std::int32_t zpudi(PuddlePool* pp, std::int32_t threads, std::int32_t flags, PuddleCallback callback) {
    const bool fatal = (flags & kPuddleFatal) != 0;
    pp->extension = static_cast<PuddleExtension*>(Exported_JQHandle->jqExtensionLoad(kPuddleName, 6, 0));
    if (pp->extension == nullptr) {
        if (fatal) puddle_fail("jqExtensionLoad failed in zpudi");
        return kPuddleNoExtension;
    }
    pp->pool = pp->extension->ops->createPool(pp->extension, threads, threads, 1, callback, nullptr, nullptr,
                                              kPuddleCreateFlags);
    if (pp->pool == nullptr) {
        if (fatal) puddle_fail("jqpdlCreate failed in zpudi");
        return kPuddleNoPool;
    }
    return 0;
}

void zpudenq(PuddlePool* pp, void* item) {
    if (pp->pool->ops->enqueue(pp->pool, item, 0, 0, 0) != 0) puddle_fail("puddleEnque failed");
}

void zpudwt(PuddlePool* pp) {
    KernelEvent* done = Exported_JQHandle->jqEventCreate();
    if (done == nullptr) puddle_fail("zpudlwt failed");
    if (pp->pool->ops->postWhenEmpty(pp->pool, done) != 0 || !wait_for(done)) {
        pp->pool->ops->reset(pp->pool);  // the pool must not post the event later
        done->ops->destroy(done);
        puddle_fail("zpudlwt failed");
    }
    done->ops->destroy(done);
    pp->pool->ops->reset(pp->pool);
}

void zpudt(PuddlePool* pp) {
    if (pp->pool != nullptr) {
        pp->pool->ops->shutdown(pp->pool, 0, 0, 0);
        pp->pool->ops->destroy(pp->pool);
        pp->pool = nullptr;
    }
    if (pp->extension != nullptr) {
        pp->extension->ops->destroy(pp->extension);
        pp->extension = nullptr;
    }
}

void keep_workers() {
    t_kept.keeping = true;
    ++t_kept.depth;
}

void release_workers() {
    if (t_kept.depth > 1) {
        --t_kept.depth;
        return;
    }
    zpudt(&t_kept.pool);
    t_kept = KeptPool{};
}

PuddlePool* pool_for(std::int32_t threads, std::int32_t jobs, ScopedPool& scoped) {
    if (!t_kept.keeping)
        return zpudi(&scoped.pool, std::min(threads, jobs), 0, &run_pool_item) == 0 ? &scoped.pool : nullptr;
    if (t_kept.pool.pool != nullptr && t_kept.threads == threads) return &t_kept.pool;
    zpudt(&t_kept.pool);
    t_kept.threads = threads;
    if (zpudi(&t_kept.pool, threads, 0, &run_pool_item) == 0) return &t_kept.pool;
    zpudt(&t_kept.pool);
    return nullptr;
}

void run_on_pool(void* self, std::int32_t count, ChunkJob job, void* data) {
    auto* pool = static_cast<PuddlePool*>(self);
    std::vector<PoolItem> items(static_cast<std::size_t>(count));
    try {
        for (std::int32_t k = 0; k < count; ++k) {
            items[static_cast<std::size_t>(k)] = PoolItem{job, data, k};
            zpudenq(pool, &items[static_cast<std::size_t>(k)]);
        }
        zpudwt(pool);
    } catch (...) {
        zpudt(pool);
        throw;
    }
}

bool run_jobs_threaded(std::int32_t count, ChunkJob job, void* data, std::int32_t threads) {
    if (threads < 2 || count < 2) return false;
    ScopedPool scoped;
    PuddlePool* pool = pool_for(threads, count, scoped);
    if (pool == nullptr) return false;
    run_on_pool(pool, count, job, data);
    return true;
}

void run_jobs(std::int32_t count, ChunkJob job, void* data, std::int32_t threads) {
    if (run_jobs_threaded(count, job, data, threads)) return;
    for (std::int32_t k = 0; k < count; ++k) job(data, k);
}

namespace {

// A write every kSmallPageBytes.
constexpr std::size_t kSmallPageBytes = 4096;

struct Untouched {
    char* at;
    std::size_t bytes;
};

void touch_pages(void* data, std::int32_t k) {
    const auto& u = *static_cast<const Untouched*>(data);
    const std::size_t from = static_cast<std::size_t>(k) * kTouchJobBytes, to = std::min(u.bytes, from + kTouchJobBytes);
    for (std::size_t b = from; b < to; b += kSmallPageBytes) u.at[b] = 0;
}

}  // namespace

void touch_on_workers(void* at, std::size_t bytes, std::int32_t threads) {
    if (threads < 2 || bytes < kTouchJobBytes) return;
    Untouched u{static_cast<char*>(at), bytes};
    run_jobs(static_cast<std::int32_t>((bytes + kTouchJobBytes - 1) / kTouchJobBytes), &touch_pages, &u, threads);
}

}  // namespace tavro
