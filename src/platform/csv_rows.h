// The text of a data set's CSV file: its header and its rows, formatted a
// slice of rows at a time into a buffer sized once for the widest rows the
// slice could hold, so that no cell allocates. The writer of a whole table
// (table_writer.cpp) and the output streams that write a data set while
// the step makes its rows (output_stream.cpp) both lay their rows out here,
// so a file's bytes do not depend on the way it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shortest_number.h"
#include "platform/table.h"

namespace tavro::platform {

// Where the values of one column of a slice's rows lie: numbers[r] (or
// length bytes at text + r * length) is the value of the slice's row r. A
// numeric column without numbers holds missing values only, a character
// column without text blanks only.
struct CsvColumn {
    bool character = false;
    std::int32_t length = 8;
    const double* numbers = nullptr;
    const char* text = nullptr;
};

// The CSV header line of the table's columns, its end of line included.
std::string csv_header(const Table& table);

// Bytes that one row of the table's columns can take at most, its
// separators and end of line included.
std::size_t csv_row_bound(const Table& table);

// The columns of rows [first, ...) of the table as a slice sees them.
std::vector<CsvColumn> csv_columns(const Table& table, std::int64_t first);

// A slice's text: the rows formatted into a buffer of their own.
class CsvSlice {
public:
    CsvSlice();
    ~CsvSlice();
    CsvSlice(CsvSlice&&) noexcept;
    CsvSlice& operator=(CsvSlice&&) noexcept;

    // Formats rows 0 .. rows - 1 of the columns; rowBound: csv_row_bound
    // of the columns' table.
    void fill(std::span<const CsvColumn> columns, std::int64_t rows, std::size_t rowBound);
    std::string_view bytes() const { return {data_.get(), size_}; }
    // No rows.
    void clear() { size_ = 0; }

private:
    struct RowBlock;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::unique_ptr<RowBlock> block_;
};

}  // namespace tavro::platform
