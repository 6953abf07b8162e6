// Dense work of order clusters squared (the frailty block's pairs and its
// Cholesky factor): a vector whose resize leaves new elements unset, so
// that a fresh block is not written twice (zeros, then values) and its
// zeros can be written side by side on the workers, which faults its pages
// in side by side too (some 200 thousand pages at 10^4 clusters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/huge_pages.h"

namespace tavro {

using DenseBuffer = UnsetVector<double>;

// Makes b count zeros in a fresh block, written on `threads` of the
// kernel's workers when there are more than one.
void clear_dense(DenseBuffer& b, std::size_t count, std::int32_t threads);

// Gives b's memory back.
inline void release_dense(DenseBuffer& b) { DenseBuffer().swap(b); }

}  // namespace tavro
