// The task scheduler of the dynamically scheduled factorisations: a bounded
// stack of ready tasks per thread, a shared pool under a lock that takes the
// overflow, and the rule for the next task (own stack, then the pool, then
// half of the fullest other stack).
#pragma once

#include <cstdint>
#include <mutex>

#include "linalg/parallel/la_env.h"

namespace tavro {

// A lock of the library (a kernel lock object). Its holders keep it for a
// few microseconds at most, so a waiter first retries for a while before it
// blocks: a blocked waiter would cost a sleep and a wake-up per hand-over.
class KernelLock {
public:
    void lock() {
        for (int round = 0; round < kSpinRounds; ++round) {
            if (mutex_.try_lock()) return;
            for (int i = 0; i < (1 << (round < 6 ? round : 6)); ++i) __builtin_ia32_pause();
        }
        mutex_.lock();
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    static constexpr int kSpinRounds = 40;
    std::mutex mutex_;
};

// Makes count locks in one block from the allocator; null on failure.
KernelLock* la_locks_create(LaAllocator* a, std::int64_t count);
void la_locks_destroy(LaAllocator* a, KernelLock* locks, std::int64_t count);

enum class TaskKind : std::int32_t { None = -1, Factor = 0, Solve = 1, Update = 2, External = 3 };
inline constexpr int kTaskKindCount = 4;

struct Task {
    TaskKind kind = TaskKind::None;
    std::int32_t snode = 0;   // the sparse factorisation's supernode
    std::int32_t spare = 0;
    std::int32_t row = 0;     // row block
    std::int32_t column = 0;  // column block
    std::int32_t third = 0;   // an update's second source row
};

inline constexpr std::int32_t kTaskStackCapacity = 100;
inline constexpr std::int32_t kTaskPoolInitialCapacity = 1000;

struct TaskStack {
    std::int32_t count = 0;
    Task tasks[kTaskStackCapacity];
};

// The shared pool: slots and their links in one block (capacity Tasks, then
// capacity links), one last-in-first-out list per kind and a free list.
struct TaskPool {
    Task* slots = nullptr;
    std::int32_t* links = nullptr;
    KernelLock* lock = nullptr;
    std::int32_t heads[kTaskKindCount] = {-1, -1, -1, -1};
    std::int32_t freeHead = 0;
    std::int32_t capacity = 0;
    std::int32_t failed = 0;  // 1 after a failed growth
    LaAllocator* allocator = nullptr;
};

// The scheduler state that every thread of a run shares.
struct TaskScheduler {
    std::int32_t threads = 0;
    TaskStack* stacks = nullptr;
    KernelLock* stackLocks = nullptr;
    TaskPool pool;
    KernelLock* idleLock = nullptr;
    Task* moveBuffers = nullptr;    // kTaskStackCapacity per thread
    std::int64_t* status = nullptr; // 1 or more: stop taking tasks
};

// Sets up T empty stacks, the pool of 1000 free slots and the locks; 1 when
// memory or a lock is not available (nothing then stays allocated).
std::int32_t scheduler_create(TaskScheduler* s, LaAllocator* a, std::int32_t T, std::int64_t* status);
void scheduler_destroy(TaskScheduler* s);

// Moves the oldest half of a stack (its lock held) into the pool; 1 when the
// pool failed to grow.
std::int32_t MoveTasksFromStackToPool(TaskStack* stack, TaskPool* pool, Task* moveBuffer);
// Puts one task on the thread's own stack (moving half of a full stack to
// the pool first); 1 when the pool failed to grow.
std::int32_t scheduler_push(TaskScheduler* s, std::int32_t thread, const Task& task);
// Puts one task straight into the pool under its lock; 1 on a failed growth.
std::int32_t scheduler_place(TaskScheduler* s, const Task& task);
// The newest task of thread me's own stack (kind None when empty).
Task scheduler_pop_own(TaskScheduler* s, std::int32_t me);
// A task from the pool lists of the first `kinds` kinds, or else from half of
// the fullest other stack, moved into the pool first.
Task scheduler_take_or_steal(TaskScheduler* s, std::int32_t me, std::int32_t kinds);
// The next task for thread me (kind None when nothing was found), looking
// at the pool lists of the first `kinds` kinds.
Task GetNextTask(TaskScheduler* s, std::int32_t me, std::int32_t kinds);

}  // namespace tavro
