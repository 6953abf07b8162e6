// Items put in the order of their numbers through a table of the numbers.
#include "util/placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavro {
namespace {

// Each case: the items' numbers, the count of numbers, and the keys
// (number << 32 | place) in ascending number, or none when the table
// cannot place them (a number held twice or out of range), keys then
// left as they were.
TEST(Placement, ItemsGoInTheOrderOfTheirNumbers) {
    struct Case {
        std::vector<std::int64_t> numbers;
        std::size_t rows;
        bool placed;
        std::vector<std::uint64_t> keys;
    };
    const std::uint64_t kHigh = std::uint64_t{1} << 32;
    const Case cases[] = {
        {{4, 0, 2}, 6, true, {0 * kHigh + 1, 2 * kHigh + 2, 4 * kHigh + 0}},
        {{}, 3, true, {}},
        {{1, 3, 1}, 4, false, {}},  // two items at one number
        {{0, -1}, 2, false, {}},    // an item without a number
        {{0, 2}, 2, false, {}},     // a number past the rows
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> keys{99};
        const bool placed = placed_by_number(c.numbers.size(), c.rows, [&](std::size_t i) { return c.numbers[i]; }, keys);
        EXPECT_EQ(placed, c.placed) << c.numbers.size();
        EXPECT_EQ(keys, c.placed ? c.keys : std::vector<std::uint64_t>{99}) << c.numbers.size();
    }
}

}  // namespace
}  // namespace tavro
