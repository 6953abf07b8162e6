// The row store kit (row_store.h).
#include "mcmc/row_store.h"

namespace tavro {

RowStore row_store_create(std::int64_t rowBytes, std::int64_t expectedRows) {
    RowStore store;
    store.rowBytes = rowBytes;
    // Reserves capacity only; appending more than expectedRows still works, by reallocation.
    store.bytes.reserve(static_cast<std::size_t>(rowBytes * expectedRows));
    return store;
}

void row_store_append(RowStore& store, const std::byte* row) {
    // The row must not point into store.bytes itself, since insert may reallocate.
    store.bytes.insert(store.bytes.end(), row, row + store.rowBytes);
    ++store.rowCount;
}

// Stores running totals: groups of 3, 0 and 2 rows give 3, 3, 5.
void row_store_end_group(RowStore& store) { store.groupEnds.push_back(store.rowCount); }

bool row_store_fetch(const RowStore& store, std::int64_t i, std::byte* out) {
    // On false, out is left untouched.
    if (i < 0 || i >= store.rowCount) return false;
    std::memcpy(out, store.bytes.data() + i * store.rowBytes, static_cast<std::size_t>(store.rowBytes));
    return true;
}

}  // namespace tavro
