// Memory pools: zero-filled blocks, release, and exhaustion.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "support/module_fixture.h"
#include "host/services.h"
#include "platform/large_buffer.h"
#include "util/host_helpers.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

class PoolsTest : public ModuleTest {};

TEST_F(PoolsTest, BlocksAreZeroAndReleased) {
    HostPool* pool = xmpoolc(0, 1024, 2);
    ASSERT_NE(pool, nullptr);
    for (int round = 0; round < 3; ++round) {
        auto* block = static_cast<unsigned char*>(vmalcp_handler(pool, 4096, 0x3004));
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
        std::memset(block, 0xAB, 4096);
        vmfree_handler(pool, block, -1, 4);
    }
    EXPECT_EQ(host.pools.bytesInUse(), 0);
    vmalcp_handler(pool, 100, 0x3004);
    vmalcp_handler(pool, 200, 0x3004);
    EXPECT_EQ(host.pools.bytesInUse(), 300);
    xmpoold(pool);
    EXPECT_EQ(host.pools.bytesInUse(), 0);
    EXPECT_EQ(host.pools.livePools(), 0u);
}

// A large block lives in the utility files' kept memory when a buffer large
// enough is kept: it reads as zeros, and its memory goes back to be kept
// when the block is freed (a smaller kept buffer stays kept).
TEST_F(PoolsTest, LargeBlocksReuseKeptMemory) {
    const std::size_t large = std::size_t{32} << 20, small = std::size_t{1} << 20;
    platform::LargeBuffer kept, little;
    ASSERT_TRUE(kept.reserve(large) && little.reserve(small));
    std::memset(kept.data(), 0xAB, kept.capacity());
    const char* keptAt = kept.data();
    host.files.lend(std::move(kept));
    host.files.lend(std::move(little));
    const std::int64_t held = host.files.memoryHeld();
    HostPool* pool = xmpoolc(0, 1024, 2);
    const std::size_t bytes = std::size_t{20} << 20;
    auto* block = static_cast<unsigned char*>(vmalcp_handler(pool, bytes, 0x3004));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(reinterpret_cast<const char*>(block) > keptAt && reinterpret_cast<const char*>(block) < keptAt + large);
    for (std::size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(block[bytes - 1], 0);
    EXPECT_LT(host.files.memoryHeld(), held);
    vmfree_handler(pool, block, -1, 4);
    // The kept buffer came back cut to the block's whole 2 MiB pages: the
    // pages beyond went back to the system when the block took it.
    const auto blockPages = static_cast<std::int64_t>(std::size_t{22} << 20);
    EXPECT_EQ(host.files.memoryHeld(), held - static_cast<std::int64_t>(large) + blockPages);
    // Too small a kept buffer is not taken: the block comes from the heap.
    host.files.releaseKept(std::int64_t{1} << 40);
    platform::LargeBuffer tiny;
    ASSERT_TRUE(tiny.reserve(small));
    host.files.lend(std::move(tiny));
    block = static_cast<unsigned char*>(vmalcp_handler(pool, bytes, 0x3004));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0);
    xmpoold(pool);
    EXPECT_EQ(host.pools.bytesInUse(), 0);
}

// A budgeted request is met only while the utility files' memory budget has
// room for it besides what the files hold, files in memory moving to disk
// to make room; while it lives a file moves to disk sooner, and freeing it
// gives the room back. An unbudgeted soft request is not held to the
// budget.
TEST_F(PoolsTest, BudgetedRequestsShareTheFilesBudget) {
    const std::int64_t mib = std::int64_t{1} << 20;
    host.files.setSpillBytes(4 * mib);
    HostPool* pool = xmpoolc(0, 1024, 2);
    const std::int32_t budgeted = 0x2004 | kPoolSoft | kPoolBudgeted;
    EXPECT_EQ(vmalcp_handler(pool, 5 * mib, budgeted), nullptr);
    EXPECT_EQ(host.files.memoryHeld(), 0);
    void* block = vmalcp_handler(pool, 3 * mib, budgeted);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(host.files.memoryHeld(), 3 * mib);
    EXPECT_EQ(vmalcp_handler(pool, 2 * mib, budgeted), nullptr);
    SeqFile* file = nullptr;
    ASSERT_EQ(host.files.open(&file), 0);
    const std::vector<char> bytes(static_cast<std::size_t>(2 * mib), 'x');
    ASSERT_EQ(host.files.write(file, bytes.data(), 2 * mib), 0);
    EXPECT_TRUE(platform::UtilityFiles::onDisk(file));
    host.files.close(file);
    vmfree_handler(pool, block, -1, 4);
    EXPECT_EQ(host.files.memoryHeld(), 0);
    EXPECT_NE(vmalcp_handler(pool, 5 * mib, 0x2004 | kPoolSoft), nullptr);
    // A file in memory moves to disk to make room, and reads the same there.
    ASSERT_EQ(host.files.open(&file), 0);
    std::vector<char> rows(static_cast<std::size_t>(3 * mib));
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<char>(i * 7 % 251);
    ASSERT_EQ(host.files.write(file, rows.data(), 3 * mib), 0);
    ASSERT_FALSE(platform::UtilityFiles::onDisk(file));
    block = vmalcp_handler(pool, 2 * mib, budgeted);
    EXPECT_NE(block, nullptr);
    EXPECT_TRUE(platform::UtilityFiles::onDisk(file));
    EXPECT_LE(host.files.memoryHeld(), 4 * mib);
    std::vector<char> back(rows.size());
    ASSERT_EQ(host.files.point(file, 0), 0);
    ASSERT_EQ(host.files.read(file, back.data(), 3 * mib), 0);
    EXPECT_TRUE(back == rows);
    host.files.close(file);
    xmpoold(pool);
    EXPECT_EQ(host.files.memoryHeld(), 0);
}

TEST_F(PoolsTest, StepReleasesItsPools) {
    inStep([&] {
        HostPool* pool = xmpoolc(0, 1024, 4098);
        vmalcp_handler(pool, 1000, 0x3004);
        vmalcp_handler(host.anchor()->taskPool, 10, 0x3006);
        EXPECT_EQ(host.pools.livePools(), 3u);  // with the task and parse pools
    });
    EXPECT_EQ(host.pools.livePools(), 0u);
    EXPECT_EQ(host.pools.bytesInUse(), 0);
}

TEST_F(PoolsTest, ExhaustionEndsTheStepWith1016AndNamesTheSize) {
    host.pools.setCap(1 << 20);
    const int code = inStep([] {
        HostPool* pool = xmpoolc(0, 1024, 2);
        vmalcp_handler(pool, 1000, 0x3004);
        vmalcp_handler(pool, 2000000, 0x3004);
        ADD_FAILURE() << "the request should have ended the step";
    });
    EXPECT_EQ(code, 1016);
    EXPECT_NE(callLog().find("2000000 bytes"), std::string::npos) << callLog();

    // A soft request that fails gives null and the step goes on.
    EXPECT_EQ(inStep([] {
                  HostPool* pool = xmpoolc(0, 1024, 2);
                  EXPECT_EQ(vmalcp_handler(pool, 2000000, 0x2004 | kPoolSoft), nullptr);
              }),
              -1);  // the step was not ended

    // Off the step's thread a failed request gives null.
    inStep([&] {
        HostPool* pool = xmpoolc(0, 1024, 2);
        void* result = reinterpret_cast<void*>(1);
        std::thread worker([&] { result = vmalcp_handler(pool, 2000000, 0x3004); });
        worker.join();
        EXPECT_EQ(result, nullptr);
    });
}

}  // namespace
}  // namespace tavro
