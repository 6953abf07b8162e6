// How far apart two names are, for the hint that names the nearest one when a
// name is not known (a variable, a statement).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace tavro {

// The optimal-string-alignment distance of two names, letters compared
// without regard to case: the fewest insertions, deletions, substitutions
// and swaps of neighbours that turn one into the other. Dynamic programming
// over the prefixes, three rows kept: the cost of the prefixes a[0, i) and
// b[0, j) is the least of a deletion, an insertion, a substitution (free
// when the letters agree) and, when the last two letters are swapped, the
// cost two letters back plus one.
inline std::int32_t name_distance(const char* a, std::int32_t aLength, const char* b, std::int32_t bLength) {
    auto folded = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    const auto width = static_cast<std::size_t>(bLength) + 1;
    std::vector<std::int32_t> before(width), previous(width), current(width);
    for (std::size_t j = 0; j < width; ++j) previous[j] = static_cast<std::int32_t>(j);
    for (std::int32_t i = 1; i <= aLength; ++i) {
        current[0] = i;
        for (std::int32_t j = 1; j <= bLength; ++j) {
            const auto J = static_cast<std::size_t>(j);
            const bool same = folded(a[i - 1]) == folded(b[j - 1]);
            std::int32_t cost = std::min({previous[J] + 1, current[J - 1] + 1, previous[J - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
                cost = std::min(cost, before[J - 2] + 1);
            current[J] = cost;
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[static_cast<std::size_t>(bLength)];
}

// A name at this distance from a candidate is close enough for a hint: it
// differs, by at most a third of the longer name's letters.
inline bool close_enough(std::int32_t distance, std::int32_t aLength, std::int32_t bLength) {
    return distance > 0 && 3 * distance <= std::max(aLength, bLength);
}

}  // namespace tavro
