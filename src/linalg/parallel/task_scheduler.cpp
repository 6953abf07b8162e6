/*
 * Hands ready tasks from the threads that produce them to the threads that run them. A push goes
 * to a thread's own stack, and both overflow and stolen tasks pass through a move buffer into the
 * shared pool, from which any thread can take them. Stack locks and the pool lock guard the two
 * stores; a stack lock may be held while the pool lock is taken, but not the other way round.
 * Creation must come before any other call, and destruction after the last thread has finished.
 */
#include "linalg/parallel/task_scheduler.h"

#include <new>

namespace tavro {

namespace {

// A Task has six 32-bit fields, so a slot costs 24 + 4 = 28 bytes; with 1000 slots the links start
// at byte 24000 of the block.
constexpr std::int64_t kSlotBytes = sizeof(Task) + sizeof(std::int32_t);

// Links the free slots first ... capacity - 1 in increasing order.
void chain_free(TaskPool* pool, std::int32_t first) {
    // This replaces the free list instead of extending it, so call it only when no slot below
    // first is free, as at creation or after growth of a full pool. -1 ends the list.
    for (std::int32_t i = first; i < pool->capacity; ++i) pool->links[i] = i + 1 < pool->capacity ? i + 1 : -1;
    pool->freeHead = first < pool->capacity ? first : -1;
}

// Doubles the pool (its lock held): the links move behind the new slot
// array and the new slots join the free list. False when memory fails.
bool grow_pool(TaskPool* pool) {
    // Slot numbers stay the same, so the kind lists remain valid after growth. From 1000 to 2000
    // slots, the links move from byte 24000 to byte 48000; they must be copied before the new
    // slots are filled, since those slots cover the old place.
    const std::int32_t old = pool->capacity;
    const std::int32_t grown = old * 2;
    void* block = pool->allocator->ops->reallocate(pool->allocator, pool->slots,
                                                   static_cast<std::uint64_t>(grown * kSlotBytes), 0);
    if (block == nullptr) {
        pool->failed = 1;
        return false;
    }
    pool->slots = static_cast<Task*>(block);
    auto* oldLinks = reinterpret_cast<std::int32_t*>(pool->slots + old);
    pool->links = reinterpret_cast<std::int32_t*>(pool->slots + grown);
    for (std::int32_t i = old - 1; i >= 0; --i) pool->links[i] = oldLinks[i];  // regions overlap
    // Set the capacity before calling chain_free, which uses it as the end of the new free slots.
    pool->capacity = grown;
    chain_free(pool, old);
    return true;
}

// Places one task (pool lock held); false on a failed growth.
bool place_locked(TaskPool* pool, const Task& task) {
    // A slot is on either the free list or one kind list, so a single link per slot serves both.
    // The new task becomes the head of its list and is the first of its kind to leave.
    if (pool->freeHead < 0 && !grow_pool(pool)) return false;
    const std::int32_t slot = pool->freeHead;
    pool->freeHead = pool->links[slot];
    pool->slots[slot] = task;
    // The kind is used as an index into heads, so a task of kind None (-1) must not be placed.
    const auto kind = static_cast<std::int32_t>(task.kind);
    pool->links[slot] = pool->heads[kind];
    pool->heads[kind] = slot;
    return true;
}

// Takes the head of the first non-empty list among the first `kinds`.
Task take_locked(TaskPool* pool, std::int32_t kinds) {
    // Lower kind numbers win: Factor goes before Solve, Solve before Update. With kinds = 3 an
    // External task is passed over and stays in the pool; kinds must not exceed kTaskKindCount.
    for (std::int32_t kind = 0; kind < kinds; ++kind) {
        const std::int32_t slot = pool->heads[kind];
        if (slot < 0) continue;
        pool->heads[kind] = pool->links[slot];
        pool->links[slot] = pool->freeHead;
        pool->freeHead = slot;
        // The slot is already on the free list, but its contents hold until the pool lock is
        // released, and the task is copied out before that.
        return pool->slots[slot];
    }
    return Task{};
}

// Stack counts are read without the stack's lock when a victim is chosen.
void set_count(TaskStack* stack, std::int32_t count) { __atomic_store_n(&stack->count, count, __ATOMIC_RELAXED); }

// Copies the oldest half of the stack into the buffer and keeps the newest
// tasks in their order; returns the number moved.
std::int32_t split_stack(TaskStack* stack, Task* buffer) {
    // With 5 tasks, h is 2: tasks 0 and 1 go to the buffer and 2, 3, 4 move down to 0, 1, 2. With
    // a single task h is 0 and nothing moves. The caller holds the stack's lock.
    const std::int32_t c = stack->count;
    const std::int32_t h = c / 2;
    for (std::int32_t i = 0; i < h; ++i) buffer[i] = stack->tasks[i];
    for (std::int32_t i = 0; i < c - h; ++i) stack->tasks[i] = stack->tasks[h + i];
    set_count(stack, c - h);
    return h;
}

// Places the buffered tasks under the pool lock; false on a failed growth.
bool place_all(TaskPool* pool, const Task* buffer, std::int32_t count) {
    // Going from oldest to newest leaves the newest moved task of each kind at the head of its
    // list.
    for (std::int32_t i = 0; i < count; ++i) {
        if (!place_locked(pool, buffer[i])) return false;
    }
    return true;
}

}  // namespace

KernelLock* la_locks_create(LaAllocator* a, std::int64_t count) {
    auto* locks = la_alloc<KernelLock>(a, count);
    if (locks == nullptr) return nullptr;
    // A lock holds a mutex and must be constructed in place; la_locks_destroy needs the same count
    // to run every destructor.
    for (std::int64_t i = 0; i < count; ++i) new (&locks[i]) KernelLock;
    return locks;
}

void la_locks_destroy(LaAllocator* a, KernelLock* locks, std::int64_t count) {
    if (locks == nullptr) return;
    for (std::int64_t i = 0; i < count; ++i) locks[i].~KernelLock();
    la_free(a, locks);
}

std::int32_t scheduler_create(TaskScheduler* s, LaAllocator* a, std::int32_t T, std::int64_t* status) {
    *s = TaskScheduler{};
    s->threads = T;
    s->status = status;
    s->stacks = la_alloc<TaskStack>(a, T);
    s->moveBuffers = la_alloc<Task>(a, static_cast<std::int64_t>(T) * kTaskStackCapacity);
    s->stackLocks = la_locks_create(a, T);
    s->idleLock = la_locks_create(a, 1);
    s->pool.lock = la_locks_create(a, 1);
    s->pool.allocator = a;
    s->pool.capacity = kTaskPoolInitialCapacity;
    s->pool.slots = static_cast<Task*>(a->ops->allocate(a, kTaskPoolInitialCapacity * kSlotBytes, 0));
    // The thread count and allocator are already stored here, because scheduler_destroy needs both
    // to release whatever was obtained.
    if (s->stacks == nullptr || s->moveBuffers == nullptr || s->stackLocks == nullptr || s->idleLock == nullptr ||
        s->pool.lock == nullptr || s->pool.slots == nullptr) {
        scheduler_destroy(s);
        return kLaNoMemory;
    }
    for (std::int32_t t = 0; t < T; ++t) set_count(&s->stacks[t], 0);
    s->pool.links = reinterpret_cast<std::int32_t*>(s->pool.slots + kTaskPoolInitialCapacity);
    chain_free(&s->pool, 0);
    return kLaOk;
}

void scheduler_destroy(TaskScheduler* s) {
    LaAllocator* a = s->pool.allocator;
    // The reset at the end clears the allocator, so a second call returns here.
    if (a == nullptr) return;
    la_free(a, s->stacks);
    la_free(a, s->moveBuffers);
    la_locks_destroy(a, s->stackLocks, s->threads);
    la_locks_destroy(a, s->idleLock, 1);
    la_locks_destroy(a, s->pool.lock, 1);
    la_free(a, s->pool.slots);
    *s = TaskScheduler{};
}

std::int32_t MoveTasksFromStackToPool(TaskStack* stack, TaskPool* pool, Task* moveBuffer) {
    // The split finishes before the pool lock is taken, which keeps the time under that shared
    // lock short.
    const std::int32_t moved = split_stack(stack, moveBuffer);
    std::lock_guard lock(*pool->lock);
    return place_all(pool, moveBuffer, moved) ? 0 : 1;
}

std::int32_t scheduler_push(TaskScheduler* s, std::int32_t thread, const Task& task) {
    TaskStack* stack = &s->stacks[thread];
    std::lock_guard lock(s->stackLocks[thread]);
    // A full stack of 100 sends 50 tasks to the pool, and the new one lands at index 50. The move
    // buffer belongs to this thread, which also uses it to steal without holding its own stack's
    // lock, so thread should be the caller's own number.
    if (stack->count >= kTaskStackCapacity &&
        MoveTasksFromStackToPool(stack, &s->pool, s->moveBuffers + thread * kTaskStackCapacity) != 0) {
        return 1;
    }
    stack->tasks[stack->count] = task;
    set_count(stack, stack->count + 1);
    return 0;
}

std::int32_t scheduler_place(TaskScheduler* s, const Task& task) {
    std::lock_guard lock(*s->pool.lock);
    return place_locked(&s->pool, task) ? 0 : 1;
}

Task scheduler_pop_own(TaskScheduler* s, std::int32_t me) {
    // The owner needs the lock too, since a thief may be shifting the remaining tasks down at the
    // same moment.
    std::lock_guard lock(s->stackLocks[me]);
    TaskStack* own = &s->stacks[me];
    if (own->count == 0) return Task{};
    set_count(own, own->count - 1);
    return own->tasks[own->count];
}

// The task returned after a steal is whatever the pool then ranks first, not necessarily a stolen
// one. Kind None does not prove that all work is done: tasks may be in another thread's buffer,
// alone on a stack, or of a kind outside kinds.
Task scheduler_take_or_steal(TaskScheduler* s, std::int32_t me, std::int32_t kinds) {
    {
        std::lock_guard lock(*s->pool.lock);
        const Task t = take_locked(&s->pool, kinds);
        if (t.kind != TaskKind::None) return t;
    }
    // The victim: the fullest other stack, read without locks (ties go to
    // the lowest thread number).
    std::int32_t victim = -1, most = 0;
    for (std::int32_t t = 0; t < s->threads; ++t) {
        if (t == me) continue;
        const std::int32_t c = __atomic_load_n(&s->stacks[t].count, __ATOMIC_RELAXED);
        if (c > most) {
            most = c;
            victim = t;
        }
    }
    if (victim < 0 || most < 2) return Task{};
    Task* buffer = s->moveBuffers + me * kTaskStackCapacity;
    std::int32_t moved = 0;
    {
        std::lock_guard lock(s->stackLocks[victim]);
        // The count read without the lock may be out of date, so it is checked again. A lone task
        // is left to its owner, as half of 1 is 0.
        if (s->stacks[victim].count < 2) return Task{};
        moved = split_stack(&s->stacks[victim], buffer);
    }
    std::lock_guard lock(*s->pool.lock);
    if (!place_all(&s->pool, buffer, moved)) return Task{};
    return take_locked(&s->pool, kinds);
}

Task GetNextTask(TaskScheduler* s, std::int32_t me, std::int32_t kinds) {
    // The limit kinds applies to the pool only; a task from the thread's own stack is returned
    // whatever its kind.
    const Task own = scheduler_pop_own(s, me);
    return own.kind != TaskKind::None ? own : scheduler_take_or_steal(s, me, kinds);
}

}  // namespace tavro
