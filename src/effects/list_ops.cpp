/*
 * Searches and compares fixed-width lists byte for byte with plain nested scans, so the lists need
 * no order and nothing is allocated. The set and multiset comparisons share one loop, which calls
 * zlstmem or zlstmul for each item of the first list to get f, and list_containment_code turns f
 * into the result. The join and the name search run their own loops. No state is kept between
 * calls.
 */
#include "effects/list_ops.h"

#include <cstring>

#include "util/strings.h"

namespace tavro {

namespace {

const unsigned char* item_at(const void* list, std::int32_t i, std::int32_t width) {
    // Widening i before the multiplication keeps the byte offset of a long list from overflowing
    // 32 bits.
    return static_cast<const unsigned char*>(list) + static_cast<std::int64_t>(i) * width;
}

}  // namespace

// For {1,2} against {1,2,3}, f is 2, giving kFirstInSecond; with the lists swapped, f is 2 of 3
// and not below 2, giving kSecondInFirst.
std::int32_t list_containment_code(std::int32_t f, std::int32_t firstCount, std::int32_t secondCount) {
    const bool all = f >= firstCount;
    const bool below = f < secondCount;
    if (all) return below ? kFirstInSecond : kListsEqual;
    return below ? kListsUnrelated : kSecondInFirst;
}

std::int32_t zlstmem(const void* list, std::int32_t count, const void* item, std::int32_t width) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (std::memcmp(item_at(list, i, width), item, static_cast<std::size_t>(width)) == 0) return i;
    }
    // Callers test for a result below the count, so an empty list must give 0, which never passes
    // as found.
    return count > 0 ? count : 0;
}

std::int32_t zlstmul(const void* list, std::int32_t count, const void* item, std::int32_t width) {
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        if (std::memcmp(item_at(list, i, width), item, static_cast<std::size_t>(width)) == 0) ++n;
    }
    return n;
}

namespace {

// f of the set comparison (an item found anywhere in the second list) or of
// the multiset comparison (an item as often in both), then the code.
std::int32_t compare_lists(const void* first, std::int32_t firstCount, const void* second, std::int32_t secondCount,
                           std::int32_t width, bool multiset) {
    firstCount = firstCount > 0 ? firstCount : 0;
    secondCount = secondCount > 0 ? secondCount : 0;
    std::int32_t f = 0;
    for (std::int32_t i = 0; i < firstCount; ++i) {
        const unsigned char* item = item_at(first, i, width);
        // Multiset counts must match exactly: {5,7} against {5,5,7} counts only the 7, so f is 1
        // and the lists are unrelated, while the set comparison gives kFirstInSecond.
        const bool counts = multiset ? zlstmul(first, firstCount, item, width) == zlstmul(second, secondCount, item, width)
                                     : zlstmem(second, secondCount, item, width) < secondCount;
        if (counts) ++f;
    }
    return list_containment_code(f, firstCount, secondCount);
}

}  // namespace

std::int32_t zlstcmp(const void* first, std::int32_t firstCount, const void* second, std::int32_t secondCount,
                     std::int32_t width) {
    return compare_lists(first, firstCount, second, secondCount, width, false);
}

std::int32_t zlstcmpMul(const void* first, std::int32_t firstCount, const void* second, std::int32_t secondCount,
                        std::int32_t width) {
    return compare_lists(first, firstCount, second, secondCount, width, true);
}

// Repeats pair in full: {5,5} with {5,5,5} gives 6 pairs, so each given array needs room for up to
// firstCount * secondCount entries. With both null, the call only counts.
std::int32_t zlstjn(const void* first, std::int32_t firstCount, std::int32_t* firstIndex, const void* second,
                    std::int32_t secondCount, std::int32_t* secondIndex, std::int32_t width) {
    std::int32_t pairs = 0;
    for (std::int32_t i = 0; i < firstCount; ++i) {
        for (std::int32_t j = 0; j < secondCount; ++j) {
            if (std::memcmp(item_at(first, i, width), item_at(second, j, width), static_cast<std::size_t>(width)) != 0) {
                continue;
            }
            if (firstIndex != nullptr) firstIndex[pairs] = i;
            if (secondIndex != nullptr) secondIndex[pairs] = j;
            ++pairs;
        }
    }
    return pairs;
}

std::int32_t zlstmel(const NameListBlock* names, std::int32_t count, const char* name, std::int32_t length) {
    for (std::int32_t i = 0; i < count; ++i) {
        const char* text = nullptr;
        std::int32_t n = 0;
        // A failed lookup ends the search, and the name is reported as absent.
        if (zgetnmr(names, i, &text, &n) != 0) break;
        if (n == length && std::memcmp(text, name, static_cast<std::size_t>(n)) == 0) return i;
    }
    return count > 0 ? count : 0;
}

}  // namespace tavro
