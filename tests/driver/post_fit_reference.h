// The committed references of the post-fit hand-over and the ROC submodels
// (tests/reference/driver/post_fit_handover.R).
#pragma once

#include <string>
#include <vector>

#include "support/reference_csv.h"

namespace tavro::testing_support {

// The values of one case and item, in order.
inline std::vector<double> post_fit_reference(const std::string& c, const std::string& item) {
    std::vector<double> out;
    for (const CsvRow& row : read_reference_csv("driver", "post_fit_reference.csv"))
        if (row.at("case") == c && row.at("item") == item) out.push_back(std::stod(row.at("value")));
    return out;
}

}  // namespace tavro::testing_support
