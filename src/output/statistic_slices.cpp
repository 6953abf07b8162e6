/*
 * Lends out the storage of the OUT= statistics slice by slice, from whole columns or from an
 * output stream, as the constructor used decides. A caller opens a slice, fills the cells that are
 * not null and puts it; close comes after the last put. A null stream_ selects the column path in
 * each method. open and put keep their working state in the caller's slice, so each thread needs a
 * slice of its own.
 */
#include "output/statistic_slices.h"

#include <algorithm>
#include <utility>

#include "host/services.h"

namespace tavro {

// A sliceRows below 1 is raised to 1, because slices() divides by it.
StatisticSlices::StatisticSlices(StatisticCells cells, std::vector<double*> columns, std::int64_t rows, std::int64_t sliceRows)
    : cells_(cells), columns_(std::move(columns)), rows_(std::max<std::int64_t>(rows, 0)),
      sliceRows_(std::max<std::int64_t>(sliceRows, 1)) {
    // Gives each cell an entry, null where the caller passed none.
    columns_.resize(static_cast<std::size_t>(cells_.width()), nullptr);
}

StatisticSlices::StatisticSlices(StatisticCells cells, OutputStream* stream, std::int64_t rows, std::int64_t sliceRows,
                                 std::vector<std::int32_t> bindingCells)
    : cells_(cells), stream_(stream), bindingCells_(std::move(bindingCells)), rows_(std::max<std::int64_t>(rows, 0)),
      sliceRows_(std::max<std::int64_t>(sliceRows, 1)) {
    primary_.resize(bindingCells_.size());
    // Binding cells {-1, 4, 7, 4} give primary_ {0, 1, 2, 1}: the last binding copies from binding
    // 1.
    for (std::size_t i = 0; i < bindingCells_.size(); ++i) {
        primary_[i] = static_cast<std::int32_t>(i);
        for (std::size_t b = 0; b < i; ++b)
            if (bindingCells_[i] >= 0 && bindingCells_[b] == bindingCells_[i]) {
                primary_[i] = static_cast<std::int32_t>(b);
                break;
            }
    }
}

void StatisticSlices::open(std::int64_t k, StatisticSlice& slice) const {
    slice.first = k * sliceRows_;
    // The last slice may be short: 10 rows in slices of 4 leave slice 2 with 2 rows from index 8.
    // k must be below slices().
    slice.rows = std::min(sliceRows_, rows_ - slice.first);
    slice.cells.assign(static_cast<std::size_t>(cells_.width()), nullptr);
    if (stream_ == nullptr) {
        for (std::size_t j = 0; j < columns_.size(); ++j)
            if (columns_[j] != nullptr) slice.cells[j] = columns_[j] + slice.first;
        return;
    }
    slice.bindings.assign(bindingCells_.size(), nullptr);
    xyvswin(stream_, k, slice.bindings.data());
    for (std::size_t i = 0; i < bindingCells_.size(); ++i)
        if (bindingCells_[i] >= 0 && primary_[i] == static_cast<std::int32_t>(i))
            slice.cells[static_cast<std::size_t>(bindingCells_[i])] = slice.bindings[i];
}

void StatisticSlices::put(std::int64_t k, StatisticSlice& slice) const {
    if (stream_ == nullptr) return;
    // The copies must come before xyvsput, which hands the slice's storage back to the stream.
    for (std::size_t i = 0; i < bindingCells_.size(); ++i) {
        const auto from = static_cast<std::size_t>(primary_[i]);
        if (from != i && slice.bindings[i] != nullptr && slice.bindings[from] != nullptr)
            std::copy_n(slice.bindings[from], slice.rows, slice.bindings[i]);
    }
    xyvsput(stream_, k);
}

void StatisticSlices::close() {
    // Clearing stream_ makes a second close do nothing.
    if (stream_ != nullptr) xyvsclose(std::exchange(stream_, nullptr));
}

}  // namespace tavro
