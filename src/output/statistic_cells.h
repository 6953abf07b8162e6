// The statistics block of one OUTPUT row: the cells that the OUT= statistic
// variables are bound to, for a step of P parameters (the step's, so that
// every BY group writes the same columns).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/output_statistics.h"
#include "host/missing.h"
#include "host/huge_pages.h"

namespace tavro {

struct StatisticCells {
    std::int32_t P = 0;

    // The first cell of statistic s (a per-parameter statistic takes P
    // cells from it).
    constexpr std::int32_t first(OutputStatistic s) const { return output_statistic(s).cell.at(P); }
    constexpr std::int32_t used() const { return output_statistic_cells(P); }
    constexpr std::int32_t width() const { return statistic_block_width(P); }
};

static_assert(StatisticCells{3}.first(OutputStatistic::AtRisk) == 21 && StatisticCells{3}.width() == 25 &&
              StatisticCells{5}.width() == 30);

// The statistics of a BY group's observations a column per cell: cell j of
// the observation numbered k + 1 is column(j)[k]. A cell bound to an OUT=
// variable is written straight into the data set's storage; any other cell
// gets storage of its own (rows missing values) when first asked for, so
// that the statistics computed from it (the score residuals behind DFBETA)
// have a place whether or not they are written out.
class StatisticColumns {
public:
    StatisticColumns(StatisticCells cells, std::int64_t rows)
        : cells_(cells), rows_(rows), columns_(static_cast<std::size_t>(cells.width()), nullptr) {}

    const StatisticCells& cells() const { return cells_; }
    std::int64_t rows() const { return rows_; }

    // Binds cell j to rows doubles of storage that hold missing values.
    void bind(std::int32_t j, double* storage) { columns_[static_cast<std::size_t>(j)] = storage; }
    bool bound(std::int32_t j) const { return columns_[static_cast<std::size_t>(j)] != nullptr; }
    // The storage of cell j, made when first asked for.
    double* column(std::int32_t j) {
        double*& c = columns_[static_cast<std::size_t>(j)];
        if (c == nullptr) c = fresh();
        return c;
    }
    // Storage of rows missing values that no cell names (a parameter's cells
    // whose values are computed but never written out).
    double* fresh() {
        std::vector<double>& c = own_.emplace_back();
        reserve_in_huge_pages(c, static_cast<std::size_t>(rows_));
        c.assign(static_cast<std::size_t>(rows_), missing_value());
        return c.data();
    }

private:
    StatisticCells cells_;
    std::int64_t rows_;
    std::vector<double*> columns_;
    std::vector<std::vector<double>> own_;
};

}  // namespace tavro
