// Reads the committed reference tables of tests/data/prob (CSV with a header
// row, one number a cell) and compares numbers with relative tolerances.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavro::testing {

class ReferenceTable {
public:
    explicit ReferenceTable(const std::string& file) {
        std::ifstream in(std::string(TAVRO_TEST_DATA_DIR) + "/prob/" + file);
        if (!in) throw std::runtime_error("missing reference table " + file);
        std::string line;
        std::getline(in, line);
        columns_ = Split(line);
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            std::vector<double> row;
            for (const std::string& cell : Split(line)) row.push_back(std::strtod(cell.c_str(), nullptr));
            rows_.push_back(row);
        }
    }
    std::size_t size() const { return rows_.size(); }
    double operator()(std::size_t row, const std::string& column) const { return rows_.at(row).at(Column(column)); }

private:
    static std::vector<std::string> Split(const std::string& line) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        return cells;
    }
    std::size_t Column(const std::string& name) const {
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i] == name) return i;
        throw std::runtime_error("no column " + name);
    }
    std::vector<std::string> columns_;
    std::vector<std::vector<double>> rows_;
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
