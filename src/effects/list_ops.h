// Fixed-width list operations: lists of items of one width (mostly 32-bit
// element codes or variable positions), compared byte for byte as sets or
// multisets. A list is (address of the first item, item count, item width
// in bytes); a count of 0 or below is an empty list.
#pragma once

#include <cstdint>

#include "host/name_list.h"

namespace tavro {

// Containment codes of zlstcmp and zlstcmpMul.
inline constexpr std::int32_t kListsEqual = 0;
inline constexpr std::int32_t kFirstInSecond = -1;
inline constexpr std::int32_t kSecondInFirst = 1;
inline constexpr std::int32_t kListsUnrelated = 999;

// The containment code of two lists from f, the first list's items that
// count as found in the second: as zlstcmp below.
std::int32_t list_containment_code(std::int32_t f, std::int32_t firstCount, std::int32_t secondCount);

// Position (from 0) of the first item equal to item; the count when absent.
std::int32_t zlstmem(const void* list, std::int32_t count, const void* item, std::int32_t width);
// Number of items equal to item.
std::int32_t zlstmul(const void* list, std::int32_t count, const void* item, std::int32_t width);
// Set comparison: f = items of the first list (with repeats) found anywhere
// in the second; 0 when f equals the first count and is not below the
// second, -1 when it equals the first count and is below the second, 1 when
// it is below the first count and not below the second, 999 otherwise.
std::int32_t zlstcmp(const void* first, std::int32_t firstCount, const void* second, std::int32_t secondCount,
                     std::int32_t width);
// Multiset comparison: as zlstcmp with f the positions of the first list
// whose item occurs as often in the first list as in the second.
std::int32_t zlstcmpMul(const void* first, std::int32_t firstCount, const void* second, std::int32_t secondCount,
                        std::int32_t width);
// Pairs of equal items, first-list position major: each pair (i, j) goes to
// the index arrays (each only when given) at the next position; returns the
// number of pairs.
std::int32_t zlstjn(const void* first, std::int32_t firstCount, std::int32_t* firstIndex, const void* second,
                    std::int32_t secondCount, std::int32_t* secondIndex, std::int32_t width);
// Position of the first name of a host name list with the same length and
// bytes; the count when absent.
std::int32_t zlstmel(const NameListBlock* names, std::int32_t count, const char* name, std::int32_t length);

}  // namespace tavro
