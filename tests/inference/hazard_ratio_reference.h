// The reference values of tests/reference/inference/hazard_ratios.R by case.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/reference_csv.h"

namespace tavro::testing_support {

inline std::map<std::string, double> hazard_ratio_reference(const std::string& name) {
    static const auto rows = read_reference_csv("inference", "hazard_ratios.csv");
    std::map<std::string, double> r;
    for (const auto& row : rows)
        if (row.at("case") == name) r[row.at("name")] = std::stod(row.at("value"));
    EXPECT_FALSE(r.empty()) << name;
    return r;
}

}  // namespace tavro::testing_support
