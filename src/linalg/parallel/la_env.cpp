/*
 * Manages the environment record of the library: its allocator, its numbered parameters and its
 * optional thread pool. A caller creates the record, sets parameters, and then sets up the pool,
 * which takes its size from the thread count stored at that moment. The setters check number and
 * value through shared helpers, and the integer getter and setter find their field through
 * int_field. Freeing the record destroys the pool first, and pool callbacks find their work
 * through the dispatch record they are handed.
 */
#include "linalg/parallel/la_env.h"

#include <cstdlib>

#include "host/services.h"
#include "util/atomics.h"

namespace tavro {

namespace {

constexpr char kCoreCountName[] = "host.cpucorecount";
constexpr char32_t kPoolExtensionName[] = U"jqepdl";
constexpr std::uint32_t kPoolCreateFlags = 0x80000000u;

// Blocks come zero-filled from calloc; the allocator and the last argument are ignored.
void* heap_allocate(LaAllocator*, std::uint64_t size, std::uint32_t) { return std::calloc(1, size); }
void heap_free(LaAllocator*, void* block) { std::free(block); }
// Bytes added by growth are not zeroed, unlike a fresh block. On failure realloc returns null and
// the old block stays valid and owned by the caller.
void* heap_reallocate(LaAllocator*, void* block, std::uint64_t size, std::uint32_t) {
    return std::realloc(block, size);
}

// The first three slots are null, so nothing may call through them.
const LaAllocatorOps kHeapOps = {{nullptr, nullptr, nullptr}, &heap_allocate, &heap_free, &heap_reallocate};
LaAllocator g_heap{&kHeapOps};

// The host's core count: 1 unless the kernel's name/value store gives a
// readable value of at least 1.
std::int32_t host_core_count() {
    constexpr auto length = static_cast<std::int32_t>(sizeof kCoreCountName - 1);
    if (Exported_JQHandle == nullptr || Exported_JQHandle->jqNameExists(kCoreCountName, length) == 0) return 1;
    std::int64_t count = 0;
    // Must match the size of count, which the store fills through a plain pointer.
    std::int64_t size = 8;
    if (Exported_JQHandle->jqNameValueGet(kCoreCountName, length, kNameValueInt64, &count, &size) != 0) return 1;
    // The cap of 2^20 = 1048576 keeps the narrowing to 32 bits exact.
    return count < 1 ? 1 : count > 1 << 20 ? 1 << 20 : static_cast<std::int32_t>(count);
}

// The integer field of a parameter number, or null for the numbers held as
// doubles or characters.
std::int32_t* int_field(LaEnv* env, std::int32_t number) {
    switch (number) {
    case 0: return &env->threadCount;
    case 1: return &env->p1;
    case 2: return &env->p2;
    case 3: return &env->p3;
    case 4: return &env->p4;
    case 5: return &env->p5;
    case 6: return &env->p6;
    case 7: return &env->p7;
    case 8: return &env->stopOnZeroPivot;
    case 9: return &env->p9;
    case 10: return &env->p10;
    case 11: return &env->p11;
    case 14: return &env->p14;
    case 15: return &env->p15;
    case 16: return &env->p16;
    case 17: return &env->p17;
    case 18: return &env->p18;
    case 19: return &env->p19;
    case 23: return &env->staticSchedule;
    case 24: return &env->p24;
    case 26: return &env->p26;
    case 27: return &env->p27;
    case 28: return &env->p28;
    case 29: return &env->useDevice;
    default: return nullptr;
    }
}

// Whether LA_SetIntParam accepts the value for the number (numbers that
// cannot be changed answer true and are filtered by the caller).
bool int_value_accepted(std::int32_t number, std::int32_t value) {
    switch (number) {
    case 0: case 5: case 16: return value >= 0;
    case 1: return value >= 0 && value <= 7;
    case 2: case 3: case 4: case 8: case 9: case 14: case 15: case 23: case 29: return value == 0 || value == 1;
    case 6: case 17: case 18: case 26: return value >= 1;
    case 7: return value >= -1 && value <= 4;
    case 19: return value >= 0 && value <= 2;
    case 24: return value != 0;
    default: return true;
    }
}

// Numbers that LA_SetIntParam accepts but leaves unchanged. Numbers for which int_field has no
// field must be listed here, because the setter writes through that pointer without a test. Being
// listed does not bind the other setters: LA_SetDblParam still changes 13 and 20.
bool fixed_number(std::int32_t number) {
    switch (number) {
    case 10: case 11: case 12: case 13: case 20: case 21: case 22: case 25: case 27: case 28: return true;
    default: return false;
    }
}

// Releases what pool set-up obtained; the record may be partly filled.
void release_pool(LaEnv* env, LaThreadPool* tp, LaDispatch* dispatch, WorkerContext* areas) {
    LaAllocator* a = env->allocator;
    // The pool goes before the extension that created it, and both before the records they were
    // given.
    if (tp != nullptr && tp->pool != nullptr) tp->pool->ops->destroy(tp->pool);
    if (tp != nullptr && tp->extension != nullptr) tp->extension->ops->destroy(tp->extension);
    la_free(a, areas);
    la_free(a, dispatch);
    la_free(a, tp);
}

}  // namespace

LaAllocator* la_heap_allocator() { return &g_heap; }

LaEnv* LA_CreateLAEnv(LaAllocator* allocator, void* journal, std::int32_t* status) {
    if (allocator == nullptr) {
        *status = kLaBadArgument;
        return nullptr;
    }
    // The record comes from the same allocator it then stores, which is what lets LA_FreeLAEnv
    // release it later.
    auto* env = la_alloc<LaEnv>(allocator, 1);
    if (env == nullptr) {
        *status = kLaNoMemory;
        return nullptr;
    }
    *env = LaEnv{};
    env->allocator = allocator;
    env->journal = journal;
    *status = kLaOk;
    return env;
}

std::int32_t LA_ResetLAEnvParams(LaEnv* env, LaAllocator* allocator, void* journal) {
    if (env == nullptr || allocator == nullptr) return kLaBadArgument;
    // These three are carried over the reset; without that the running pool could no longer be
    // reached or destroyed. The pool keeps the size it was made with.
    LaThreadPool* pool = env->threadPool;
    void* device = env->device;
    const void* ops = env->deviceOps;
    *env = LaEnv{};
    // Later frees go through this allocator, so it must be able to release the blocks that the
    // previous one handed out for the record and the pool.
    env->allocator = allocator;
    env->journal = journal;
    env->threadPool = pool;
    env->device = device;
    env->deviceOps = ops;
    return kLaOk;
}

void LA_FreeLAEnv(LaEnv** env) {
    if (env == nullptr || *env == nullptr) return;
    // Must come before the record is freed, since it reads both the pool and the allocator from
    // it.
    LA_DestroyLAThreadPool(*env);
    LaAllocator* a = (*env)->allocator;
    la_free(a, *env);
    *env = nullptr;
}

std::int32_t LA_SetIntParam(LaEnv* env, std::int32_t number, std::int32_t value) {
    if (env == nullptr || number < 0 || number >= kLaParamCount) return kLaBadArgument;
    // Ahead of the value test, so a fixed number answers kLaOk whatever the value.
    if (fixed_number(number)) return kLaOk;
    if (!int_value_accepted(number, value)) return kLaBadArgument;
    if (number == kLaParamThreads) {
        const std::int32_t cores = host_core_count();
        // 0 asks for one thread, and the host's core count is the upper limit: on 8 cores 0
        // becomes 1, 4 stays 4 and 16 becomes 8. A host without a readable count gives 1.
        const std::int32_t wanted = value == 0 ? 1 : value;
        env->threadCount = wanted < cores ? wanted : cores;
        return kLaOk;
    }
    // Asking for the device without having one also switches the flag off, so the record never
    // keeps a request it has just refused.
    if (number == kLaParamUseDevice && value == 1 && env->device == nullptr) {
        env->useDevice = 0;
        return kLaNotSupported;
    }
    *int_field(env, number) = value;
    return kLaOk;
}

std::int32_t LA_GetIntParam(const LaEnv* env, std::int32_t number, std::int32_t* value) {
    if (env == nullptr || number < 0 || number >= kLaParamCount) return kLaBadArgument;
    // The cast lets getter and setter share one table; the field is read, not written. A number
    // held as a double or character reads as 0 with kLaOk.
    const std::int32_t* field = int_field(const_cast<LaEnv*>(env), number);
    *value = field != nullptr ? *field : 0;
    return kLaOk;
}

std::int32_t LA_SetDblParam(LaEnv* env, std::int32_t number, double value) {
    if (env == nullptr || number < 0 || number >= kLaParamCount) return kLaBadArgument;
    if (number != kLaParamPivotTolerance && number != 20) return kLaOk;
    // Written as a negation so that NaN is refused along with negative values.
    if (!(value >= 0.0)) return kLaBadArgument;
    (number == 20 ? env->p20 : env->pivotTolerance) = value;
    return kLaOk;
}

std::int32_t LA_GetDblParam(const LaEnv* env, std::int32_t number, double* value) {
    if (env == nullptr || number < 0 || number >= kLaParamCount) return kLaBadArgument;
    switch (number) {
    case 12: *value = env->p12; break;
    case 13: *value = env->pivotTolerance; break;
    case 20: *value = env->p20; break;
    case 21: *value = env->p21; break;
    case 22: *value = env->p22; break;
    default: *value = 0.0;
    }
    return kLaOk;
}

std::int32_t LA_SetCharParam(LaEnv* env, std::int32_t number, char value) {
    if (env == nullptr || number < 0 || number >= kLaParamCount) return kLaBadArgument;
    if (number != kLaParamCharacter) return kLaOk;
    // Case matters: 's' and 'l' are refused, and the old character stays.
    if (value != 'S' && value != 'L') return kLaBadArgument;
    env->p25 = value;
    return kLaOk;
}

std::int32_t LA_GetCharParam(const LaEnv* env, std::int32_t number, char* value) {
    if (env == nullptr || number < 0 || number >= kLaParamCount) return kLaBadArgument;
    *value = number == kLaParamCharacter ? env->p25 : '\0';
    return kLaOk;
}

// Pool set-up: T = 1 makes nothing; otherwise a pool of T - 1 workers, the
// dispatch record and T worker areas, all released again on any failure.
std::int32_t LA_SetupLAThreadPool(LaEnv* env) {
    const std::int32_t T = env->threadCount;
    // Leaves env->threadPool as it is. When T is larger the pointer is replaced, so an earlier
    // pool must be destroyed before this is called again.
    if (T <= 1) return kLaOk;
    LaAllocator* a = env->allocator;
    auto* ext = static_cast<PuddleExtension*>(Exported_JQHandle->jqExtensionLoad(kPoolExtensionName, 6, 0));
    auto* dispatch = la_alloc<LaDispatch>(a, 1);
    auto* areas = la_alloc<WorkerContext>(a, T);
    auto* tp = la_alloc<LaThreadPool>(a, 1);
    // The requests are made first and tested together, so any mix of them may have failed here.
    if (ext == nullptr || dispatch == nullptr || areas == nullptr || tp == nullptr) {
        // The extension is destroyed directly because tp does not hold it yet. Clearing tp next
        // makes release_pool see null pointers there and not destroy it a second time.
        if (ext != nullptr) ext->ops->destroy(ext);
        if (tp != nullptr) *tp = LaThreadPool{};
        release_pool(env, tp, dispatch, areas);
        env->threadPool = nullptr;
        return kLaNoMemory;
    }
    *dispatch = LaDispatch{};
    dispatch->contexts = areas;
    *tp = LaThreadPool{nullptr, T, dispatch, ext};
    tp->pool = ext->ops->createPool(ext, T - 1, T - 1, 1, &CallbackLATPool, tp, nullptr, kPoolCreateFlags);
    // By now tp holds the extension, so release_pool takes care of it as well.
    if (tp->pool == nullptr) {
        release_pool(env, tp, dispatch, areas);
        env->threadPool = nullptr;
        return kLaNoMemory;
    }
    env->threadPool = tp;
    return kLaOk;
}

void LA_DestroyLAThreadPool(LaEnv* env) {
    LaThreadPool* tp = env->threadPool;
    if (tp == nullptr) return;
    // Shutdown comes first because callbacks use the dispatch record and the worker areas, which
    // are freed next. The pool pointer needs no test: set-up stores a record in env once its pool
    // exists.
    tp->pool->ops->shutdown(tp->pool, 0, 0, 0);
    release_pool(env, tp, tp->dispatch, tp->dispatch->contexts);
    env->threadPool = nullptr;
}

std::int32_t LA_MallocHost() { return kLaNotSupported; }
std::int32_t LA_FreeHost() { return kLaNotSupported; }
std::int32_t LA_MallocDevice() { return kLaNotSupported; }
std::int32_t LA_FreeDevice() { return kLaNotSupported; }

void CallbackLATPool(void*, void* item) {
    auto* dispatch = static_cast<LaDispatch*>(item);
    // The atomic step gives each callback an area of its own; an answer of 1 maps to area 0. The
    // index is not checked, so whoever queues items must set routine and reset nextIndex
    // beforehand, and queue no more items than there are areas.
    const std::int64_t index = jqAtomicAdd(dispatch->nextIndex, 1) - 1;
    dispatch->routine(&dispatch->contexts[index]);
}

}  // namespace tavro
