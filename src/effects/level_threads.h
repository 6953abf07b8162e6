// Threaded CLASS level collection: the calling thread reads the observations
// into row buffers, one per worker; each worker formats and counts the stored
// values of its buffer in trees of its own; the workers' levels are merged
// into the level sets at the end. Kernel events are the only synchronisation.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "common/proc_context.h"
#include "effects/level_work.h"
#include "effects/worker_formats.h"
#include "host/kernel.h"

namespace tavro {

struct LevelThreads;

// One worker's rows: the observation number, the FREQ value when the model
// has one, then per CLASS variable its stored value in a slot of
// offsets/widths (a multiple of 8 bytes).
struct RowBuffer {
    std::int64_t rows;
    std::int64_t capacity;
    std::int64_t handovers;
    std::int32_t worker;
    std::int32_t rowSize;
    const std::int32_t* levelNodeSizes;
    const std::int32_t* rawNodeSizes;
    const std::int32_t* offsets;
    const std::int32_t* widths;
    char* data;
    char* next;
    std::uint8_t* flags;  // per row and CLASS variable, with a filter only
    ModelSpec* model;
    LevelWork* work;
};

// One formatted level of one worker; the text (maxLevelNameWidth bytes) and
// the character stored value follow the record.
struct WorkerLevelNode {
    KernelTreeLinks links;
    std::int64_t frequency;
    std::int64_t firstObservation;
    double numericRaw;
    std::int32_t rawLength;
    char* characterRaw;
    char* key;
};

// One distinct stored value of one worker: the value (the key: a double, or
// the text blank-padded to longestStored that follows), the level found for
// it by the level lists, and its formatted text (the formatted width).
struct RawValueNode {
    KernelTreeLinks links;
    double value;
    std::int32_t levelIndex;
    char* text;
    char* formattedCache;
};

struct LevelWorker {
    RowBuffer* buffer;
    FormatEntry* format;
    char** levelBlocks;  // per CLASS variable, the current block of nodes
    char** rawBlocks;
    KernelEvent* workEvent;
    KernelEvent* errorEvent;
    KernelEvent* endEvent;
    KernelEvent* stopEvent;
    KernelTask* task;
    KernelTree** levelTrees;
    KernelTree** rawTrees;
    PoolAllocator** levelPools;
    PoolAllocator** rawPools;
    sigjmp_buf* restart;
    std::int32_t mathError;  // the kernel's fault code plus 1; 0 when none
    void* handler;
    std::int32_t* levelBlockCapacity;
    std::int32_t* levelBlockUsed;
    std::int32_t* rawBlockCapacity;
    std::int32_t* rawBlockUsed;
    char* characterScratch;

    // The effect-level pass of the design set-up: per effect with CLASS
    // components its tree of level combinations, the pool of its nodes, the
    // current node block with its capacity and used count; the level
    // indices of the row being inserted.
    KernelTree** effectTrees;
    PoolAllocator** effectPools;
    char** effectBlocks;
    std::int32_t* effectCapacity;
    std::int32_t* effectUsed;
    std::int32_t* levelScratch;
};

struct LevelThreads {
    std::int64_t observations;
    std::uint8_t running;
    std::uint8_t keepRawCache;
    std::uint8_t started;
    std::uint8_t workersMade;
    std::uint8_t cacheKept;
    std::int32_t rowSize;
    std::int32_t status;  // 0; 1 threads not started; 43 to 56 workers failed
    std::int32_t variableCount;
    std::int32_t workerCount;
    std::int32_t longestStored;
    std::int32_t requery;
    std::int64_t rowsPerBuffer;
    std::int32_t* offsets;
    std::int32_t* widths;
    std::int32_t* levelNodeSizes;
    std::int32_t* rawNodeSizes;
    PoolAllocator* pool;
    KernelTask** tasks;
    KernelTreeExtension* treeExtension;
    KernelAssocExtension* assocExtension;
    RowBuffer* buffers;
    LevelWorker* workers;
    FormatPool* formats;

    // The effect-level pass: the effects with CLASS components, whether
    // their worker trees exist, and the stored CLASS values of the current
    // observation (numeric and character ones, in CLASS order).
    std::int32_t treeEffectCount;
    std::uint8_t effectTreesMade;
    double* numericStored;
    RawText* characterStored;
};

// -1 when the "_testthread" macro variable is not set, 0 threads off, 1 on;
// a "_testthread<name>" variable that is set counts too (the larger wins).
std::int32_t ztestthread(const char* name, std::int32_t length);
// The THREADS and CPUCOUNT options; a failed read ends the step with 1012.
void zquerythreads(std::uint8_t* onCell, std::int32_t* countCell);
// The workers a threaded pass may use: CPUCOUNT with THREADS on, else 1.
std::int32_t pass_threads();
// Starts the level-collection workers: 1 when they run (the work record's
// threads field is set), else 0 with the block's useThreads cleared.
std::int32_t zlevrinit(LevelBlock* levelBlock, LevelWork* work);
// The worker routine of a kernel task.
void ThProcessBuffer(void* worker);
// The loop of a worker: waits for its work or stop event, runs process on
// its buffer under the math-error handler (a nonzero result posts "no
// memory" on the error event and ends), empties the buffer and resets the
// work event.
void run_worker(LevelWorker* worker, std::int32_t (*process)(LevelWorker* worker));
// Stops the running workers: refines the failure kind from a math fault,
// reports a worker that ended in error (174/66) and the failure kind, and
// raises the model's return code for either.
void stop_workers(LevelThreads* threads, ModelSpec* model);
// The machine's real memory in bytes, as the host gives it (wmrlmem).
double real_memory();
// Hands a full (or the last) buffer to its worker by posting its work event.
void hand_over(RowBuffer* buffer, LevelThreads* threads);
// The first idle worker, scanning from worker 0 again while all are busy;
// -1 with the failure kind in status when a worker posted an error.
std::int32_t idle_worker(LevelThreads* threads);
// Hands the full buffer over and returns the emptied buffer of the first
// idle worker; null when a worker failed.
RowBuffer* next_buffer(RowBuffer* buffer, LevelThreads* threads);
// Polls the workers until every one is idle; false with the failure kind
// in status when one posted an error.
bool wait_for_workers(LevelThreads* threads);
// Counts the rows of the worker's buffer: 0, or 1 when no node block was
// available.
std::int32_t LevelizeBuffer(LevelWorker* worker, LevelThreads* threads);
// The workers' math-error handler: records the code and resumes the worker
// at its restart point.
void ZLEVMathError(KernelTask* task, void* worker, std::int32_t code);
// Stops the workers and releases or keeps their resources.
void CleanupLThreads(LevelThreads* threads, ModelSpec* model, std::int32_t errorFlag);

// Releases the block's worker record with the level-index cache it kept (the
// design teardown).
void release_level_threads(LevelBlock* levelBlock);

// The threaded reading of zlevadd: true when the levels were collected, false
// when the collection must be redone serially.
bool collect_levels_threaded(DataSet* dataSet, LevelWork* work, ModelSpec* model);
// The level of every stored value of worker 0's cache of variable j, once the
// level list exists (n levels).
void fill_level_index_cache(LevelWork* work, ModelSpec* model, std::int32_t j, std::int32_t n);

}  // namespace tavro
