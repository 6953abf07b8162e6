// The kernel layer: events, tasks and waits, the worker-pool extension and the
// name/value store.
#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <utility>
#include <vector>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "host/services.h"
#include "platform/kernel.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// Drives the kernel through the function tables its objects carry: the handle creates events,
// tasks and pools and loads extensions by name, and each object is then used and destroyed through
// its ops. Tasks and pool workers report back through events, so a test waits for the event before
// it reads their results. A waiting thread is adopted before jqCurrentTask is asked for the task
// it waits as. Extensions are destroyed after the objects they created. WorkerGang is a plain C++
// class and is tested without the fixture.
class KernelTest : public ModuleTest {};

TEST_F(KernelTest, TaskPostsItsEndEventAndWaitSeesIt) {
    KernelHandle* k = Exported_JQHandle;
    ASSERT_NE(k, nullptr);
    host.kernel.adoptCallingThread();
    KernelEvent* work = k->jqEventCreate();
    KernelEvent* end = k->jqEventCreate();
    // Static because a lambda passed as a plain function pointer cannot capture; the assignment
    // below clears what an earlier repeat of the test in the same process would leave.
    static std::atomic<int> ran{0};
    ran = 0;
    static int seven = 7;
    KernelTask* task = k->jqTaskCreate([](void* arg) { ran = *static_cast<int*>(arg); }, &seven, end);
    ASSERT_NE(task, nullptr);
    KernelTask* self = k->jqCurrentTask();
    ASSERT_NE(self, nullptr);
    KernelEvent* events[2] = {work, end};
    std::int32_t which = -1;
    // Nothing posts work, so the wait must end on one event of the two, and which gives that
    // event's place in the array: 1 for end.
    EXPECT_EQ(self->ops->wait(self, 2, events, &which, 0, 0), 0);
    EXPECT_EQ(which, 1);
    EXPECT_EQ(ran.load(), 7);
    EXPECT_EQ(end->ops->test(end), 1);
    EXPECT_EQ(work->ops->test(work), 0);
    // The wait did not consume the post, since test still gave 1 after it; the event stays posted
    // until this reset.
    end->ops->reset(end);
    EXPECT_EQ(end->ops->test(end), 0);
    // Joined before the events are destroyed, because the task posts end and could otherwise still
    // be using it.
    host.kernel.joinTasks(true);
    work->ops->destroy(work);
    end->ops->destroy(end);
}

TEST_F(KernelTest, WorkerPoolRunsEveryItemBeforePostingEmpty) {
    KernelHandle* k = Exported_JQHandle;
    const char32_t name[] = U"jqepdl";
    auto* ext = static_cast<PuddleExtension*>(k->jqExtensionLoad(name, 6, 0));
    ASSERT_NE(ext, nullptr);
    static std::atomic<long> sum{0};
    sum = 0;
    PuddlePoolObject* pool = ext->ops->createPool(
        ext, 3, 3, 1, [](void*, void* item) { sum += *static_cast<long*>(item); }, nullptr, nullptr, 0x80000000u);
    ASSERT_NE(pool, nullptr);
    std::vector<long> items(1000);
    for (long i = 0; i < 1000; ++i) items[static_cast<std::size_t>(i)] = i;
    for (int batch = 0; batch < 3; ++batch) {
        // Queues the address of each element, which a worker reads later, so the vector must not
        // be resized or destroyed before the batch is done.
        for (long& v : items) ASSERT_EQ(pool->ops->enqueue(pool, &v, 0, 0, 0), 0);
        KernelEvent* done = k->jqEventCreate();
        // Asked for once the whole batch is queued. The sum is read right after the wait, so the
        // event must mean that the items have finished, not merely left the queue.
        ASSERT_EQ(pool->ops->postWhenEmpty(pool, done), 0);
        host.kernel.adoptCallingThread();
        KernelTask* self = k->jqCurrentTask();
        std::int32_t which = -1;
        self->ops->wait(self, 1, &done, &which, 0, 0);
        done->ops->destroy(done);
        pool->ops->reset(pool);
        // The numbers 0 to 999 add up to 499500, and sum is not cleared between batches, so the
        // totals are 499500, 999000 and 1498500.
        EXPECT_EQ(sum.load(), 499500L * (batch + 1));
    }
    pool->ops->shutdown(pool, 0, 0, 0);
    pool->ops->destroy(pool);
    ext->ops->destroy(ext);

    const char32_t other[] = U"nosuch";
    EXPECT_EQ(k->jqExtensionLoad(other, 6, 0), nullptr);
}

