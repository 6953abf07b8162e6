/*
 * Provides atomic operations on plain integers, a linked stack, task waits and wall-clock readings
 * for callers that hold raw words and pointers. The atomic functions wrap the caller's memory in
 * std::atomic_ref, so cells need its alignment and must not be accessed in a plain way while other
 * threads use them. The stack keeps its lock in the low bit of the head word: pop takes it, and
 * push waits until it is clear. The clock functions share one reading of gettimeofday and differ
 * in how they present it.
 */
#include "util/atomics.h"

#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "host/status.h"
#include "host/services.h"

std::int64_t bkz_lasttime = 0;

namespace tavro {

namespace {

using Word = std::atomic_ref<std::int64_t>;
using Head = std::atomic_ref<std::uintptr_t>;

// The link lies inside the node, so the stack allocates nothing. The offset must give an address
// aligned for a pointer-sized word.
std::uintptr_t* link_of(void* node, std::int64_t offset) {
    return reinterpret_cast<std::uintptr_t*>(static_cast<char*>(node) + offset);
}

struct Clock {
    std::int64_t seconds;
    std::int64_t micros;
};

Clock read_clock() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return {static_cast<std::int64_t>(tv.tv_sec), static_cast<std::int64_t>(tv.tv_usec)};
}

// "[hh:mm:ss] " of the local time.
void log_stamp(char out[12]) {
    const Clock c = read_clock();
    const std::time_t t = static_cast<std::time_t>(c.seconds);
    std::tm local{};
    localtime_r(&t, &local);
    const int parts[3] = {local.tm_hour, local.tm_min, local.tm_sec};
    out[0] = '[';
    for (int i = 0; i < 3; ++i) {
        // Each part takes three places: for i = 1 the digits go to 4 and 5 and the colon to 6. A
        // minute of 7 gives '0' and '7'.
        out[1 + 3 * i] = static_cast<char>('0' + parts[i] / 10 % 10);
        out[2 + 3 * i] = static_cast<char>('0' + parts[i] % 10);
        out[3 + 3 * i] = i < 2 ? ':' : ']';
    }
    out[10] = ' ';
    out[11] = '\0';
}

}  // namespace

std::int32_t jqAtomicInit(std::int64_t* cell, std::int64_t value) {
    Word(*cell).store(value, std::memory_order_seq_cst);
    return 0;
}

std::int32_t jqAtomicDestroy(std::int64_t* cell) {
    Word(*cell).store(0, std::memory_order_seq_cst);
    return 0;
}

std::int32_t jqAtomicSet(std::int64_t* cell, std::int64_t expected, std::int64_t value) {
    // The strong form does not fail spuriously, so 0 means the cell held something else. The value
    // found lands in the by-value `expected` and does not reach the caller.
    return Word(*cell).compare_exchange_strong(expected, value, std::memory_order_seq_cst) ? 1 : 0;
}

std::int64_t jqAtomicAdd(std::int64_t* cell, std::int64_t n) {
    // fetch_add returns the old value, so n is added again: 5 plus 3 returns 8. Another thread may
    // have changed the cell since.
    return Word(*cell).fetch_add(n, std::memory_order_seq_cst) + n;
}

std::int64_t jqAtomicAnd(std::int64_t* cell, std::int64_t mask) {
    Word w(*cell);
    std::int64_t old = w.load(std::memory_order_relaxed);
    // A failed exchange reloads `old`, so the masked value is computed afresh each time round. On
    // success `old` is the value replaced, and the return is what this call stored.
    while (!w.compare_exchange_weak(old, old & mask, std::memory_order_seq_cst)) {
    }
    return old & mask;
}

std::int64_t jqAtomicOr(std::int64_t* cell, std::int64_t mask) {
    Word w(*cell);
    std::int64_t old = w.load(std::memory_order_relaxed);
    while (!w.compare_exchange_weak(old, old | mask, std::memory_order_seq_cst)) {
    }
    return old | mask;
}

// The link is written before the exchange makes the node visible, because a pop may read it at
// once. If the head has changed meanwhile, the loop links the node again to the new top.
void jqAStackPush(std::uintptr_t* head, void* node, std::int64_t linkOffset) {
    Head h(*head);
    Head link(*link_of(node, linkOffset));
    const auto n = reinterpret_cast<std::uintptr_t>(node);
    for (;;) {
        // With the lock bit stripped, the expected value matches only an unlocked head.
        std::uintptr_t t = h.load(std::memory_order_relaxed) & ~std::uintptr_t{1};
        link.store(t, std::memory_order_relaxed);
        // Fails while a pop holds the lock (the head is then t | 1).
        if (h.compare_exchange_weak(t, n, std::memory_order_seq_cst)) return;
    }
}

