// Reading the committed reference tables of tests/data: CSV files with a
// header row and no quoted cells.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/test_paths.h"

namespace tavro::testing_support {

using CsvRow = std::map<std::string, std::string>;

// The cells of a line, split at every comma (no quoting; a trailing empty
// cell is not kept).
inline std::vector<std::string> split_csv_line(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    return cells;
}

// The rows of a CSV file, each a map from column name to cell text (empty
// for a short line).
inline std::vector<CsvRow> read_csv_rows(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing CSV file " + path);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> names = split_csv_line(line);
    std::vector<CsvRow> rows;
    while (std::getline(in, line)) {
        CsvRow row;
        std::stringstream ls(line);
        std::string cell;
        for (const std::string& name : names) {
            if (!std::getline(ls, cell, ',')) cell.clear();
            row[name] = cell;
        }
        rows.push_back(row);
    }
    return rows;
}

// The rows of tests/data/<folder>/<file>.
inline std::vector<CsvRow> read_reference_csv(const std::string& folder, const std::string& file) {
    return read_csv_rows(std::string(TAVRO_TEST_DATA_DIR) + "/" + folder + "/" + file);
}

// The values of a reference table of key,value rows whose keys read
// <case>:<name>, those of one case, by name.
inline std::map<std::string, double> case_values(const std::vector<CsvRow>& rows, const std::string& key) {
    std::map<std::string, double> r;
    for (const CsvRow& row : rows) {
        const std::string& k = row.at("key");
        if (k.compare(0, key.size() + 1, key + ":") == 0) r[k.substr(key.size() + 1)] = std::stod(row.at("value"));
    }
    return r;
}

// A reference table of rows name,value as a map from name to value text.
inline std::map<std::string, std::string> read_name_values(const std::string& folder, const std::string& file) {
    std::map<std::string, std::string> values;
    for (const CsvRow& row : read_reference_csv(folder, file)) values[row.at("name")] = row.at("value");
    return values;
}

// The values of one case of a reference table of case,name,value rows, by
// name.
inline std::map<std::string, double> case_name_values(const std::vector<CsvRow>& rows, const std::string& name) {
    std::map<std::string, double> r;
    for (const CsvRow& row : rows)
        if (row.at("case") == name) r[row.at("name")] = std::stod(row.at("value"));
    return r;
}

}  // namespace tavro::testing_support
