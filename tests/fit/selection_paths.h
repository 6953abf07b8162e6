// The paths of tests/reference/fit/selection.R: per case, its rows in
// order (step, table, effect, joint, DF, chi-square, p-value, number in the
// model).
#pragma once

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "support/test_paths.h"

namespace tavro::testing_support {

struct PathRow {
    int step = 0;
    std::string table, effect;
    bool joint = false;
    double df = 0, chisq = 0, p = 0, inModel = 0;
};

inline std::map<std::string, std::vector<PathRow>> ReadPaths() {
    std::ifstream in(std::string(TAVRO_TEST_DATA_DIR) + "/fit/selection_paths.csv");
    std::map<std::string, std::vector<PathRow>> out;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> c;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');) c.push_back(cell);
        c.resize(9);
        const auto num = [](const std::string& s) { return s.empty() || s == "NA" ? std::nan("") : std::stod(s); };
        out[c[0]].push_back(PathRow{std::stoi(c[1]), c[2], c[3], c[4] == "1", num(c[5]), num(c[6]), num(c[7]), num(c[8])});
    }
    return out;
}

}  // namespace tavro::testing_support
