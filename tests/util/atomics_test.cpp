#include "util/atomics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <set>
#include <thread>
#include <vector>

#include "host/status.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

TEST(AtomicWords, Contracts) {
    std::int64_t cell = 0;
    EXPECT_EQ(jqAtomicInit(&cell, 5), 0);
    EXPECT_EQ(cell, 5);
    EXPECT_EQ(jqAtomicSet(&cell, 4, 9), 0);
    EXPECT_EQ(cell, 5);
    EXPECT_EQ(jqAtomicSet(&cell, 5, 9), 1);
    EXPECT_EQ(cell, 9);
    jqAtomicInit(&cell, 1);
    EXPECT_EQ(jqAtomicAdd(&cell, -1), 0);
    jqAtomicInit(&cell, 0b1100);
    EXPECT_EQ(jqAtomicAnd(&cell, 0b0110), 0b0100);
    EXPECT_EQ(jqAtomicOr(&cell, 0b0001), 0b0101);
    EXPECT_EQ(jqAtomicDestroy(&cell), 0);
    EXPECT_EQ(cell, 0);
    EXPECT_EQ(max(-1, -2), -1);
    EXPECT_EQ(min(-1, -2), -2);
    EXPECT_EQ(lmin(7, 7), 7);
    EXPECT_EQ(lmax(std::int64_t{1} << 40, 3), std::int64_t{1} << 40);
}

