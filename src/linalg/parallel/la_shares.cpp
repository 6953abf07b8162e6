/*
 * Runs the shares of one parallel call and returns when they have ended. la_run_shares executes a
 * single share directly and otherwise goes through the environment's pool or, without one, through
 * kernel tasks; both paths start the worker shares first and then run the last share on the
 * calling thread. Callers size the call with la_call_threads and fill each area through
 * la_share_area beforehand, because pool workers read the dispatch's areas and not the caller's.
 * The stop word ties the shares together: a share that cannot start raises it, and la_wait_counter
 * gives up on seeing it.
 */
#include "linalg/parallel/la_shares.h"

#include <thread>

#include "host/services.h"
#include "util/atomics.h"

namespace tavro {

namespace {

// A thread without a current kernel task waits through the default task; null means that neither
// exists, and wait_event then reports failure.
KernelTask* waiting_task() {
    KernelTask* task = Exported_JQHandle->jqCurrentTask();
    return task != nullptr ? task : Exported_JQHandle->jqDefaultTask();
}

bool wait_event(KernelEvent* event) {
    KernelTask* task = waiting_task();
    if (task == nullptr) return false;
    KernelEvent* events[1] = {event};
    std::int32_t which = 0;
    return task->ops->wait(task, 1, events, &which, 1, 0) == 0;
}

// The pool's wait for idleness: an event posted once every queued item has
// run; the pool is then readied for the next call.
std::int32_t wait_pool_idle(PuddlePoolObject* pool) {
    KernelEvent* idle = Exported_JQHandle->jqEventCreate();
    if (idle == nullptr) return kLaWaitFailed;
    const bool ok = pool->ops->postWhenEmpty(pool, idle) == 0 && wait_event(idle);
    pool->ops->reset(pool);
    idle->ops->destroy(idle);
    return ok ? kLaOk : kLaWaitFailed;
}

struct TaskShare {
    LaWorkerRoutine routine;
    WorkerContext* area;
};

// The routine's result is dropped here, so a worker share has to report a failure through its area
// or the stop word.
void task_entry(void* argument) {
    auto* share = static_cast<TaskShare*>(argument);
    share->routine(share->area);
}

std::int32_t run_on_pool(LaEnv* env, std::int32_t N, LaWorkerRoutine routine, WorkerContext* own,
                         std::int64_t* stop, std::int32_t* callerResult) {
    LaThreadPool* tp = env->threadPool;
    // Workers draw their area numbers from this local, so the function has to wait for the pool
    // even after a partial start.
    std::int64_t next = 0;
    tp->dispatch->routine = routine;
    tp->dispatch->nextIndex = &next;
    std::int32_t started = 0;
    while (started < N - 1 && tp->pool->ops->enqueue(tp->pool, tp->dispatch, 0, 0, 0) == 0) ++started;
    const bool all = started == N - 1;
    // Raised before the wait: with N = 4 and two shares started, those two may be spinning on
    // blocks of the missing share and would otherwise keep the pool busy for good.
    if (!all) jqAtomicAdd(stop, kLaFailedShare);
    else *callerResult = routine(&own[N - 1]);
    const std::int32_t waited = wait_pool_idle(tp->pool);
    if (!all) return kLaNoMemory;
    return waited;
}

std::int32_t run_on_tasks(LaEnv* env, std::int32_t N, LaWorkerRoutine routine, WorkerContext* own,
                          std::int64_t* stop, std::int32_t* callerResult) {
    LaAllocator* a = env->allocator;
    auto* events = la_alloc<KernelEvent*>(a, N);
    auto* shares = la_alloc<TaskShare>(a, N);
    if (events == nullptr || shares == nullptr) {
        la_free(a, events);
        la_free(a, shares);
        return kLaNoMemory;
    }
    std::int32_t made = 0;
    while (made < N - 1 && (events[made] = Exported_JQHandle->jqEventCreate()) != nullptr) ++made;
    std::int32_t started = 0;
    // One missing event means that no task is started at all; started stays 0 and the call answers
    // kLaNoMemory.
    if (made == N - 1) {
        for (; started < N - 1; ++started) {
            shares[started] = TaskShare{routine, &own[started]};
            if (Exported_JQHandle->jqTaskCreate(&task_entry, &shares[started], events[started]) == nullptr) break;
        }
    }
    const bool all = started == N - 1;
    if (!all) jqAtomicAdd(stop, kLaFailedShare);
    else *callerResult = routine(&own[N - 1]);
    std::int32_t status = all ? kLaOk : kLaNoMemory;
    // The first failed wait sets the status, but the remaining events are still waited for, since
    // the tasks use shares and areas that are released afterwards.
    for (std::int32_t t = 0; t < started; ++t) {
        if (!wait_event(events[t]) && status == kLaOk) status = kLaWaitFailed;
    }
    // Counts made, not started: events whose task was never created have to be destroyed too.
    for (std::int32_t t = 0; t < made; ++t) events[t]->ops->destroy(events[t]);
    la_free(a, events);
    la_free(a, shares);
    return status;
}

}  // namespace

std::int32_t la_call_threads(const LaEnv* env) {
    // A count of 0 gives 1 thread; a count of 8 with a pool of 4 gives 4.
    const std::int32_t T = env->threadCount < 1 ? 1 : env->threadCount;
    if (env->threadPool != nullptr && env->threadPool->threadCount < T) return env->threadPool->threadCount;
    return T;
}

WorkerContext* la_share_area(const LaEnv* env, WorkerContext* own, std::int32_t t, std::int32_t N) {
    if (env->threadPool != nullptr && t < N - 1) return &env->threadPool->dispatch->contexts[t];
    return &own[t];
}

std::int32_t la_run_shares(LaEnv* env, std::int32_t N, LaWorkerRoutine routine, WorkerContext* own,
                           std::int64_t* stop, std::int32_t* callerResult) {
    *callerResult = 0;
    if (N <= 1) {
        *callerResult = routine(&own[0]);
        return kLaOk;
    }
    if (env->threadPool != nullptr) return run_on_pool(env, N, routine, own, stop, callerResult);
    return run_on_tasks(env, N, routine, own, stop, callerResult);
}

bool la_wait_counter(const std::int64_t* flag, std::int64_t target, const std::int64_t* stop) {
    for (std::uint32_t i = 0;; ++i) {
        // The counter is tested before the stop word, so a target already reached answers true
        // even in a stopped call.
        if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) >= target) return true;
        if (la_stopped(stop)) return false;
        // Every 1024th round gives up the processor, so that a share waiting to be scheduled can
        // advance the counter.
        if ((i & 1023) == 1023) std::this_thread::yield();
        else __builtin_ia32_pause();
    }
}

}  // namespace tavro