TEST(WorkerGang, RunsEveryIndexOnceLoopAfterLoopAndPassesOnAFailure) {
    for (const int threads : {1, 4}) {
        platform::WorkerGang gang(threads);
        EXPECT_EQ(gang.threads(), threads);
        // One gang runs all four loops: an empty one, two with fewer indices than the four
        // threads, and one with far more.
        for (const std::size_t count : {0u, 1u, 3u, 1000u}) {
            std::vector<std::atomic<int>> seen(count);
            gang.run(count, [&](std::size_t i) { ++seen[i]; });
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << threads << " " << i;
        }
        std::atomic<int> ran{0};
        // The count goes up before the throw, so index 7 is included in the 50. The exception must
        // reach the caller of run without cutting the loop short.
        EXPECT_THROW(gang.run(50, [&](std::size_t i) {
            ++ran;
            if (i == 7) throw std::runtime_error("seven");
        }),
                     std::runtime_error);
        EXPECT_EQ(ran.load(), 50);  // the other indices still ran
        // The gang must stay usable after a failure: two more indices bring 50 to 52.
        gang.run(2, [&](std::size_t) { ++ran; });
        EXPECT_EQ(ran.load(), 52);
    }
}

TEST_F(KernelTest, NameValueStore) {
    KernelHandle* k = Exported_JQHandle;
    std::int64_t cpus = 0, cores = 0, size = 0;
    ASSERT_EQ(k->jqNameValueGet("host.cpucount", 13, kNameValueInt64, &cpus, &size), 0);
    ASSERT_EQ(k->jqNameValueGet("host.cpucorecount", 17, kNameValueInt64, &cores, &size), 0);
    EXPECT_GE(cpus, 1);
    EXPECT_GE(cores, 1);
    // A core may run several hardware threads, so the cores can be fewer than the processors but
    // not more.
    EXPECT_LE(cores, cpus);

    const double v = 2.5;
    EXPECT_EQ(k->jqNameValueSet("my.value", 8, kNameValueDouble, &v, 8), 0);
    double back = 0;
    EXPECT_EQ(k->jqNameValueGet("my.value", 8, kNameValueDouble, &back, &size), 0);
    EXPECT_EQ(back, 2.5);
    EXPECT_EQ(k->jqNameExists("my.value", 8), 1);
    EXPECT_EQ(k->jqNameExists("no.value", 8), 0);

    ::setenv("TAVRO_TEST_ENV", "MTHYBRID", 1);
    char text[32] = {};
    std::int64_t capacity = sizeof text;
    // The OSENV. prefix directs the lookup to the process environment. The name's length is passed
    // by hand: 6 for the prefix and 14 for the variable make 20.
    EXPECT_EQ(k->jqNameValueGet("OSENV.TAVRO_TEST_ENV", 20, kNameValueText, text, &capacity), 0);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(capacity)), "MTHYBRID");
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// Pools, trees and associative arrays of the kernel extensions, and a task's
// math handler resuming at its restart point.
TEST_F(KernelTest, TreesPoolsAndAssociativeArrays) {
    KernelHandle* k = Exported_JQHandle;
    PoolCreateParms parms{};
    PoolAllocator* pool = k->jqPoolCreate(&parms, 0, "Test pool");
    ASSERT_NE(pool, nullptr);
    // The links sit inside the caller's node, so the nodes must outlive the tree; that is why the
    // tree is destroyed before the pool that holds them.
    struct Node {
        KernelTreeLinks links;
        double key;
    };
    auto* nodes = static_cast<Node*>(pool->ops->allocate(pool, 4 * sizeof(Node), kPoolZeroFill));
    const char32_t avl[] = U"jqeavl";
    auto* trees = static_cast<KernelTreeExtension*>(k->jqExtensionLoad(avl, 6, 0));
    ASSERT_NE(trees, nullptr);
    KernelTreeParms tp{};
    // The first word is the number of key elements, 1 here and 2 for the pairs below; the second
    // is the key's byte offset in the node and the third its element type.
    tp.words[0] = 1;
    tp.words[1] = static_cast<std::int32_t>(offsetof(Node, key));
    tp.words[2] = kTreeKeyDouble;
    tp.words[3] = 1;
    KernelTree* tree = trees->ops->create(trees, &tp);
    const double keys[] = {3, -1, 3, 2};
    for (int i = 0; i < 4; ++i) {
        nodes[i].key = keys[i];
        void* held = tree->ops->insert(tree, &nodes[i]);
        // Insert returns the node that holds the key. The third insert repeats the key 3, so it
        // gives back nodes[0] and nodes[2] stays out of the tree, which leaves three keys to walk.
        EXPECT_EQ(held, i == 2 ? static_cast<void*>(&nodes[0]) : static_cast<void*>(&nodes[i]));
    }
    std::vector<double> walked;
    for (void* p = tree->ops->first(tree); p != nullptr; p = tree->ops->next(tree, p)) walked.push_back(static_cast<Node*>(p)->key);
    EXPECT_EQ(walked, (std::vector<double>{-1, 2, 3}));
    const double absent = 7;
    EXPECT_EQ(tree->ops->find(tree, &absent), nullptr);
    tree->ops->destroy(tree);

    // A key of two signed ints: every element counts, the first first.
    struct PairNode {
        KernelTreeLinks links;
        std::int32_t key[2];
    };
    tp.words[0] = 2;
    tp.words[1] = static_cast<std::int32_t>(offsetof(PairNode, key));
    tp.words[2] = kTreeKeyInt32;
    tree = trees->ops->create(trees, &tp);
    // Compared as unsigned, -1 would sort last; compared by the first element alone, {1, 0} would
    // be a duplicate of {1, 3}. The second {1, 3} is a true duplicate, so five inserts leave four
    // entries.
    PairNode pairs[] = {{{}, {1, 3}}, {{}, {1, 0}}, {{}, {-1, 9}}, {{}, {1, 3}}, {{}, {0, 0}}};
    for (PairNode& p : pairs) tree->ops->insert(tree, &p);
    std::vector<std::pair<int, int>> pairWalk;
    for (void* p = tree->ops->first(tree); p != nullptr; p = tree->ops->next(tree, p))
        pairWalk.emplace_back(static_cast<PairNode*>(p)->key[0], static_cast<PairNode*>(p)->key[1]);
    EXPECT_EQ(pairWalk, (std::vector<std::pair<int, int>>{{-1, 9}, {0, 0}, {1, 0}, {1, 3}}));
    const std::int32_t wanted[2] = {1, 0};
    EXPECT_EQ(tree->ops->find(tree, wanted), &pairs[1]);
    tree->ops->destroy(tree);
    trees->ops->destroy(trees);

    const char32_t aa[] = U"jqeaa";
    auto* arrays = static_cast<KernelAssocExtension*>(k->jqExtensionLoad(aa, 5, 0));
    KernelAssocParms ap{};
    ap.words[0] = 4;
    KernelAssocArray* array = arrays->ops->create(arrays, &ap);
    const std::int32_t seven = 7;
    EXPECT_EQ(array->ops->insert(array, &seven, "key", 3), 0);
    void* found = nullptr;
    ASSERT_EQ(array->ops->lookup(array, "key", 3, &found), 0);
    EXPECT_EQ(*static_cast<std::int32_t*>(found), 7);
    // Differs from the stored key in the last character alone, so a comparison of fewer than 3
    // characters would wrongly find it.
    EXPECT_NE(array->ops->lookup(array, "kez", 3, &found), 0);
    array->ops->destroy(array);
    arrays->ops->destroy(arrays);
    pool->ops->destroy(pool);
}

