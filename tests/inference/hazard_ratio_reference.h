// The reference values of tests/reference/inference/hazard_ratios.R (and
// of the other scripts that write rows case,name,value) by case.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/reference_csv.h"

namespace tavro::testing_support {

// The values of one case of a committed file of rows case,name,value.
inline std::map<std::string, double> case_reference(const std::vector<CsvRow>& rows, const std::string& name) {
    std::map<std::string, double> r;
    for (const auto& row : rows)
        if (row.at("case") == name) r[row.at("name")] = std::stod(row.at("value"));
    EXPECT_FALSE(r.empty()) << name;
    return r;
}

inline std::map<std::string, double> hazard_ratio_reference(const std::string& name) {
    static const auto rows = read_reference_csv("inference", "hazard_ratios.csv");
    return case_reference(rows, name);
}

}  // namespace tavro::testing_support