TEST(AtomicWords, ConcurrentReadModifyWrite) {
    std::int64_t sum = 0, bits = 0, cas = 0;
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                jqAtomicAdd(&sum, 1);
                jqAtomicOr(&bits, std::int64_t{1} << (t * 4 + i % 4));
                // A compare-and-swap increment.
                for (;;) {
                    const std::int64_t seen = std::atomic_ref<std::int64_t>(cas).load();
                    if (jqAtomicSet(&cas, seen, seen + 1) == 1) break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(sum, kThreads * kRounds);
    EXPECT_EQ(cas, kThreads * kRounds);
    EXPECT_EQ(bits, (std::int64_t{1} << (kThreads * 4)) - 1);
    jqAtomicAnd(&bits, 0xF);
    EXPECT_EQ(bits, 0xF);
}

struct StackNode {
    std::int64_t payload;
    std::uintptr_t link;
};

TEST(LockedPopStack, LastInFirstOut) {
    std::uintptr_t head = 0;
    StackNode n1{.payload = 1, .link = 0}, n2{.payload = 2, .link = 0}, n3{.payload = 3, .link = 0};
    const auto off = static_cast<std::int64_t>(offsetof(StackNode, link));
    jqAStackPush(&head, &n1, off);
    jqAStackPush(&head, &n2, off);
    jqAStackPush(&head, &n3, off);
    EXPECT_EQ(jqAStackPop(&head, off), &n3);
    EXPECT_EQ(jqAStackPop(&head, off), &n2);
    EXPECT_EQ(jqAStackPop(&head, off), &n1);
    EXPECT_EQ(jqAStackPop(&head, off), nullptr);
}

TEST(LockedPopStack, PopWaitsForTheLock) {
    std::uintptr_t head = 0;
    StackNode n1{.payload = 1, .link = 0};
    const auto off = static_cast<std::int64_t>(offsetof(StackNode, link));
    jqAStackPush(&head, &n1, off);
    std::atomic_ref<std::uintptr_t>(head).fetch_or(1);  // another pop holds the lock
    std::atomic<void*> got{reinterpret_cast<void*>(1)};
    std::thread popper([&] { got = jqAStackPop(&head, off); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.load(), reinterpret_cast<void*>(1));  // still spinning
    std::atomic_ref<std::uintptr_t>(head).fetch_and(~std::uintptr_t{1});
    popper.join();
    EXPECT_EQ(got.load(), &n1);
}

TEST(LockedPopStack, ConcurrentPushPopKeepsEveryNode) {
    constexpr int kThreads = 8, kNodes = 4000, kRounds = 50;
    std::vector<StackNode> nodes(kThreads * kNodes);
    std::uintptr_t head = 0;
    const auto off = static_cast<std::int64_t>(offsetof(StackNode, link));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].payload = static_cast<std::int64_t>(i);
        jqAStackPush(&head, &nodes[i], off);
    }
    // Each thread pops nodes and pushes them back; nothing may be lost or
    // handed out twice at once.
    std::vector<std::atomic<int>> owners(nodes.size());
    std::atomic<bool> doubleOwned{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<StackNode*> mine;
            for (int r = 0; r < kRounds; ++r) {
                for (int i = 0; i < kNodes / 4; ++i) {
                    auto* n = static_cast<StackNode*>(jqAStackPop(&head, off));
                    if (n == nullptr) break;
                    if (owners[static_cast<std::size_t>(n->payload)].fetch_add(1) != 0) doubleOwned = true;
                    mine.push_back(n);
                }
                for (StackNode* n : mine) {
                    owners[static_cast<std::size_t>(n->payload)].fetch_sub(1);
                    jqAStackPush(&head, n, off);
                }
                mine.clear();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(doubleOwned.load());
    std::set<std::int64_t> seen;
    while (auto* n = static_cast<StackNode*>(jqAStackPop(&head, off))) EXPECT_TRUE(seen.insert(n->payload).second);
    EXPECT_EQ(seen.size(), nodes.size());
}

class KernelWaitTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

TEST_F(KernelWaitTest, WaitsOnTheCallingThreadsTask) {
    KernelHandle* k = host.kernel.handle();
    KernelEvent* work = k->jqEventCreate();
    KernelEvent* end = k->jqEventCreate();
    end->ops->post(end, 0);
    KernelEvent* events[2] = {work, end};
    std::int32_t which = -1;
    EXPECT_EQ(jqWait(nullptr, 2, events, &which, 0, 0), 0);
    EXPECT_EQ(which, 1);
    work->ops->destroy(work);
    end->ops->destroy(end);
}

KernelTask* no_task() { return nullptr; }

TEST_F(KernelWaitTest, NoTaskAtAll) {
    KernelHandle* k = host.kernel.handle();
    const KernelHandle saved = *k;
    k->jqCurrentTask = &no_task;
    k->jqDefaultTask = &no_task;
    std::int32_t which = 0;
    EXPECT_EQ(static_cast<std::uint32_t>(jqWait(nullptr, 0, nullptr, &which, 0, 0)), kStatusNoTask);
    EXPECT_EQ(static_cast<std::uint32_t>(jqWait(reinterpret_cast<KernelTask*>(k), 0, nullptr, &which, 0, 0)),
              kStatusNoTask);
    *k = saved;
}

std::int32_t g_timeChanges = 0;
void count_time_change() { ++g_timeChanges; }

TEST_F(KernelWaitTest, Clocks) {
    char stamp[12];
    bkzGetLogTime(stamp);
    EXPECT_EQ(stamp[0], '[');
    EXPECT_EQ(stamp[3], ':');
    EXPECT_EQ(stamp[6], ':');
    EXPECT_EQ(stamp[9], ']');
    EXPECT_EQ(stamp[10], ' ');
    EXPECT_EQ(stamp[11], '\0');
    std::int32_t h = -1, m = -1;
    double s = -1;
    EXPECT_EQ(jqztime(&h, &m, &s), 0);
    EXPECT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 61);
    EXPECT_LT(jqzTimeUsec(0), 1000000);
    EXPECT_GE(jqzTimeUsec(0), 0);

    const char32_t source[] = U"abc";
    char32_t target[32];
    bkzAddTimeT(source, target, nullptr, 0x20000);
    EXPECT_EQ(target[0], U'[');
    EXPECT_EQ(std::u32string(target + 11), U"abc");
    bkzAddTimeT(source, target, nullptr, 0x20000 | 0x200000);
    EXPECT_EQ(std::u32string(target), U"abc");

    host.kernel.handle()->jqTimeChanged = &count_time_change;
    bkz_lasttime = 0;  // far in the past: a jump
    const double now = bkztod();
    EXPECT_EQ(g_timeChanges, 1);
    EXPECT_NEAR(static_cast<double>(bkz_lasttime), now, 1.0);
    bkztod();
    EXPECT_EQ(g_timeChanges, 1);  // no jump since
    host.kernel.handle()->jqTimeChanged = nullptr;
}

}  // namespace
}  // namespace tavro