TEST_F(KernelTest, MathHandlerResumesTheTask) {
    KernelHandle* k = Exported_JQHandle;
    struct State {
        sigjmp_buf restart;
        std::int32_t code = -1;
        int resumed = 0;
    };
    static State state;
    KernelEvent* end = k->jqEventCreate();
    KernelTask* task = k->jqTaskCreate(
        [](void*) {
            KernelTask* self = Exported_JQHandle->jqCurrentTask();
            // Registered before the signal is raised, since the default action of SIGFPE ends the
            // process.
            void* h = self->ops->addMathHandler(
                self,
                [](KernelTask* t, void*, std::int32_t code) {
                    state.code = code;
                    t->ops->resume(t, &state.restart);
                },
                nullptr, 0);
            // The first return is 0 and leads to raise; the handler then resumes at restart, where
            // sigsetjmp returns again with a nonzero value and sets resumed. The argument 1 saves
            // the signal mask, so that a siglongjmp back also unblocks SIGFPE.
            if (sigsetjmp(state.restart, 1) != 0) state.resumed = 1;
            else raise(SIGFPE);
            self->ops->removeMathHandler(self, h);
        },
        nullptr, end);
    ASSERT_NE(task, nullptr);
    // Polls instead of waiting, so this thread needs no task of its own; state is read only after
    // the task has posted its end.
    while (end->ops->test(end) == 0) {
    }
    task->ops->release(task);
    end->ops->destroy(end);
    EXPECT_EQ(state.resumed, 1);
    EXPECT_NE(state.code, -1);  // the handler ran with the fault code
}

}  // namespace
}  // namespace tavro
