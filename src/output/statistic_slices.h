// Where the OUTPUT statistics of a BY group's observations go, a slice of
// observations at a time: straight into OUT= columns that hold the whole
// group (the storage that xyvputg hands back), or into the storage that an
// output stream lends each slice (xyvsopen), formatted and written out when
// the slice is put, so that neither the statistics nor the file's text are
// ever held whole. The statistics' code is the same for both: it fills a
// slice's cells and puts it.
#pragma once

#include <cstdint>
#include <vector>

#include "host/data_set.h"
#include "output/statistic_cells.h"

namespace tavro {

// One slice's cells: first (the index of its first observation in the
// group, from 0) and rows; cells[j] holds cell j's values of the slice's
// observations, row r that of observation first + r + 1, or is null where
// OUT= has no variable for cell j. bindings: the stream's storage of each
// binding.
struct StatisticSlice {
    std::int64_t first = 0;
    std::int64_t rows = 0;
    std::vector<double*> cells;
    std::vector<double*> bindings;
};

class StatisticSlices {
public:
    // Whole columns: cell j's storage (rows values, missing; null where OUT=
    // has no variable for it), cut into slices of sliceRows.
    StatisticSlices(StatisticCells cells, std::vector<double*> columns, std::int64_t rows, std::int64_t sliceRows);
    // A stream of rows observations in slices of sliceRows: bindingCells[i]
    // is the cell of the stream's binding i (-1: none, such as an input
    // variable's). A cell that several bindings name (a statistic given two
    // names) is filled through the first, and the others copy it.
    StatisticSlices(StatisticCells cells, OutputStream* stream, std::int64_t rows, std::int64_t sliceRows,
                    std::vector<std::int32_t> bindingCells);

    const StatisticCells& cells() const { return cells_; }
    std::int64_t rows() const { return rows_; }
    std::int64_t sliceRows() const { return sliceRows_; }
    std::int64_t slices() const { return (rows_ + sliceRows_ - 1) / sliceRows_; }
    bool streamed() const { return stream_ != nullptr; }

    // Opens slice k: its cells, every value missing. A streamed slice may
    // wait for room (see xyvswin): a thread puts each slice it opens before
    // it opens another, in increasing order.
    void open(std::int64_t k, StatisticSlice& slice) const;
    // Puts slice k, opened and filled: written out, when streamed.
    void put(std::int64_t k, StatisticSlice& slice) const;
    // Ends a stream (every slice put); nothing for whole columns.
    void close();

private:
    StatisticCells cells_;
    std::vector<double*> columns_;
    OutputStream* stream_ = nullptr;
    std::vector<std::int32_t> bindingCells_;
    std::vector<std::int32_t> primary_;  // per binding: the binding that fills its cell (itself, or the first naming it)
    std::int64_t rows_ = 0;
    std::int64_t sliceRows_ = 1;
};

}  // namespace tavro
