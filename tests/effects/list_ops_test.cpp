// Fixed-width list operations: membership, counts, set and multiset
// containment, pairing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "effects/list_ops.h"

namespace tavro {
namespace {

using Ints = std::vector<std::int32_t>;

// The searches answer with a zero-based index, so 7 in (4, 7, 4, 9) gives 1. A miss gives the
// count that was passed in, so a caller must compare with that count and not test for a negative
// value.
TEST(ListOpsTest, MembershipAndCounts) {
    const Ints list = {4, 7, 4, 9};
    const std::int32_t seven = 7, four = 4, absent = 5;
    EXPECT_EQ(zlstmem(list.data(), 4, &seven, 4), 1);
    EXPECT_EQ(zlstmem(list.data(), 4, &absent, 4), 4);  // the count, never -1
    EXPECT_EQ(zlstmem(list.data(), 0, &four, 4), 0);
    EXPECT_EQ(zlstmul(list.data(), 4, &four, 4), 2);
    // A negative count is taken as an empty list, so the two 4s are not seen.
    EXPECT_EQ(zlstmul(list.data(), -3, &four, 4), 0);
    // Items compare byte for byte over the width: 8-byte items.
    const std::int64_t wide[] = {1LL << 40, 3};
    const std::int64_t probe = 3;
    EXPECT_EQ(zlstmem(wide, 2, &probe, 8), 1);
}

TEST(ListOpsTest, SetAndMultisetContainment) {
    struct Case {
        Ints first, second;
        std::int32_t set, multiset;
    };
    const Case cases[] = {
        {{}, {1}, kFirstInSecond, kFirstInSecond},
        {{}, {}, kListsEqual, kListsEqual},
        {{1, 2}, {2, 1}, kListsEqual, kListsEqual},
        {{1}, {1, 2}, kFirstInSecond, kFirstInSecond},
        {{1, 2, 3}, {3, 1}, kSecondInFirst, kSecondInFirst},
        {{1, 4}, {1, 2}, kListsUnrelated, kListsUnrelated},
        // Repeats: every item of (1, 1) is in (1, 2), but 1 stands twice
        // against once.
        {{1, 1}, {1, 2}, kListsEqual, kListsUnrelated},
        {{1, 1}, {1, 1}, kListsEqual, kListsEqual},
        {{1, 1, 2}, {1, 1}, kSecondInFirst, kSecondInFirst},
    };
    for (const Case& c : cases) {
        const auto n1 = static_cast<std::int32_t>(c.first.size()), n2 = static_cast<std::int32_t>(c.second.size());
        // data() of an empty vector may be null, so the first two rows also need the zero count to
        // keep that pointer from being read.
        EXPECT_EQ(zlstcmp(c.first.data(), n1, c.second.data(), n2, 4), c.set) << ::testing::PrintToString(c.first);
        EXPECT_EQ(zlstcmpMul(c.first.data(), n1, c.second.data(), n2, 4), c.multiset) << ::testing::PrintToString(c.first);
    }
}

TEST(ListOpsTest, PairsOfEqualItems) {
    const Ints first = {1, 2, 1}, second = {1, 1};
    // The two 1s of the first list each meet both 1s of the second: 2 * 2 = 4 pairs. The trailing
    // 4 in the call is the item width. No capacity is passed, so both arrays must be large enough
    // beforehand.
    Ints a(4), b(4);
    ASSERT_EQ(zlstjn(first.data(), 3, a.data(), second.data(), 2, b.data(), 4), 4);
    EXPECT_EQ(a, (Ints{0, 0, 2, 2}));
    EXPECT_EQ(b, (Ints{0, 1, 0, 1}));
    // Null output arrays ask for the number of pairs alone, which lets a caller size the arrays
    // first.
    EXPECT_EQ(zlstjn(first.data(), 3, nullptr, second.data(), 2, nullptr, 4), 4);
    const Ints none = {5};
    EXPECT_EQ(zlstjn(first.data(), 3, a.data(), none.data(), 1, b.data(), 4), 0);
}

TEST(ListOpsTest, NamesOfAHostNameList) {
    // One block holding "ab", "abc", "x": each a length byte and its bytes.
    alignas(NameListBlock) unsigned char block[sizeof(NameListBlock) + 16] = {};
    auto* names = reinterpret_cast<NameListBlock*>(block);
    // lastIndex is the count less one, while the searches below are given the count itself, 3, and
    // answer a miss with it.
    names->lastIndex = 2;
    const unsigned char packed[] = {2, 'a', 'b', 3, 'a', 'b', 'c', 1, 'x'};
    std::memcpy(names->names(), packed, sizeof packed);
    EXPECT_EQ(zlstmel(names, 3, "abc", 3), 1);
    EXPECT_EQ(zlstmel(names, 3, "x", 1), 2);
    EXPECT_EQ(zlstmel(names, 3, "ab ", 3), 3);  // same length and bytes only
    EXPECT_EQ(zlstmel(names, 3, "ABC", 3), 3);
}

}  // namespace
}  // namespace tavro
