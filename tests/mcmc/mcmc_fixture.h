// Shared helpers of the MCMC engine tests: the committed reference tables
// of tests/data/mcmc and the chains they were computed on.
#pragma once

#include <string>
#include <vector>

#include "prob/reference_table.h"

namespace tavro::mcmc_test {

using testing::RelNear;

inline testing::ReferenceTable table(const std::string& file) { return testing::ReferenceTable(file, "mcmc"); }

// One column of the committed chains (1000 draws each).
inline std::vector<double> chain(const std::string& name) {
    static const testing::ReferenceTable chains("chains.csv", "mcmc");
    return chains.ColumnValues(name);
}

}  // namespace tavro::mcmc_test
