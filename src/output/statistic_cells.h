// The statistics block of one OUTPUT row: the cells that the OUT= statistic
// variables are bound to, for a step of P parameters (the step's, so that
// every BY group writes the same columns).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/missing.h"
#include "host/huge_pages.h"

namespace tavro {

struct StatisticCells {
    std::int32_t P = 0;

    static constexpr std::int32_t kXbeta = 0;
    static constexpr std::int32_t kStdXbeta = 1;
    static constexpr std::int32_t kMinimumWidth = 25;  // the block also holds a BASELINE row
    constexpr std::int32_t resSch() const { return 2; }
    constexpr std::int32_t resSco() const { return P + 2; }
    constexpr std::int32_t resMart() const { return 2 * P + 2; }
    constexpr std::int32_t resDev() const { return 2 * P + 3; }
    constexpr std::int32_t wtResSch() const { return 2 * P + 4; }
    constexpr std::int32_t dfbeta() const { return 3 * P + 4; }
    constexpr std::int32_t ld() const { return 4 * P + 4; }
    constexpr std::int32_t lmax() const { return 4 * P + 5; }
    constexpr std::int32_t survival() const { return 4 * P + 6; }
    constexpr std::int32_t logSurv() const { return 4 * P + 7; }
    constexpr std::int32_t logLogs() const { return 4 * P + 8; }
    constexpr std::int32_t atRisk() const { return 4 * P + 9; }
    constexpr std::int32_t used() const { return 4 * P + 10; }
    constexpr std::int32_t width() const { return std::max(used(), kMinimumWidth); }
};

static_assert(StatisticCells{3}.atRisk() == 21 && StatisticCells{3}.width() == 25 && StatisticCells{5}.width() == 30);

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
