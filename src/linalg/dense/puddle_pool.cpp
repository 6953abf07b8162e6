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

// One queued item of run_slices.
struct SliceItem {
    SliceFn job;
    void* data;
    std::int64_t slice;
};

void run_slice_item(void*, void* item) {
    const auto* s = static_cast<const SliceItem*>(item);
    s->job(s->data, s->slice);
}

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

bool run_slices(std::int64_t slices, std::int32_t threads, SliceFn job, void* data) {
    if (slices < 1) return true;
    PuddlePool pool;
    if (zpudi(&pool, static_cast<std::int32_t>(std::clamp<std::int64_t>(slices, 1, std::max(threads, 1))), 0, &run_slice_item) != 0) {
        zpudt(&pool);
        return false;
    }
    std::vector<SliceItem> items(static_cast<std::size_t>(slices));
    for (std::int64_t k = 0; k < slices; ++k) {
        items[static_cast<std::size_t>(k)] = SliceItem{job, data, k};
        zpudenq(&pool, &items[static_cast<std::size_t>(k)]);
    }
    zpudwt(&pool);
    zpudt(&pool);
    return true;
}

}  // namespace tavro
