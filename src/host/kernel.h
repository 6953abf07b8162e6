// The kernel layer as the module sees it: events, tasks and waits, extensions
// loaded by name, and the name/value store. Every object is a record whose
// first field is its table of operations.
#pragma once

#include <cstdint>

namespace tavro {

struct MsgArg;
struct KernelEvent;
struct KernelTask;

struct KernelEventOps {
    void (*destroy)(KernelEvent* event);
    void (*reset)(KernelEvent* event);
    void (*post)(KernelEvent* event, std::int32_t status);
    // 1 when the event has been posted (and not reset), else 0.
    std::int32_t (*test)(KernelEvent* event);
    // The status of the last post.
    std::int32_t (*postedStatus)(KernelEvent* event);
};

struct KernelEvent {
    const KernelEventOps* ops;
};

// A task's handler of floating-point faults: (task, argument, fault code).
using KernelMathHandler = void (*)(KernelTask* task, void* argument, std::int32_t code);

struct KernelTaskOps {
    // Waits until one of the events is posted; the result cell receives the
    // index of the posted event. Returns a kernel status, 0 on success.
    std::int32_t (*wait)(KernelTask* task, std::int32_t count, KernelEvent** events, std::int32_t* result,
                         std::uint8_t flag, std::int32_t value);
    // Releases a task made by jqTaskCreate once its routine has returned (the
    // end event is posted); the record is gone afterwards.
    void (*release)(KernelTask* task);
    // Installs a handler of floating-point faults on the calling task's
    // thread and returns its handle; removes it by the handle.
    void* (*addMathHandler)(KernelTask* task, KernelMathHandler routine, void* argument, std::int32_t zero);
    void (*removeMathHandler)(KernelTask* task, void* handle);
    // Resumes the calling task at a restart area saved by sigsetjmp (from a
    // math handler); never returns.
    void (*resume)(KernelTask* task, void* restartArea);  // never returns
    // Tells the task that a stop is coming.
    void (*signal)(KernelTask* task, std::int64_t, std::int64_t);
};

struct KernelTask {
    const KernelTaskOps* ops;
};

using KernelTaskRoutine = void (*)(void* argument);

// ---- the worker-pool extension "jqepdl"

// Runs for every queued item on one of the pool's workers.
using PuddleCallback = void (*)(void* value, void* item);

struct PuddlePoolObject;

struct PuddlePoolOps {
    // Queues one item; nonzero on failure.
    std::int32_t (*enqueue)(PuddlePoolObject* pool, void* item, std::int64_t, std::int64_t, std::int64_t);
    // Posts the event once the queue is empty and every item has run;
    // nonzero on failure.
    std::int32_t (*postWhenEmpty)(PuddlePoolObject* pool, KernelEvent* event);
    // Readies the pool for the next batch.
    void (*reset)(PuddlePoolObject* pool);
    void (*shutdown)(PuddlePoolObject* pool, std::int64_t, std::int64_t, std::int64_t);
    void (*destroy)(PuddlePoolObject* pool);
};

struct PuddlePoolObject {
    const PuddlePoolOps* ops;
};

struct PuddleExtension;

struct PuddleExtensionOps {
    // Makes a pool of workers that run callback(value, item); null on failure.
    PuddlePoolObject* (*createPool)(PuddleExtension* extension, std::int32_t workers, std::int32_t maxWorkers,
                                    std::int32_t one, PuddleCallback callback, void* value, void* reserved,
                                    std::uint32_t flags);
    void (*destroy)(PuddleExtension* extension);
};

struct PuddleExtension {
    const PuddleExtensionOps* ops;
};

// ---- name/value store types

inline constexpr std::int32_t kNameValueText = 1;
inline constexpr std::int32_t kNameValueInt64 = 3;
inline constexpr std::int32_t kNameValueDouble = 5;

// ---- locale and allocator objects

struct KernelLocale;

struct KernelLocaleOps {
    // Map one code point to upper (lower) case; the third argument is 1.
    char32_t (*upper)(KernelLocale* locale, char32_t code, std::int32_t one);
    char32_t (*lower)(KernelLocale* locale, char32_t code, std::int32_t one);
};

struct KernelLocale {
    const KernelLocaleOps* ops;
};

// ---- pools of the kernel ("Levelize pool", "Format pool", unnamed ones)

struct PoolAllocator;

// Flag of PoolAllocator::allocate: the block is zero-filled.
inline constexpr std::uint32_t kPoolZeroFill = 0x80000000u;
// First word of the creation record of an unnamed pool.
inline constexpr std::uint32_t kPoolUnnamed = 0x10000001u;

struct PoolAllocatorOps {
    // Frees every block and the pool.
    void (*destroy)(PoolAllocator* pool);
    // A block of size bytes, or null when memory is exhausted.
    void* (*allocate)(PoolAllocator* pool, std::uint64_t size, std::uint32_t flags);
    void (*free)(PoolAllocator* pool, void* block);
};

struct PoolAllocator {
    const PoolAllocatorOps* ops;
};

// The creation record of a pool: first word 0, or kPoolUnnamed.
struct PoolCreateParms {
    std::uint32_t words[6];
};

// ---- the tree extension "jqeavl"

// Element kinds of a tree key.
inline constexpr std::int32_t kTreeKeyBytes = 1;
inline constexpr std::int32_t kTreeKeyDouble = 8;
inline constexpr std::int32_t kTreeKeyInt32 = 9;

// The first four words: key length in elements, key offset in the node,
// element kind, 1. Nodes belong to the caller and begin with KernelTreeLinks.
struct KernelTreeParms {
    std::int32_t words[8];
};

struct KernelTreeLinks {
    void* words[3];
};

struct KernelTree;

struct KernelTreeOps {
    void (*destroy)(KernelTree* tree);
    // The node that holds the given node's key: the given one when it was new.
    void* (*insert)(KernelTree* tree, void* node);
    // The node with an equal key (the key's bytes), or null.
    void* (*find)(KernelTree* tree, const void* key);
    // The nodes in ascending key order; null at the end.
    void* (*first)(KernelTree* tree);
    void* (*next)(KernelTree* tree, void* node);
};

struct KernelTree {
    const KernelTreeOps* ops;
};

struct KernelTreeExtension;

struct KernelTreeExtensionOps {
    void (*destroy)(KernelTreeExtension* extension);
    KernelTree* (*create)(KernelTreeExtension* extension, const KernelTreeParms* parms);
};

struct KernelTreeExtension {
    const KernelTreeExtensionOps* ops;
};

// ---- the associative-array extension "jqeaa"

// Value size, key length, 12, 2, 5, the real-memory figure.
struct KernelAssocParms {
    std::int64_t words[6];
};

struct KernelAssocArray;

struct KernelAssocArrayOps {
    void (*destroy)(KernelAssocArray* array);
    // Stores the value (value-size bytes) under the key; 0 on success.
    std::int32_t (*insert)(KernelAssocArray* array, const void* value, const void* key, std::int32_t length);
    // 0 when found, the cell then pointing at the stored value.
    std::int32_t (*lookup)(KernelAssocArray* array, const void* key, std::int32_t length, void** valueCell);
};

struct KernelAssocArray {
    const KernelAssocArrayOps* ops;
};

struct KernelAssocExtension;

struct KernelAssocExtensionOps {
    void (*destroy)(KernelAssocExtension* extension);
    KernelAssocArray* (*create)(KernelAssocExtension* extension, const KernelAssocParms* parms);
};

struct KernelAssocExtension {
    const KernelAssocExtensionOps* ops;
};

// ---- the formatting extension "jqefmt"

struct KernelFormatContext;

struct KernelFormatContextOps {
    void (*destroy)(KernelFormatContext* context);
};

struct KernelFormatContext {
    const KernelFormatContextOps* ops;
};

struct KernelFormatExtension;

struct KernelFormatExtensionOps {
    void (*destroy)(KernelFormatExtension* extension);
    // A formatting context over the host's text group.
    KernelFormatContext* (*createContext)(KernelFormatExtension* extension, void* textGroup);
};

struct KernelFormatExtension {
    const KernelFormatExtensionOps* ops;
};

struct KernelAllocator;

struct KernelAllocatorOps {
    void* reserved[3];
    // A block of size bytes, or null.
    void* (*allocate)(KernelAllocator* allocator, std::uint64_t size, std::uint32_t flags);
};

struct KernelAllocator {
    const KernelAllocatorOps* ops;
};
// Statuses of the name/value store: no value under the name, and a value that
// cannot be read as the type asked for.
inline constexpr std::uint32_t kNameValueAbsent = 0x803fc26au;
inline constexpr std::uint32_t kNameValueWrongType = 0x803fc264u;

// Statuses that workers post: memory exhausted, and a failed wait or fault.
inline constexpr std::uint32_t kKernelNoMemory = 0x803fc002u;
inline constexpr std::uint32_t kKernelWaitFailed = 0x803fc009u;

// Journal severities: everything (debug), information, note, warning, error.
inline constexpr std::int32_t kJournalSeverityAll = 0;
inline constexpr std::int32_t kJournalSeverityInfo = 1;
inline constexpr std::int32_t kJournalSeverityNote = 2;
inline constexpr std::int32_t kJournalSeverityWarning = 3;
inline constexpr std::int32_t kJournalSeverityError = 4;

// The processor record of jqzinfo: kProcessorRecordBytes bytes, the first
// 64-bit word 0 when the record is valid; bit 6 of byte 119 is the RDRAND
// feature flag.
inline constexpr int kProcessorRecordBytes = 128;

// Makes an extension object; null when it cannot be made.
using KernelExtensionLoader = void* (*)();

// The kernel handle (Exported_JQHandle), in slot order.
struct KernelHandle {
    KernelEvent* (*jqEventCreate)();
    void* (*jqJournalCreate)();
    // A pool of blocks named name (or unnamed); null on failure.
    PoolAllocator* (*jqPoolCreate)(const PoolCreateParms* parms, std::int32_t zero, const char* name);
    // Loads an extension by name (32-bit characters); null when absent.
    void* (*jqExtensionLoad)(const char32_t* name, std::int32_t length, std::int32_t zero);
    // Starts routine(argument) on a new task; the end event is posted when it
    // returns. Null on failure.
    KernelTask* (*jqTaskCreate)(KernelTaskRoutine routine, void* argument, KernelEvent* endEvent);
    // The calling thread's task, or null.
    KernelTask* (*jqCurrentTask)();
    // 1 when the name has a value.
    std::int32_t (*jqNameExists)(const char* name, std::int32_t length);
    // Reads a value of the given type; for text the size cell holds the
    // capacity on entry and the length on return. 0 on success.
    std::int32_t (*jqNameValueGet)(const char* name, std::int32_t length, std::int32_t type, void* value,
                                   std::int64_t* size);
    std::int32_t (*jqNameValueSet)(const char* name, std::int32_t length, std::int32_t type, const void* value,
                                   std::int64_t size);
    // The kernel's default task, or null.
    KernelTask* (*jqDefaultTask)();
    // Called by the clock routines when the system time jumps; may be null.
    void (*jqTimeChanged)();
    // The locale that maps code points above 127, or null (the module's
    // own case tables serve).
    KernelLocale* locale;
    // Makes an extension that the loaded module carries loadable by name:
    // jqExtensionLoad then answers the name with loader(). A name given
    // again takes the new loader.
    void (*jqExtensionProvide)(const char32_t* name, std::int32_t length, KernelExtensionLoader loader);

    // ---- journal, clock, process statistics, machine information
    // The kernel's journal, or null when there is none.
    void* (*jqJournal)();
    // Writes kernel-catalogue message id at a severity with its arguments;
    // 0 on success.
    std::int32_t (*jqlMessage)(void* journal, std::int32_t severity, std::uint32_t id, const MsgArg* args,
                               std::int32_t count);
    // Writes a printf-style text at a severity.
    std::int32_t (*jqlMessageToJnl)(void* journal, std::int32_t severity, const char* format, const MsgArg* args,
                                    std::int32_t count);
    // Writes the text of a status at a severity.
    std::int32_t (*jqlStatusToJnl)(void* journal, std::int32_t severity, std::uint32_t status);
    // Seconds with a fraction.
    double (*jqzdttme)();
    // Fills up to words 64-bit words of process statistics; 0 on success.
    std::int32_t (*jqzstats)(std::uint64_t* record, std::int32_t words);
    // The processor record (kProcessorRecordBytes bytes), or null.
    const std::uint8_t* (*jqzinfo)();
};

}  // namespace tavro
