/*
 * Tests the library's environment and the task scheduler under the parallel routines, then the
 * routines themselves under two awkward conditions: a pool smaller than the thread count, and
 * memory that runs out. Parameters are set and read by number, and a refused value leaves the
 * stored one in place. In the scheduler a thread works from its own stack, and tasks reach other
 * threads through a shared pool. Tests that swap an allocator put the heap allocator back before
 * the fixture tears down.
 */
#include <gtest/gtest.h>

#include <vector>

#include "linalg/parallel/dense_chol_parallel.h"
#include "linalg/parallel/la_fixture.h"
#include "linalg/parallel/aba_product.h"
#include "linalg/parallel/ltl_product.h"
#include "linalg/parallel/sparse_chol.h"
#include "linalg/parallel/tri_inverse.h"
#include "linalg/parallel/task_scheduler.h"

namespace tavro {
namespace {

class LaEnvironment : public testing::LaFixture {};

TEST_F(LaEnvironment, ThreadCountIsCappedByTheHostCores) {
    std::int32_t v = 0;
    // A count of 0 is accepted and stored as 1.
    EXPECT_EQ(LA_SetIntParam(env_, 0, 0), 0);
    EXPECT_EQ(LA_GetIntParam(env_, 0, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(LA_SetIntParam(env_, 0, 64), 0);
    LA_GetIntParam(env_, 0, &v);
    EXPECT_EQ(v, 8);
    // A negative count answers 9 and the earlier 8 stays.
    EXPECT_EQ(LA_SetIntParam(env_, 0, -1), 9);
    LA_GetIntParam(env_, 0, &v);
    EXPECT_EQ(v, 8);
    host.kernel.setValue("host.cpucorecount", std::string("many"));  // unreadable: one core
    // The core count is read again by this call: the fixture's 8 was replaced after the
    // environment was made, and 6 is now cut to 1.
    EXPECT_EQ(LA_SetIntParam(env_, 0, 6), 0);
    LA_GetIntParam(env_, 0, &v);
    EXPECT_EQ(v, 1);
}

TEST_F(LaEnvironment, SettersAndGetters) {
    struct Case {
        int number, value, answer, stored;
    };
    // Each case gets a fresh environment, so after a refusal the stored value is the default: 8
    // for number 1 answers 9 and leaves 1. An answer of 0 does not promise that the value reads
    // back: number 12 takes 3 and reads 0, number 27 takes 5 and reads 464.
    for (const Case c : {Case{1, 7, 0, 7}, Case{1, 8, 9, 1}, Case{7, -2, 9, -1}, Case{7, 4, 0, 4}, Case{8, 1, 0, 1},
                         Case{8, 2, 9, 0}, Case{19, 3, 9, 0}, Case{24, 0, 9, -1}, Case{24, -5, 0, -5},
                         Case{6, 0, 9, 1}, Case{16, 0, 0, 0}, Case{27, 5, 0, 464}, Case{29, 2, 9, 0},
                         Case{29, 1, 15, 0}, Case{12, 3, 0, 0}, Case{30, 1, 9, -99}}) {
        SCOPED_TRACE(c.number);
        LaEnv* e = nullptr;
        std::int32_t status = 0;
        e = LA_CreateLAEnv(la_heap_allocator(), nullptr, &status);
        EXPECT_EQ(LA_SetIntParam(e, c.number, c.value), c.answer);
        // The getter leaves v alone for a number it does not know, so -99 is what number 30 shows.
        std::int32_t v = -99;
        LA_GetIntParam(e, c.number, &v);
        EXPECT_EQ(v, c.stored);
        // Takes the address of the pointer and clears it, so the caller is not left with a
        // dangling one.
        LA_FreeLAEnv(&e);
        EXPECT_EQ(e, nullptr);
    }
    double d = -1;
    EXPECT_EQ(LA_SetDblParam(env_, 13, -0.5), 9);
    LA_GetDblParam(env_, 13, &d);
    EXPECT_EQ(d, kLaDefaultPivotTolerance);
    // Accepted but not kept, as with the integer setter for number 12.
    EXPECT_EQ(LA_SetDblParam(env_, 12, 4.0), 0);
    LA_GetDblParam(env_, 12, &d);
    EXPECT_EQ(d, 0.0);
    LA_GetDblParam(env_, 20, &d);
    EXPECT_EQ(d, 1e-16);
    char ch = 0;
    EXPECT_EQ(LA_SetCharParam(env_, 25, 'L'), 0);
    LA_GetCharParam(env_, 25, &ch);
    EXPECT_EQ(ch, 'L');
    EXPECT_EQ(LA_SetCharParam(env_, 25, 'X'), 9);
    EXPECT_EQ(LA_SetCharParam(env_, 30, 'S'), 9);
    std::int32_t status = 0;
    // Without an allocator there is no environment to hold an error, so the code comes back
    // through status.
    EXPECT_EQ(LA_CreateLAEnv(nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, 9);
    EXPECT_EQ(LA_MallocHost(), 15);
}

TEST_F(LaEnvironment, ResetKeepsThePool) {
    configure(4, true, 0);
    ASSERT_NE(env_->threadPool, nullptr);
    EXPECT_EQ(env_->threadPool->threadCount, 4);
    // The reset returns the schedule, parameter 23, from 0 to 1 but leaves the running pool in
    // place.
    EXPECT_EQ(LA_ResetLAEnvParams(env_, la_heap_allocator(), nullptr), 0);
    std::int32_t v = 0;
    LA_GetIntParam(env_, 23, &v);
    EXPECT_EQ(v, 1);
    EXPECT_NE(env_->threadPool, nullptr);
    LA_DestroyLAThreadPool(env_);
    EXPECT_EQ(env_->threadPool, nullptr);
    LA_DestroyLAThreadPool(env_);  // nothing to do
    // For one thread the set-up answers 0, as configure asserts, yet makes no pool.
    configure(1, true, 1);
    EXPECT_EQ(env_->threadPool, nullptr);
    // Without the extension the set-up answers 1 and keeps nothing.
    host.kernel.setExtensionsAvailable(false);
    // The count is still 1 from configure, and one thread gets no pool anyway, so it must be
    // raised for the set-up to need the extension.
    ASSERT_EQ(LA_SetIntParam(env_, 0, 4), 0);
    EXPECT_EQ(LA_SetupLAThreadPool(env_), 1);
    EXPECT_EQ(env_->threadPool, nullptr);
}

// ---- the scheduler

class Scheduler : public testing::LaFixture {
protected:
    void make(int threads) {
        ASSERT_EQ(scheduler_create(&s_, la_heap_allocator(), threads, &status_), 0);
    }
    void TearDown() override {
        scheduler_destroy(&s_);
        LaFixture::TearDown();
    }
    // The number goes into row, which is how the tests tell one task from another.
    static Task solve(int i) { return Task{TaskKind::Solve, 0, 0, i, 0, 0}; }

    TaskScheduler s_;
    std::int64_t status_ = 0;
};

TEST_F(Scheduler, AFullStackMovesItsOldestHalfToThePool) {
    make(1);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(scheduler_push(&s_, 0, solve(i)), 0);
    // The stack is full at 100, so this push first moves rows 0 to 49 to the pool. Rows 50 to 99
    // slide down to index 0 and row 100 lands on top, 51 in all.
    ASSERT_EQ(scheduler_push(&s_, 0, solve(100)), 0);
    EXPECT_EQ(s_.stacks[0].count, 51);
    EXPECT_EQ(s_.stacks[0].tasks[0].row, 50);
    EXPECT_EQ(s_.stacks[0].tasks[50].row, 100);
    // The pool's solve list is last in, first out: 49 on top.
    EXPECT_EQ(s_.pool.slots[s_.pool.heads[1]].row, 49);
    // Own stack first, newest first.
    EXPECT_EQ(GetNextTask(&s_, 0, 3).row, 100);
}

TEST_F(Scheduler, AnOddStackKeepsItsNewestTasks) {
    make(1);
    for (int i = 0; i < 7; ++i) scheduler_push(&s_, 0, solve(i));
    Task buffer[kTaskStackCapacity];
    // Half of 7 rounds down: rows 0, 1 and 2 leave, and rows 3 to 6 move to the bottom in their
    // old order.
    EXPECT_EQ(MoveTasksFromStackToPool(&s_.stacks[0], &s_.pool, buffer), 0);
    ASSERT_EQ(s_.stacks[0].count, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s_.stacks[0].tasks[i].row, 3 + i);
}

TEST_F(Scheduler, StealsHalfOfTheFullestStack) {
    make(4);
    const int counts[4] = {3, 0, 5, 5};
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < counts[t]; ++i) scheduler_push(&s_, t, solve(10 * t + i));
    // Thread 1 has nothing and the pool is empty, so it steals 5 / 2 = 2 tasks, the oldest ones,
    // from thread 2. They pass through the pool, and row 20 stays there.
    const Task got = GetNextTask(&s_, 1, 3);
    EXPECT_EQ(got.kind, TaskKind::Solve);
    EXPECT_EQ(s_.stacks[2].count, 3);  // the tie with thread 3 goes to thread 2
    EXPECT_EQ(s_.stacks[3].count, 5);
    EXPECT_EQ(s_.stacks[2].tasks[0].row, 22);
    EXPECT_EQ(got.row, 21);  // stolen 20, 21: the pool gives the last placed
    // Nobody holds two: nothing is taken.
    scheduler_destroy(&s_);
    make(3);
    scheduler_push(&s_, 0, solve(1));
    // Half of one task rounds down to 0, so a thread does not lose its only task.
    EXPECT_EQ(GetNextTask(&s_, 1, 3).kind, TaskKind::None);
    EXPECT_EQ(s_.stacks[0].count, 1);
}

TEST_F(Scheduler, ThePoolDoublesWhenFull) {
    make(1);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(scheduler_place(&s_, solve(i)), 0);
    // -1 ends the free list: the 1000 initial slots are used up.
    EXPECT_EQ(s_.pool.freeHead, -1);
    // Growth must keep the old slots and their links. The new task takes slot 1000, the first new
    // one, and the free list continues at 1001.
    ASSERT_EQ(scheduler_place(&s_, solve(1000)), 0);
    EXPECT_EQ(s_.pool.capacity, 2000);
    EXPECT_EQ(s_.pool.heads[1], 1000);
    EXPECT_EQ(s_.pool.freeHead, 1001);
    // Thread 0's own stack is empty, so the tasks come from the pool, last placed first. Reaching
    // row 0 shows that the chain across the old and new slots is whole.
    for (int i = 1000; i >= 0; --i) ASSERT_EQ(GetNextTask(&s_, 0, 3).row, i);
    EXPECT_EQ(GetNextTask(&s_, 0, 3).kind, TaskKind::None);
}

// An allocator whose reallocation fails: a dynamic Cholesky that needs more
// than 1000 pooled tasks sees the failure (the flag and the answer) and ends with 1.
void* no_realloc(LaAllocator*, void*, std::uint64_t, std::uint32_t) { return nullptr; }

TEST_F(Scheduler, AFailedGrowthIsReported) {
    // A copy of the heap allocator's table, so that only reallocation differs.
    static LaAllocatorOps ops = *la_heap_allocator()->ops;
    ops.reallocate = &no_realloc;
    static LaAllocator stingy{&ops};
    make(1);
    // Swapped in after make, so the first 1000 slots exist and only the growth fails. The heap
    // allocator returns at the end, before TearDown destroys the pool.
    s_.pool.allocator = &stingy;
    for (int i = 0; i < 1000; ++i) scheduler_place(&s_, solve(i));
    EXPECT_EQ(scheduler_place(&s_, solve(1000)), 1);
    EXPECT_EQ(s_.pool.failed, 1);
    s_.pool.allocator = la_heap_allocator();
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// A thread count raised above the pool's size after the pool was made: the
// calls keep to the pool's threads instead of queueing a share behind one
// that waits for it.
TEST_F(LaEnvironment, ACountRaisedAboveThePoolKeepsToThePool) {
    configure(2, true, 1);
    // The host has eight cores, so 8 is stored uncut while the pool still has two threads.
    ASSERT_EQ(LA_SetIntParam(env_, 0, 8), 0);
    const int n = 600;
    auto A = testing::spd_full(n, 1, n);
    // The three calls share A: the factor, then its inverse, then the product of that inverse.
    // Only the answers are checked; a share that waited for itself would hang the test.
    EXPECT_EQ(LA_ParallelDenseCholesky(n, 0, 50, n, A.data(), nullptr, env_), 0);
    EXPECT_EQ(LA_ParallelFindInverseTriang(n, 0, 50, n, A.data(), env_), 0);
    EXPECT_EQ(LA_ParallelFormLtL(n, 0, 50, n, A.data(), env_), 0);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// An allocator that refuses every request from the limit-th on, and counts
// what is still allocated.
struct FailingAllocator {
    // Must stay the first member: the callbacks receive a pointer to base and cast it back to the
    // whole object.
    LaAllocator base{&kOps};
    // Counts allocations and reallocations together, refused ones included.
    int calls = 0;
    int limit = 0;
    int live = 0;

    static void* allocate(LaAllocator* a, std::uint64_t size, std::uint32_t flags) {
        auto* self = reinterpret_cast<FailingAllocator*>(a);
        // Requests are numbered from 0: with limit 2, requests 0 and 1 are served and 2 onwards
        // fail. Limit 0 refuses the first.
        if (self->calls++ >= self->limit) return nullptr;
        ++self->live;
        return la_heap_allocator()->ops->allocate(la_heap_allocator(), size, flags);
    }
    static void release(LaAllocator* a, void* block) {
        // A null block was never counted, so releasing it must not lower live.
        if (block == nullptr) return;
        --reinterpret_cast<FailingAllocator*>(a)->live;
        la_heap_allocator()->ops->free(la_heap_allocator(), block);
    }
    // Uses up a request but leaves live alone, since one block takes the place of another. After a
    // refusal the old block is still the caller's to free.
    static void* reallocate(LaAllocator* a, void* block, std::uint64_t size, std::uint32_t flags) {
        auto* self = reinterpret_cast<FailingAllocator*>(a);
        if (self->calls++ >= self->limit) return nullptr;
        return la_heap_allocator()->ops->reallocate(la_heap_allocator(), block, size, flags);
    }
    static const LaAllocatorOps kOps;
    static FailingAllocator g_failing;
};
const LaAllocatorOps FailingAllocator::kOps = {{nullptr, nullptr, nullptr}, &allocate, &release, &reallocate};
FailingAllocator FailingAllocator::g_failing;

// Every parallel routine, with memory running out at each of its requests in
// turn, answers 0 or 1, leaves nothing allocated and never hangs.
TEST_F(LaEnvironment, RunningOutOfMemoryAnswersOne) {
    FailingAllocator& fa = FailingAllocator::g_failing;
    const int n = 300, nb = 40;
    const auto A0 = testing::spd_full(n, 2, n);
    // A small dense matrix as lower CSC for the sparse factorisation.
    struct {
        int n = 12;
        std::vector<std::int32_t> colp{0}, rows;
        std::vector<double> vals;
    } sparse;
    const auto S = testing::spd_full(sparse.n, 3, sparse.n);
    // Each column lists its rows from the diagonal down, and colp gets the running total after it:
    // 0, 12, 23 and so on up to 78 entries.
    for (int j = 0; j < sparse.n; ++j) {
        for (int i = j; i < sparse.n; ++i) {
            sparse.rows.push_back(i);
            sparse.vals.push_back(S[static_cast<std::size_t>(j) * sparse.n + i]);
        }
        sparse.colp.push_back(static_cast<std::int32_t>(sparse.rows.size()));
    }
    for (int isStatic : {1, 0})
        for (bool pooled : {true, false}) {
            configure(4, pooled, isStatic);
            // Swapped in after configure, so the pool and the environment belong to the heap
            // allocator and only the requests of the calls below are counted.
            env_->allocator = &fa.base;
            for (int limit = 0; limit < 60; ++limit) {
                SCOPED_TRACE(::testing::Message() << "static " << isStatic << " pool " << pooled << " limit " << limit);
                // The counters are reset once per limit, not per routine, so the limit can fall in
                // any of the calls below, and every later request then fails too.
                fa.calls = 0;
                fa.limit = limit;
                fa.live = 0;
                auto A = A0;
                std::vector<double> work(static_cast<std::size_t>(n) * n);
                // A braced list is evaluated left to right, so each routine works on what the one
                // before left in A, even after a failure. The numbers are therefore not checked,
                // only the answers.
                const int answers[] = {LA_ParallelDenseCholesky(n, 0, nb, n, A.data(), nullptr, env_),
                                       LA_ParallelFindInverseTriang(n, 0, nb, n, A.data(), env_),
                                       LA_ParallelFormLtL(n, 0, nb, n, A.data(), env_)};
                for (int a : answers) EXPECT_TRUE(a == 0 || a == 1) << a;
                auto B = A0;
                EXPECT_LE(LA_ParallelABA(n, 0, nb, A.data(), n, B.data(), n, work.data(), env_), 1);
                SparseCholFactor* f = LA_SymbolicCholesky(env_, sparse.n, sparse.colp.data(), sparse.rows.data(), 3);
                // A null factor is an accepted outcome here, because the symbolic step may be the
                // one refused memory.
                if (f != nullptr) {
                    const int code = NumericCholParallel(env_, f, sparse.colp.data(), sparse.rows.data(), sparse.vals.data());
                    EXPECT_TRUE(code == 0 || code == 1) << code;
                    // Released whatever the numeric step answered, and before live is checked,
                    // since the factor holds blocks of its own.
                    LA_CleanUpCholesky(env_, &f);
                }
                EXPECT_EQ(fa.live, 0);
            }
            // Must come before the next configure, which destroys a pool made with the heap
            // allocator.
            env_->allocator = la_heap_allocator();
        }
}

}  // namespace
}  // namespace tavro
