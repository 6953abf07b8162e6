#include "util/avl_tree.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace tavro {
namespace {

struct IntRecord {
    AvlNode node;
    std::int32_t key;
};

constexpr auto kIntOffset = static_cast<std::int32_t>(offsetof(IntRecord, key));

AvlNode* as_node(IntRecord* r) { return &r->node; }
std::int32_t key_of(AvlNode* n) { return reinterpret_cast<IntRecord*>(n)->key; }

bool is_thread(std::uintptr_t l) { return (l & 1) != 0; }
AvlNode* ptr(std::uintptr_t l) { return reinterpret_cast<AvlNode*>(l & ~std::uintptr_t{1}); }

// Checks heights, balances, key order and every thread; returns the height.
int check_subtree(AvlNode* n, AvlNode* pred, AvlNode* succ, const std::int32_t* lo, const std::int32_t* hi,
                  std::size_t* count) {
    ++*count;
    const std::int32_t k = key_of(n);
    if (lo != nullptr) {
        EXPECT_LT(*lo, k);
    }
    if (hi != nullptr) {
        EXPECT_LT(k, *hi);
    }
    int lh = 0, rh = 0;
    if (is_thread(n->left)) {
        EXPECT_EQ(ptr(n->left), pred);
    } else {
        lh = check_subtree(ptr(n->left), pred, n, lo, &k, count);
    }
    if (is_thread(n->right)) {
        EXPECT_EQ(ptr(n->right), succ);
    } else {
        rh = check_subtree(ptr(n->right), n, succ, &k, hi, count);
    }
    EXPECT_LE(std::abs(rh - lh), 1);
    EXPECT_EQ(n->balance, rh - lh);
    return 1 + (lh > rh ? lh : rh);
}

void check_tree(AvlNode* root, const std::set<std::int32_t>& oracle) {
    std::size_t count = 0;
    if (root != nullptr) check_subtree(root, nullptr, nullptr, nullptr, nullptr, &count);
    ASSERT_EQ(count, oracle.size());
    auto it = oracle.begin();
    for (AvlNode* n = zavl_first_node(root); n != nullptr; n = zavl_next_node(n), ++it) {
        ASSERT_NE(it, oracle.end());
        EXPECT_EQ(key_of(n), *it);
    }
    EXPECT_EQ(it, oracle.end());
    auto rit = oracle.rbegin();
    for (AvlNode* n = zavl_last_node(root); n != nullptr; n = zavl_prev_node(n), ++rit) EXPECT_EQ(key_of(n), *rit);
    EXPECT_EQ(rit, oracle.rend());
}

TEST(AvlTree, InsertionShapes) {
    IntRecord r[4] = {};
    AvlNode* root = nullptr;
    r[0].key = 1;
    EXPECT_EQ(zavl_add_int(&root, as_node(&r[0]), kIntOffset), as_node(&r[0]));
    EXPECT_EQ(root, as_node(&r[0]));
    EXPECT_EQ(r[0].node.left, 1u);
    EXPECT_EQ(r[0].node.right, 1u);
    EXPECT_EQ(r[0].node.balance, 0);
    r[1].key = 2;
    r[2].key = 3;
    zavl_add_int(&root, as_node(&r[1]), kIntOffset);
    zavl_add_int(&root, as_node(&r[2]), kIntOffset);
    EXPECT_EQ(root, as_node(&r[1]));  // one rotation
    EXPECT_EQ(root->balance, 0);
    EXPECT_EQ(zavl_next_node(as_node(&r[2])), nullptr);
    check_tree(root, {1, 2, 3});

    // A duplicate returns the node in the tree and leaves the new one alone.
    r[3].key = 2;
    r[3].node.left = 0xAB0;
    EXPECT_EQ(zavl_add_int(&root, as_node(&r[3]), kIntOffset), as_node(&r[1]));
    EXPECT_EQ(r[3].node.left, 0xAB0u);

    IntRecord s[3] = {};
    s[0].key = 3;
    s[1].key = 1;
    s[2].key = 2;
    AvlNode* root2 = nullptr;
    for (auto& x : s) zavl_add_int(&root2, as_node(&x), kIntOffset);
    EXPECT_EQ(root2, as_node(&s[2]));  // two rotations
    check_tree(root2, {1, 2, 3});
}

TEST(AvlTree, RemovalCases) {
    std::vector<IntRecord> r(5);
    AvlNode* root = nullptr;
    const std::int32_t keys[] = {2, 1, 3};
    for (int i = 0; i < 3; ++i) {
        r[static_cast<std::size_t>(i)].key = keys[i];
        zavl_add_int(&root, as_node(&r[static_cast<std::size_t>(i)]), kIntOffset);
    }
    const std::int32_t absent = 7;
    EXPECT_EQ(zavl_rem_int(&root, &absent, kIntOffset), nullptr);
    // Balance 0 and two children: the predecessor takes the place.
    const std::int32_t two = 2;
    EXPECT_EQ(zavl_rem_int(&root, &two, kIntOffset), as_node(&r[0]));
    EXPECT_EQ(r[0].node.left, 0u);
    EXPECT_EQ(r[0].node.right, 0u);
    EXPECT_EQ(root, as_node(&r[1]));
    check_tree(root, {1, 3});

    // Balance +1: the successor takes the place.
    std::vector<IntRecord> q(4);
    AvlNode* root2 = nullptr;
    const std::int32_t keys2[] = {2, 1, 4, 3};
    for (int i = 0; i < 4; ++i) {
        q[static_cast<std::size_t>(i)].key = keys2[i];
        zavl_add_int(&root2, as_node(&q[static_cast<std::size_t>(i)]), kIntOffset);
    }
    ASSERT_EQ(root2->balance, 1);
    EXPECT_EQ(zavl_rem_int(&root2, &two, kIntOffset), as_node(&q[0]));
    EXPECT_EQ(key_of(root2), 3);
    check_tree(root2, {1, 3, 4});

    // The only node.
    IntRecord only{};
    only.key = 5;
    AvlNode* root3 = nullptr;
    zavl_add_int(&root3, as_node(&only), kIntOffset);
    EXPECT_EQ(zavl_rem_int(&root3, &only.key, kIntOffset), as_node(&only));
    EXPECT_EQ(root3, nullptr);
    EXPECT_EQ(only.node.left, 0u);
    EXPECT_EQ(only.node.right, 0u);
    EXPECT_EQ(zavl_first_node(nullptr), nullptr);
    EXPECT_EQ(zavl_next_node(nullptr), nullptr);
}

TEST(AvlTree, AgreesWithStdSetOverRandomOperations) {
    constexpr int kOps = 1000000;
    constexpr std::int32_t kRange = 20000;
    std::mt19937 rng(12345);
    std::vector<IntRecord> pool(kRange);
    for (std::int32_t i = 0; i < kRange; ++i) pool[static_cast<std::size_t>(i)].key = i - kRange / 2;
    std::set<std::int32_t> oracle;
    AvlNode* root = nullptr;
    std::uniform_int_distribution<std::int32_t> pick(0, kRange - 1);
    for (int op = 0; op < kOps; ++op) {
        IntRecord& rec = pool[static_cast<std::size_t>(pick(rng))];
        const int what = static_cast<int>(rng() % 3);
        if (what == 0) {
            const bool inserted = oracle.insert(rec.key).second;
            AvlNode* got = inserted ? zavl_add_int(&root, as_node(&rec), kIntOffset)
                                    : zavl_find_int(root, &rec.key, kIntOffset);
            ASSERT_EQ(got, as_node(&rec));
        } else if (what == 1) {
            const bool present = oracle.erase(rec.key) == 1;
            ASSERT_EQ(zavl_rem_int(&root, &rec.key, kIntOffset), present ? as_node(&rec) : nullptr);
        } else {
            const bool present = oracle.count(rec.key) == 1;
            ASSERT_EQ(zavl_find_int(root, &rec.key, kIntOffset), present ? as_node(&rec) : nullptr);
        }
        if (op % 100000 == 0) check_tree(root, oracle);
    }
    check_tree(root, oracle);
}

struct ByteRecord {
    AvlNode node;
    char key[4];
};

TEST(AvlTree, ByteAndWideKeysOrderByBytes) {
    constexpr auto off = static_cast<std::int32_t>(offsetof(ByteRecord, key));
    ByteRecord a{}, b{};
    std::memcpy(a.key, "\x62\x20", 2);
    std::memcpy(b.key, "\x61\x62", 2);
    AvlNode* root = nullptr;
    zavl_add_chra(&root, &a.node, off, 2);
    zavl_add_chra(&root, &b.node, off, 2);
    EXPECT_EQ(zavl_first_node(root), &b.node);
    EXPECT_EQ(zavl_find_chra(root, "\x62\x20", off, 2), &a.node);
    EXPECT_EQ(zavl_rem_chra(&root, "ab", off, 2), &b.node);
    EXPECT_EQ(zavl_find_chra(root, "ab", off, 2), nullptr);

    ByteRecord wide1{}, wide2{};
    const char32_t c1 = 0x100, c2 = 0x01;
    std::memcpy(wide1.key, &c1, 4);
    std::memcpy(wide2.key, &c2, 4);
    AvlNode* wroot = nullptr;
    zavl_add_tchra(&wroot, &wide2.node, off, 4);
    zavl_add_tchra(&wroot, &wide1.node, off, 4);
    EXPECT_EQ(zavl_first_node(wroot), &wide1.node);  // first byte 0x00 < 0x01
    EXPECT_EQ(zavl_find_tchra(wroot, &c2, off, 4), &wide2.node);
    EXPECT_EQ(zavl_rem_tchra(&wroot, &c1, off, 4), &wide1.node);
}

TEST(AvlTree, TreeToList) {
    IntRecord r[3] = {};
    AvlNode* root = nullptr;
    for (int i = 0; i < 3; ++i) {
        r[i].key = 10 - i;
        zavl_add_int(&root, as_node(&r[i]), kIntOffset);
    }
    AvlNode* first = zavl2list(root);
    EXPECT_EQ(first, as_node(&r[2]));
    std::vector<std::int32_t> forward, backward;
    AvlNode* last = nullptr;
    for (AvlNode* n = first; n != nullptr; n = zavl_next_node(n)) {
        EXPECT_TRUE(is_thread(n->left) && is_thread(n->right));
        forward.push_back(key_of(n));
        last = n;
    }
    for (AvlNode* n = last; n != nullptr; n = zavl_prev_node(n)) backward.push_back(key_of(n));
    EXPECT_EQ(forward, (std::vector<std::int32_t>{8, 9, 10}));
    EXPECT_EQ(backward, (std::vector<std::int32_t>{10, 9, 8}));
    EXPECT_EQ(zavl2list(nullptr), nullptr);
}

}  // namespace
}  // namespace tavro