void* jqAStackPop(std::uintptr_t* head, std::int64_t linkOffset) {
    Head h(*head);
    for (;;) {
        std::uintptr_t t = h.load(std::memory_order_acquire) & ~std::uintptr_t{1};
        if (t == 0) return nullptr;
        // Taking the lock before reading the link keeps a second pop from removing this node and
        // letting its link be reused. A head locked by another thread fails here too, and the loop
        // tries again.
        if (!h.compare_exchange_weak(t, t | 1, std::memory_order_seq_cst)) continue;
        // Holding the lock: nobody else can change the head, so t stays the
        // top and its link is stable.
        void* node = reinterpret_cast<void*>(t);
        const std::uintptr_t next = Head(*link_of(node, linkOffset)).load(std::memory_order_relaxed);
        // Links are stored without the lock bit, so this one store removes the node and unlocks:
        // the head goes from 0x1000 to 0x1001 to 0x2000.
        h.store(next, std::memory_order_release);
        return node;
    }
}

// Without a task of its own the call tries the kernel's current task, then its default task, and
// gives up only when both yield nothing. A missing kernel handle or hook counts as no task.
std::int32_t jqWait(KernelTask* task, std::int32_t count, KernelEvent** events, std::int32_t* result,
                    std::uint8_t flag, std::int32_t value) {
    KernelHandle* k = Exported_JQHandle;
    if (task == nullptr || static_cast<void*>(task) == static_cast<void*>(k)) {
        task = k != nullptr && k->jqCurrentTask != nullptr ? k->jqCurrentTask() : nullptr;
        if (task == nullptr && k != nullptr && k->jqDefaultTask != nullptr) task = k->jqDefaultTask();
        if (task == nullptr) return static_cast<std::int32_t>(kStatusNoTask);
    }
    return task->ops->wait(task, count, events, result, flag, value);
}

// localtime_r fills a local struct, so threads do not share a result. 30 seconds and 250000
// microseconds give 30.25.
std::int32_t jqztime(std::int32_t* hour, std::int32_t* minute, double* seconds) {
    const Clock c = read_clock();
    const std::time_t t = static_cast<std::time_t>(c.seconds);
    std::tm local{};
    localtime_r(&t, &local);
    *hour = local.tm_hour;
    *minute = local.tm_min;
    *seconds = local.tm_sec + static_cast<double>(c.micros) / 1e6;
    return 0;
}

void bkzGetLogTime(char* buffer) { log_stamp(buffer); }

void bkzAddTimeT(const char32_t* source, char32_t* target, void*, std::uint32_t flags) {
    if ((flags & 0x20000u) != 0 && (flags & 0x200000u) == 0) {
        char stamp[12];
        log_stamp(stamp);
        // Copies 11 characters and leaves out the stamp's NUL, so the source text follows
        // directly. The target needs that much extra room.
        for (int i = 0; i < 11; ++i) *target++ = static_cast<char32_t>(static_cast<unsigned char>(stamp[i]));
    }
    // Tests after copying, so the terminator is written as well, even for an empty source.
    do {
        *target++ = *source;
    } while (*source++ != 0);
}

double bkztod() {
    const Clock c = read_clock();
    // bkz_lasttime moves only when the hook runs, so the window counts from the last hook call:
    // after 100, the seconds 100 to 105 pass quietly, while 99 or 106 call it. The initial 0 makes
    // an ordinary first reading call it.
    if (c.seconds < bkz_lasttime || c.seconds > bkz_lasttime + 5) {
        KernelHandle* k = Exported_JQHandle;
        if (k != nullptr && k->jqTimeChanged != nullptr) {
            k->jqTimeChanged();
            bkz_lasttime = c.seconds;
        }
    }
    return static_cast<double>(c.seconds) + static_cast<double>(c.micros) / 1e6;
}

// The mask acts on the seconds alone: -1 keeps them whole, and 0xFF turns 1000 seconds into 232,
// giving 232000000 plus the microseconds.
std::int64_t jqzTimeUsec(std::int64_t mask) {
    const Clock c = read_clock();
    return (c.seconds & mask) * 1000000 + c.micros;
}

std::int32_t max(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
std::int32_t min(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
std::int64_t lmax(std::int64_t a, std::int64_t b) { return a > b ? a : b; }
std::int64_t lmin(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

}  // namespace tavro
