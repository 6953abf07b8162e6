// Reads the committed reference tables of tests/data/<folder> (CSV with a
// header row, one number a cell; "NA" reads as not a number; a first cell
// may name its row) and compares numbers with relative tolerances.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "support/reference_csv.h"
#include "support/test_paths.h"

namespace tavro::testing {

class ReferenceTable {
public:
    explicit ReferenceTable(const std::string& file, const std::string& folder = "prob") {
        std::ifstream in(std::string(TAVRO_TEST_DATA_DIR) + "/" + folder + "/" + file);
        if (!in) throw std::runtime_error("missing reference table " + file);
        std::string line;
        std::getline(in, line);
        columns_ = testing_support::split_csv_line(line);
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            std::vector<double> row;
            const std::vector<std::string> cells = testing_support::split_csv_line(line);
            for (const std::string& cell : cells)
                row.push_back(cell == "NA" ? std::nan("") : std::strtod(cell.c_str(), nullptr));
            rows_.push_back(row);
            keys_.push_back(cells.empty() ? std::string() : cells[0]);
        }
    }
    std::size_t size() const { return rows_.size(); }
    double operator()(std::size_t row, const std::string& column) const { return rows_.at(row).at(Column(column)); }
    // The row whose first cell is key.
    std::size_t Row(const std::string& key) const {
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] == key) return i;
        throw std::runtime_error("no row " + key);
    }
    std::vector<double> ColumnValues(const std::string& name) const {
        std::vector<double> v;
        for (const auto& row : rows_) v.push_back(row.at(Column(name)));
        return v;
    }

private:
    std::size_t Column(const std::string& name) const {
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i] == name) return i;
        throw std::runtime_error("no column " + name);
    }
    std::vector<std::string> columns_;
    std::vector<std::vector<double>> rows_;
    std::vector<std::string> keys_;
};

// |actual - expected| <= rel * |expected|, or both equal (zeros, infinities).
inline ::testing::AssertionResult RelNear(double actual, double expected, double rel) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const double err = std::fabs(actual - expected);
    if (err <= rel * std::fabs(expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "actual " << ::testing::PrintToString(actual) << " expected "
                                         << ::testing::PrintToString(expected) << " relative error "
                                         << err / std::fabs(expected) << " > " << rel;
}

}  // namespace tavro::testing
