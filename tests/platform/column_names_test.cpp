// The names that the columns of a CSV header get under each VALIDVARNAME=
// rule: made valid, cut to the longest name, and kept apart from the names
// that the header already holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/column_names.h"

namespace tavro::platform {
namespace {

TEST(ColumnNames, HeaderNamesUnderEachRule) {
    const std::vector<std::string> header = {"", "1st", "ph.ecog", "ph_ecog", "wt loss", "abcdefghij", "abcdefgh.x", "age"};
    struct Case {
        NameRule rule;
        std::vector<std::string> names;
    };
    // At most 8 bytes: abcdefghij is cut, and abcdefgh.x, cut to the same
    // name, takes a number in its last byte.
    const Case cases[] = {
        {NameRule::V7, {"VAR1", "_1st", "ph_ecog1", "ph_ecog", "wt_loss", "abcdefgh", "abcdefg1", "age"}},
        {NameRule::Upcase, {"VAR1", "_1ST", "PH_ECOG1", "ph_ecog", "WT_LOSS", "ABCDEFGH", "ABCDEFG1", "age"}},
        {NameRule::Any, {"VAR1", "1st", "ph.ecog", "ph_ecog", "wt loss", "abcdefghij", "abcdefgh.x", "age"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rule));
        const ColumnNames got = settle_column_names(header, std::vector<bool>(header.size()), c.rule, 8, "f.csv");
        EXPECT_EQ(got.names, c.names);
    }
    // A fixed column keeps its name whatever the rule.
    std::vector<bool> fixed(header.size());
    fixed[2] = true;
    const ColumnNames kept = settle_column_names(header, fixed, NameRule::V7, 8, "f.csv");
    EXPECT_EQ(kept.names[2], "ph.ecog");
    EXPECT_EQ(kept.notes[1],
              "Column names of f.csv that are not valid variable names are read under VALIDVARNAME=V7 as: '1st' as _1st, "
              "'wt loss' as wt_loss, 'abcdefghij' as abcdefgh, 'abcdefgh.x' as abcdefg1.");
}

}  // namespace
}  // namespace tavro::platform
