/*
 * Drops the old block before sizing the new one, so resize copies nothing, then zeroes it,
 * serially when threaded_clear returns false.
 */
#include "frailty/dense_buffer.h"

#include <algorithm>

#include "likelihood/chunked_pass.h"

namespace tavro {

void clear_dense(DenseBuffer& b, std::size_t count, std::int32_t threads) {
    release_dense(b);
    b.resize(count);
    const auto bytes = static_cast<std::int64_t>(count * sizeof(double));
    if (!threaded_clear(b.data(), bytes, threads)) std::fill(b.begin(), b.end(), 0.0);
}

}  // namespace tavro
