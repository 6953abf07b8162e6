// Memory pools: zero-filled blocks, release, and exhaustion.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/module_fixture.h"
#include "host/services.h"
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
