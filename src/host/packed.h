// Packed symmetric storage: the lower triangle by rows, element (i, j) with
// i >= j at index i(i+1)/2 + j.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {

// Number of doubles of a packed symmetric matrix of order n.
constexpr std::int64_t packed_size(std::int64_t n) { return n * (n + 1) / 2; }

// Index of element (i, j) with i >= j.
constexpr std::int64_t packed_index(std::int64_t i, std::int64_t j) { return i * (i + 1) / 2 + j; }

// Index of element (i, j) in either order.
constexpr std::int64_t packed_index_sym(std::int64_t i, std::int64_t j) {
    return i >= j ? packed_index(i, j) : packed_index(j, i);
}

}  // namespace tavro
