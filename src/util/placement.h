// Putting items in the order of their numbers without a sort, where each
// number belongs to one item at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/huge_pages.h"

namespace tavro {

// The low half of a placement key: the item's place.
inline constexpr std::uint64_t kPlaceMask = 0xffffffffu;

// The items 0 .. count - 1 in ascending order of their numbers, each as the
// key (number << 32) | place, through a table of the numbers 0 .. rows - 1
// read in order: count + rows steps and no comparisons. numberOf(i) gives
// item i's number, -1 or any value outside [0, rows) when it has none.
// Inputs: count items, rows numbers (both below 2^32). Output: keys, filled
// on success. Work: the table, 4 bytes a number. False, keys untouched, when
// an item has no number in range or two items share one (the caller then
// sorts). Keys is any vector of std::uint64_t.
template <class NumberOf, class Keys>
bool placed_by_number(std::size_t count, std::size_t rows, NumberOf numberOf, Keys& keys) {
    constexpr std::uint32_t kNone = 0xffffffffu;
    if (count >= kNone || rows >= kNone) return false;
    std::vector<std::uint32_t> place;
    reserve_in_huge_pages(place, rows);
    place.assign(rows, kNone);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t k = numberOf(i);
        if (k < 0 || static_cast<std::uint64_t>(k) >= rows) return false;
        std::uint32_t& at = place[static_cast<std::size_t>(k)];
        if (at != kNone) return false;
        at = static_cast<std::uint32_t>(i);
    }
    keys.clear();
    reserve_in_huge_pages(keys, count);
    for (std::size_t r = 0; r < rows; ++r)
        if (place[r] != kNone) keys.push_back((static_cast<std::uint64_t>(r) << 32) | place[r]);
    return true;
}

}  // namespace tavro
