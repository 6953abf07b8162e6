// The host's real-memory figures: the machine's memory, and what a step may
// still take under the memory available and the process's limits.
#include "platform/real_memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace tavro {
namespace {

TEST(RealMemory, TheLeastOfTheMemoryAvailableAndTheRoomUnderEachLimit) {
    constexpr double GB = 1e9;
    struct Case {
        const char* name;
        platform::MemoryFacts facts;
        double physical, available;
    };
    const Case cases[] = {
        {"no limits", {16 * GB, 10 * GB, -1, 0.5 * GB, -1, 0.2 * GB}, 16 * GB, 10 * GB},
        {"ulimit -v", {16 * GB, 10 * GB, 2 * GB, 0.5 * GB, -1, 0.2 * GB}, 16 * GB, 1.5 * GB},
        {"ulimit -d", {16 * GB, 10 * GB, 2 * GB, 0.5 * GB, 1 * GB, 0.2 * GB}, 16 * GB, 0.8 * GB},
        {"a limit above the memory available", {16 * GB, 3 * GB, 64 * GB, 0.5 * GB, -1, 0}, 16 * GB, 3 * GB},
        {"past the limit already", {16 * GB, 10 * GB, 2 * GB, 2.5 * GB, -1, 0}, 16 * GB, 0},
        {"nothing available said", {16 * GB, -1, -1, 0.5 * GB, -1, 0}, 16 * GB, 16 * GB},
        {"nothing said at all", {-1, -1, -1, 0, -1, 0}, 1e9, 1e9},
    };
    for (const Case& c : cases) {
        const RealMemory m = platform::real_memory_of(c.facts);
        EXPECT_DOUBLE_EQ(m.physical, c.physical) << c.name;
        EXPECT_DOUBLE_EQ(m.available, c.available) << c.name;
    }
}

// The facts are the process's own: its address-space limit as getrlimit
// gives it, an address space and memory figures that are there.
TEST(RealMemory, TheFactsAreThoseOfTheProcess) {
    const platform::MemoryFacts f = platform::memory_facts();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &limit), 0);
    EXPECT_EQ(f.addressLimit, limit.rlim_cur == RLIM_INFINITY ? -1.0 : static_cast<double>(limit.rlim_cur));
    EXPECT_GT(f.addressUsed, 0.0);
    EXPECT_GT(f.physical, 0.0);
    EXPECT_GE(f.available, 0.0);
    EXPECT_LE(platform::real_memory_now().available, f.physical);
}

}  // namespace
}  // namespace tavro
