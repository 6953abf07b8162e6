// The fixture of the whole-step tests of the fit: the real data sets in a
// folder of the test's own (lung, veteran, colon, lung_by; ovarian, heart,
// bladder; the examples' veteran), steps run through the driver and their
// output read back as the JSON rendering shows it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/module_fixture.h"
#include "support/json_lookup.h"
#include "support/reference_csv.h"
#include "support/test_paths.h"

namespace tavro::testing_support {

using Json = nlohmann::json;

// The repository's examples folder.
inline std::filesystem::path examples_dir() { return std::filesystem::path(TAVRO_TEST_DATA_DIR) / ".." / ".." / "examples"; }

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FitStepsTest : public ModuleTest {
protected:
    FitStepsTest() {
        dir = dataDir();
        std::filesystem::create_directories(dir / "examples");
        const std::filesystem::path data(TAVRO_TEST_DATA_DIR);
        const auto over = std::filesystem::copy_options::overwrite_existing;
        for (const char* f : {"lung.csv", "lung_by.csv", "veteran.csv", "colon.csv"})
            std::filesystem::copy_file(data / "datapass" / f, dir / f, over);
        for (const char* f : {"ovarian.csv", "heart.csv", "bladder.csv"})
            std::filesystem::copy_file(data / "likelihood" / f, dir / f, over);
        std::filesystem::copy_file(examples_dir() / "veteran.csv", dir / "examples" / "veteran.csv", over);
        host.dataSets.setDataDir(dir);
    }

    // Runs the program; the items it added to the document, in order. The
    // program's status must be expectedStatus unless that is
    // run_status_any.
    static constexpr int run_status_any = -1;
    std::vector<Json> runItems(const std::string& program, int expectedStatus = 0) {
        const std::size_t before = json()["items"].size();
        const int status = run(program);
        if (expectedStatus != run_status_any) {
            EXPECT_EQ(status, expectedStatus) << callLog();
        }
        const Json items = json()["items"];
        return std::vector<Json>(items.begin() + static_cast<std::ptrdiff_t>(before), items.end());
    }

    // Runs the program; the tables it added, by name (the last of a name).
    std::map<std::string, Json> runTables(const std::string& program) {
        std::map<std::string, Json> tables;
        for (const Json& item : runItems(program))
            if (item["kind"] == "table") tables[item["name"].get<std::string>()] = item;
        return tables;
    }

    std::filesystem::path dir;
};

// The CSV file `from` written to `to` with its data rows `copies` times over.
inline void write_copies(const std::filesystem::path& from, const std::filesystem::path& to, int copies) {
    std::ifstream in(from);
    std::string header, line, body;
    std::getline(in, header);
    while (std::getline(in, line)) body += line + "\n";
    std::ofstream out(to);
    out << header << "\n";
    for (int k = 0; k < copies; ++k) out << body;
}

// The CSV file `from` written to `to` with a case weight w = 0.5 + (x mod 4)
// / 4 appended to each row, x the row's whole number in column `column`
// (0.5, 0.75, 1 or 1.25; empty where x is missing), as the reference
// scripts form it.
inline void write_with_weight(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& column) {
    std::ifstream in(from);
    std::ofstream out(to);
    std::string header, line;
    std::getline(in, header);
    std::vector<std::string> names;
    std::stringstream hs(header);
    for (std::string cell; std::getline(hs, cell, ',');) names.push_back(cell);
    const auto at = static_cast<std::size_t>(std::find(names.begin(), names.end(), column) - names.begin());
    if (at == names.size()) ADD_FAILURE() << "no column " << column << " in " << from;
    out << header << ",w\n";
    while (std::getline(in, line)) {
        std::stringstream ls(line);
        std::string cell;
        for (std::size_t k = 0; k <= at; ++k)
            if (!std::getline(ls, cell, ',')) cell.clear();
        char* end = nullptr;
        const double x = std::strtod(cell.c_str(), &end);
        const bool known = !cell.empty() && end != nullptr && *end == '\0';
        out << line << "," << (known ? std::to_string(0.5 + std::fmod(x, 4.0) / 4.0) : std::string()) << "\n";
    }
}

// The CSV file `from` written to `to` with each data row written
// copies(cells of the row) times over, in place: the rows of a FREQ
// written out one by one.
inline void write_expanded(const std::filesystem::path& from, const std::filesystem::path& to,
                           const std::function<int(const std::vector<std::string>&)>& copies) {
    std::ifstream in(from);
    std::ofstream out(to);
    std::string line;
    std::getline(in, line);
    out << line << "\n";
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ls(line);
        for (std::string cell; std::getline(ls, cell, ',');) cells.push_back(cell);
        for (int k = copies(cells); k > 0; --k) out << line << "\n";
    }
}

// A CSV file by column name; empty cells and "." are NaN, text cells too.
inline std::map<std::string, std::vector<double>> read_csv_columns(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    std::stringstream hs(line);
    for (std::string cell; std::getline(hs, cell, ',');) names.push_back(cell);
    std::map<std::string, std::vector<double>> columns;
    while (std::getline(in, line)) {
        std::stringstream ls(line);
        std::string cell;
        for (const std::string& name : names) {
            if (!std::getline(ls, cell, ',')) cell.clear();
            char* end = nullptr;
            const double v = cell.empty() ? std::nan("") : std::strtod(cell.c_str(), &end);
            columns[name].push_back(cell.empty() || end == nullptr || *end != '\0' ? std::nan("") : v);
        }
    }
    return columns;
}

// A table's cell by row and column name (null, with a failure naming it,
// when there is no such row or column).
inline Json cell(const Json& table, std::size_t row, const std::string& column) { return testing::table_cell(table, row, column); }

// A text cell without its leading and trailing blanks.
inline std::string text(const Json& table, std::size_t row, const std::string& column) {
    const std::string t = cell(table, row, column).get<std::string>();
    const auto first = t.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : t.substr(first, t.find_last_not_of(' ') - first + 1);
}

// A number cell; NaN for a missing value.
inline double number(const Json& table, std::size_t row, const std::string& column) {
    const Json c = cell(table, row, column);
    return c.is_null() ? std::nan("") : c.get<double>();
}

inline void expect_relative(double got, double want, double tolerance, const std::string& what) {
    EXPECT_NEAR(got, want, tolerance * std::fabs(want)) << what;
}

// The tables of a run split per BY group: each group's output begins with
// its ModelInfo table.
inline std::vector<std::vector<Json>> by_groups(const std::vector<Json>& items) {
    std::vector<std::vector<Json>> groups;
    for (const Json& item : items) {
        if (item["kind"] != "table") continue;
        if (item.value("name", std::string()) == "ModelInfo" || groups.empty()) groups.emplace_back();
        groups.back().push_back(item);
    }
    return groups;
}

}  // namespace tavro::testing_support
