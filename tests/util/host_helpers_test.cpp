// Pool blocks, methods by key and the output-failure exit.
#include <gtest/gtest.h>

#include <vector>

#include "host/status.h"
#include "platform/output_objects.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

struct Call {
    OutputObject* object;
    void* bound;
    std::int64_t value;
    std::int64_t count;
    int which;
};
std::vector<Call> g_calls;

template <int Which>
std::int32_t record(OutputObject* object, void* bound, std::int64_t value, std::int64_t count, OutputAttr*, MethodEntry*) {
    g_calls.push_back({object, bound, value, count, Which});
    return Which;
}

TEST(Wobmth, SearchesTheClassChain) {
    int boundArg = 0;
    platform::ClassBuilder grand(nullptr, 3);
    grand.method(9, &record<1>, -7, &boundArg).method(5, &record<2>);
    platform::ClassBuilder parent(grand.cls(), 3);
    parent.method(5, &record<3>);
    // Key 13 lands on head 1 of the child, which is empty; the child has a
    // method on another head.
    platform::ClassBuilder child(parent.cls(), 3);
    child.method(6, &record<4>);
    OutputObject object{child.cls()};

    struct Case {
        std::int32_t key;
        std::int32_t result;
    };
    const Case cases[] = {
        {9, 1},  // only the grandparent has it
        {5, 3},  // the nearest class wins
        {6, 4},
        {13, static_cast<std::int32_t>(kStatusNoMethod)},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        EXPECT_EQ(wobmth(&object, nullptr, c.key, 2, nullptr), c.result) << c.key;
        if (c.result > 0) {
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0].object, &object);
            EXPECT_EQ(g_calls[0].count, 2);
        } else {
            EXPECT_TRUE(g_calls.empty());
        }
    }
    g_calls.clear();
    wobmth(&object, nullptr, 9, 0, nullptr);
    EXPECT_EQ(g_calls[0].bound, &boundArg);
    EXPECT_EQ(g_calls[0].value, -7);

    // Starting at an explicit class skips the object's own.
    g_calls.clear();
    EXPECT_EQ(wobmth(&object, grand.cls(), 5, 0, nullptr), 2);
}

class HelpersTest : public ModuleTest {};

TEST_F(HelpersTest, OutputFailureExit) {
    EXPECT_EQ(inStep([] { zkvtexit(static_cast<std::int32_t>(kStatusBenignOutput)); }), -1);
    EXPECT_EQ(inStep([] { zkvtexit(static_cast<std::int32_t>(kStatusNoMethod)); }), 120);
    EXPECT_NE(callLog().find("no method"), std::string::npos) << callLog();
}

struct FakePool : HostPool {
    std::uint64_t askedSize = 0;
    std::int32_t askedFlags = 0;
    std::int64_t freedSize = 0;
    std::int32_t freedFlags = 0;
    void* freedBlock = nullptr;
    char block[16] = {};
};

TEST(PoolBlocks, ArgumentsPassThrough) {
    static const PoolOps ops = {
        [](HostPool* p, std::uint64_t size, std::int32_t flags) -> void* {
            auto* f = static_cast<FakePool*>(p);
            f->askedSize = size;
            f->askedFlags = flags;
            return f->block;
        },
        [](HostPool* p, void* block, std::int64_t size, std::int32_t flags) -> std::int64_t {
            auto* f = static_cast<FakePool*>(p);
            f->freedBlock = block;
            f->freedSize = size;
            f->freedFlags = flags;
            return 0;
        },
    };
    FakePool pool;
    pool.ops = &ops;
    void* b = vmalcp_handler(&pool, 48, -2);
    EXPECT_EQ(b, pool.block);
    EXPECT_EQ(pool.askedSize, 48u);
    EXPECT_EQ(pool.askedFlags, -2);
    EXPECT_EQ(vmfree_handler(&pool, b, -1, 4), 0);
    EXPECT_EQ(pool.freedBlock, pool.block);
    EXPECT_EQ(pool.freedSize, -1);
    EXPECT_EQ(pool.freedFlags, 4);
}

}  // namespace
}  // namespace tavro
