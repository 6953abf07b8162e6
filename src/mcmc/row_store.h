// The row store kit: an in-memory store of fixed-length rows (observation
// rows, event-time records) that the Bayesian frailty likelihoods read back
// in order. Rows are appended in groups (one group per stratum or pass);
// row i counts from 0 over all groups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace tavro {

struct RowStore {
    std::int64_t rowBytes = 0;
    std::int64_t rowCount = 0;              // rows appended
    std::vector<std::byte> bytes;           // rowCount rows
    std::vector<std::int64_t> groupEnds;    // the row count at each ended group
};

// A store for rows of rowBytes bytes with room reserved for expectedRows.
RowStore row_store_create(std::int64_t rowBytes, std::int64_t expectedRows);

// Appends one row of store.rowBytes bytes.
void row_store_append(RowStore& store, const std::byte* row);

// Ends the current group of rows (an empty group is kept as such).
void row_store_end_group(RowStore& store);

// Copies row i (0 <= i < rowCount) into out; false for a row past the end.
bool row_store_fetch(const RowStore& store, std::int64_t i, std::byte* out);

// The typed forms for a record of plain data, the store's row size its size.
template <class Row>
void append_record(RowStore& store, const Row& row) {
    static_assert(std::is_trivially_copyable_v<Row>);
    row_store_append(store, reinterpret_cast<const std::byte*>(&row));
}
template <class Row>
bool fetch_record(const RowStore& store, std::int64_t i, Row* row) {
    static_assert(std::is_trivially_copyable_v<Row>);
    return row_store_fetch(store, i, reinterpret_cast<std::byte*>(row));
}

}  // namespace tavro
