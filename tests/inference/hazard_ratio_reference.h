// The reference values of tests/reference/inference/hazard_ratios.R (and
// of the other scripts that write rows case,name,value) by case.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/reference_csv.h"

namespace tavro::testing_support {

// The values of one case of a committed file of rows case,name,value; a
// case without rows fails the test.
inline std::map<std::string, double> case_reference(const std::vector<CsvRow>& rows, const std::string& name) {
    std::map<std::string, double> r = case_name_values(rows, name);
    EXPECT_FALSE(r.empty()) << name;
    return r;
}

inline std::map<std::string, double> hazard_ratio_reference(const std::string& name) {
    static const auto rows = read_reference_csv("inference", "hazard_ratios.csv");
    return case_reference(rows, name);
}

// tests/reference/inference/constrained_tests.R: the TEST statements and
// the constrained tests.
inline std::map<std::string, double> constrained_tests_reference(const std::string& name) {
    static const auto rows = read_reference_csv("inference", "constrained_tests.csv");
    return case_reference(rows, name);
}

}  // namespace tavro::testing_support
