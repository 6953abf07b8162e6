// The environment of the parallel linear-algebra library: its allocator, its
// numbered parameters, and the worker pool on which the parallel routines run
// their shares (over the kernel's worker-pool extension "jqepdl").
#pragma once

#include <cstdint>

#include "host/kernel.h"

namespace tavro {

// ---- return codes of the library

inline constexpr std::int32_t kLaOk = 0;
inline constexpr std::int32_t kLaNoMemory = 1;      // memory or a kernel object not available
inline constexpr std::int32_t kLaWaitFailed = 2;    // waiting for the workers failed
inline constexpr std::int32_t kLaPivotFailed = 5;
inline constexpr std::int32_t kLaTooLarge = 8;      // a diagonal element or log sum too large
inline constexpr std::int32_t kLaBadArgument = 9;
inline constexpr std::int32_t kLaInterrupted = 13;
inline constexpr std::int32_t kLaNotSupported = 15;

// The allocator the library takes every block from: three operations after
// three slots it does not use. allocate and reallocate answer null when
// memory is exhausted; the library always passes flags 0.
struct LaAllocator;

struct LaAllocatorOps {
    void* reserved[3];
    void* (*allocate)(LaAllocator* allocator, std::uint64_t size, std::uint32_t flags);
    void (*free)(LaAllocator* allocator, void* block);
    void* (*reallocate)(LaAllocator* allocator, void* block, std::uint64_t size, std::uint32_t flags);
};

struct LaAllocator {
    const LaAllocatorOps* ops;
};

// An allocator over the C heap, for callers that have no kernel pool.
LaAllocator* la_heap_allocator();

// A block of count T from the allocator, or null.
template <class T>
T* la_alloc(LaAllocator* a, std::int64_t count) {
    if (count < 1) count = 1;
    return static_cast<T*>(a->ops->allocate(a, static_cast<std::uint64_t>(count) * sizeof(T), 0));
}
inline void la_free(LaAllocator* a, void* block) {
    if (block != nullptr) a->ops->free(a, block);
}

// The per-thread area of a parallel call: 24 eight-byte words, laid out by
// the routine that runs.
struct WorkerContext {
    std::uint64_t words[24];
};

using LaWorkerRoutine = std::int32_t (*)(WorkerContext* context);

// The record every pool worker receives.
struct LaDispatch {
    LaWorkerRoutine routine = nullptr;
    WorkerContext* contexts = nullptr;  // threadCount areas
    std::int64_t* nextIndex = nullptr;  // workers take their area number from it
};

struct LaThreadPool {
    PuddlePoolObject* pool = nullptr;
    std::int32_t threadCount = 0;
    LaDispatch* dispatch = nullptr;
    PuddleExtension* extension = nullptr;
};

// Parameter numbers the library reads.
inline constexpr std::int32_t kLaParamThreads = 0;
inline constexpr std::int32_t kLaParamStopOnZeroPivot = 8;
inline constexpr std::int32_t kLaParamPivotTolerance = 13;
inline constexpr std::int32_t kLaParamStaticSchedule = 23;
inline constexpr std::int32_t kLaParamCharacter = 25;
inline constexpr std::int32_t kLaParamUseDevice = 29;
inline constexpr std::int32_t kLaParamCount = 30;

// The default pivot threshold: one unit in the last place above 2^-26.5.
inline constexpr double kLaDefaultPivotTolerance = 1.053671212772351e-8;

// Fields in the order of the parameter table; `p<number>` are parameters
// that no routine reads (kept for their getters and setters).
struct LaEnv {
    LaAllocator* allocator = nullptr;
    void* journal = nullptr;
    std::int32_t p1 = 1;
    std::int32_t p7 = -1;
    std::int32_t threadCount = 1;
    std::int32_t p2 = 0;
    std::int32_t p6 = 1;
    std::int32_t p3 = 0;
    std::int32_t p4 = 0;
    std::int32_t p5 = 0;
    std::int32_t stopOnZeroPivot = 0;
    std::int32_t p9 = 0;
    std::int32_t p11 = 0;
    std::int32_t p10 = 0;
    std::int32_t p15 = 1;
    double p12 = 0.0;
    double pivotTolerance = kLaDefaultPivotTolerance;
    std::int32_t p14 = 0;
    std::int32_t p16 = 64;
    std::int32_t p17 = 4;
    std::int32_t p18 = 16;
    std::int32_t p19 = 0;
    double p20 = 1e-16;
    double p21 = 0.0;
    double p22 = 0.0;
    std::int32_t staticSchedule = 1;
    std::int32_t p24 = -1;
    char p25 = 'S';
    std::int32_t p26 = 1;
    std::int32_t p27 = 464;
    std::int32_t p28 = 64;
    LaThreadPool* threadPool = nullptr;
    void* device = nullptr;  // no offload device is ever installed
    std::int32_t useDevice = 0;
    const void* deviceOps = nullptr;
};

LaEnv* LA_CreateLAEnv(LaAllocator* allocator, void* journal, std::int32_t* status);
std::int32_t LA_ResetLAEnvParams(LaEnv* env, LaAllocator* allocator, void* journal);
void LA_FreeLAEnv(LaEnv** env);
std::int32_t LA_SetIntParam(LaEnv* env, std::int32_t number, std::int32_t value);
std::int32_t LA_GetIntParam(const LaEnv* env, std::int32_t number, std::int32_t* value);
std::int32_t LA_SetDblParam(LaEnv* env, std::int32_t number, double value);
std::int32_t LA_GetDblParam(const LaEnv* env, std::int32_t number, double* value);
std::int32_t LA_SetCharParam(LaEnv* env, std::int32_t number, char value);
std::int32_t LA_GetCharParam(const LaEnv* env, std::int32_t number, char* value);
std::int32_t LA_SetupLAThreadPool(LaEnv* env);
void LA_DestroyLAThreadPool(LaEnv* env);
std::int32_t LA_MallocHost();
std::int32_t LA_FreeHost();
std::int32_t LA_MallocDevice();
std::int32_t LA_FreeDevice();
// The pool's worker entry: runs the dispatch's routine on the next area.
void CallbackLATPool(void* poolArgument, void* dispatch);

}  // namespace tavro
