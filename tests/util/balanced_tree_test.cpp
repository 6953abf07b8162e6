#include "util/balanced_tree.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <vector>

#include "host/status.h"
#include "platform/step_exit.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

struct Rec {
    TreeRecord header;
    double key;
    int payload;
};

constexpr auto kOff = static_cast<std::int32_t>(offsetof(Rec, key));

std::int32_t by_key(const void* a, const void* b, std::int32_t, std::int32_t offset) {
    const double x = *reinterpret_cast<const double*>(static_cast<const char*>(a) + offset);
    const double y = *reinterpret_cast<const double*>(static_cast<const char*>(b) + offset);
    return x < y ? -1 : x > y ? 1 : 0;
}

double key_of(const TreeRecord* r) { return reinterpret_cast<const Rec*>(r)->key; }

int check(const TreeRecord* n, std::size_t* count) {
    if (n == nullptr) return 0;
    ++*count;
    if (n->left != nullptr) {
        EXPECT_LT(key_of(n->left), key_of(n));
    }
    if (n->right != nullptr) {
        EXPECT_GT(key_of(n->right), key_of(n));
    }
    const int lh = check(n->left, count);
    const int rh = check(n->right, count);
    EXPECT_EQ(n->balance, rh - lh);
    return 1 + std::max(lh, rh);
}

class BalancedTreeTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

TEST_F(BalancedTreeTest, InsertFindAndRotations) {
    Rec r[4] = {};
    TreeRecord* root = nullptr;
    r[0].key = 1;
    EXPECT_EQ(ztrebdf(&root, &r[0].header, 8, kOff, &by_key), &r[0].header);
    EXPECT_EQ(root, &r[0].header);
    EXPECT_EQ(root->balance, 0);
    r[1].key = 2;
    r[2].key = 3;
    ztrebdf(&root, &r[1].header, 8, kOff, &by_key);
    ztrebdf(&root, &r[2].header, 8, kOff, &by_key);
    EXPECT_EQ(root, &r[1].header);
    r[3].key = 2;
    EXPECT_EQ(ztrebdf(&root, &r[3].header, 8, kOff, &by_key), &r[1].header);
    EXPECT_EQ(ztrefdf(&root, &r[3], 8, kOff, &by_key), &r[1].header);
    Rec probe{};
    probe.key = 9;
    EXPECT_EQ(ztrefdf(&root, &probe, 8, kOff, &by_key), nullptr);
    TreeRecord* empty = nullptr;
    EXPECT_EQ(ztrefdf(&empty, &probe, 8, kOff, &by_key), nullptr);
    // The default comparison of doubles (negative key length).
    EXPECT_EQ(ztrefdf(&root, &r[3], -1, kOff, nullptr), &r[1].header);
    EXPECT_LT(ztrecc("ab", "ac", 1, 1), 0);
}

TEST_F(BalancedTreeTest, AgreesWithStdMapAndWalksInOrder) {
    constexpr int kOps = 1000000;
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> pick(0, 200000);
    std::vector<Rec> records(kOps);
    std::map<double, Rec*> oracle;
    TreeRecord* root = nullptr;
    for (int i = 0; i < kOps; ++i) {
        Rec& r = records[static_cast<std::size_t>(i)];
        r.key = pick(rng) * 0.5;
        r.payload = i;
        auto [it, inserted] = oracle.emplace(r.key, &r);
        if (rng() % 2 == 0) {
            ASSERT_EQ(ztrebdf(&root, &r.header, 8, kOff, &by_key), &it->second->header);
        } else if (inserted) {
            oracle.erase(it);  // searched only
            ASSERT_EQ(ztrefdf(&root, &r, 8, kOff, &by_key), nullptr);
        } else {
            ASSERT_EQ(ztrefdf(&root, &r, 8, kOff, &by_key), &it->second->header);
        }
    }
    std::size_t count = 0;
    check(root, &count);
    EXPECT_EQ(count, oracle.size());
    for (int pass = 0; pass < 2; ++pass) {
        auto it = oracle.begin();
        while (TreeRecord* t = ztreord(root)) {
            ASSERT_NE(it, oracle.end());
            ASSERT_EQ(t, &it->second->header);
            ++it;
        }
        EXPECT_EQ(it, oracle.end());
        EXPECT_NE(root->balance, kTreeWalkMark);  // restored
    }
}

TEST_F(BalancedTreeTest, WalkStopsEarlyAndRestarts) {
    Rec r[3] = {};
    TreeRecord* root = nullptr;
    for (int i = 0; i < 3; ++i) {
        r[i].key = 3 - i;
        ztrebdf(&root, &r[i].header, 8, kOff, &by_key);
    }
    TreeRecord* savedLeft = root->left;
    const std::int16_t savedBalance = root->balance;
    EXPECT_EQ(ztreofx(root), savedBalance);  // no walk: the balance
    EXPECT_EQ(ztreord(root), &r[2].header);
    EXPECT_EQ(root->balance, kTreeWalkMark);
    ztreofx(root);
    EXPECT_EQ(root->left, savedLeft);
    EXPECT_EQ(root->balance, savedBalance);
    std::vector<double> keys;
    while (TreeRecord* t = ztreord(root)) keys.push_back(key_of(t));
    EXPECT_EQ(keys, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(root->left, savedLeft);
    EXPECT_EQ(ztreord(nullptr), nullptr);
}

TEST_F(BalancedTreeTest, FlattensIntoList) {
    Rec r[5] = {};
    TreeRecord* root = nullptr;
    const double keys[] = {4, 2, 5, 1, 3};
    for (int i = 0; i < 5; ++i) {
        r[i].key = keys[i];
        ztrebdf(&root, &r[i].header, 8, kOff, &by_key);
    }
    ztrelst(&root);
    std::vector<double> got;
    for (TreeRecord* t = root; t != nullptr; t = t->left) got.push_back(key_of(t));
    EXPECT_EQ(got, (std::vector<double>{1, 2, 3, 4, 5}));
}

int g_calls = 0;
std::int32_t fickle(const void* a, const void* b, std::int32_t l, std::int32_t o) {
    // Consistent during the first descent, then calls everything equal.
    return ++g_calls > 2 ? 0 : by_key(a, b, l, o);
}

TEST_F(BalancedTreeTest, InconsistentCompareEndsTheStep) {
    Rec r[3] = {};
    TreeRecord* root = nullptr;
    r[0].key = 1;
    r[1].key = 2;
    ztrebdf(&root, &r[0].header, 8, kOff, &by_key);
    ztrebdf(&root, &r[1].header, 8, kOff, &by_key);
    r[2].key = 3;
    g_calls = 0;
    EXPECT_EQ(exitCode([&] { ztrebdf(&root, &r[2].header, 8, kOff, &fickle); }), kExitSetup);
    EXPECT_NE(callLog().find("ztrebld: invalid compare"), std::string::npos);
}

TEST_F(BalancedTreeTest, FailedWalkAllocationEndsTheStep) {
    Rec r{};
    TreeRecord* root = nullptr;
    ztrebdf(&root, &r.header, 8, kOff, &by_key);
    host.pools.setCap(host.pools.bytesInUse() + 1);  // nothing more fits
    EXPECT_THROW(ztreord(root), platform::StepExit);
    host.pools.setCap(0);
}

}  // namespace
}  // namespace tavro
