// The strata keys of cut points, their labels and the ordinal suffixes of
// stratum numbers.
#include <gtest/gtest.h>

#include <string>

#include "common/records.h"
#include "data/data_pass.h"
#include "host/missing.h"

namespace tavro {
namespace {

// The key is one more than the number of cut points at or below the value, so a cut point belongs
// to the interval above it: 10 gives 2 and 20 gives 3. Missing gets 0, a key no interval uses.
TEST(StrataKeysTest, CutPointsTenAndTwentyGiveThreeIntervalsAndMissingItsOwn) {
    double cuts[2] = {10.0, 20.0};
    StrataVariable v{};
    v.cutCount = 2;
    v.cutPoints = cuts;
    const double values[] = {5, 10, 15, 20, 25};
    const double keys[] = {1, 2, 2, 3, 3};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cut_point_key(v, values[i]), keys[i]) << values[i];
    EXPECT_EQ(cut_point_key(v, missing_value()), 0.0);
    // The open first interval is represented by the double just below 10, which still has key 1.
    // The inner interval uses its midpoint, and the last the double just above 20.
    EXPECT_EQ(cut_point_representative(v, 1), 10.0 * (1.0 - 0x1p-53));
    EXPECT_EQ(cut_point_representative(v, 2), 15.0);
    EXPECT_EQ(cut_point_representative(v, 3), 20.0 * (1.0 + 0x1p-52));
    char label[8];
    cut_point_label(v, 1, label);
    // The label fills all 8 characters and has no room for a terminator, so the string is built
    // with an explicit length.
    EXPECT_EQ(std::string(label, 8), " <    10");
    cut_point_label(v, 2, label);
    EXPECT_EQ(std::string(label, 8), "      15");
    cut_point_label(v, 3, label);
    EXPECT_EQ(std::string(label, 8), ">=    20");
}

// The last digit picks the suffix in 21, 22 and 33, while 11 and 13 take "th" in spite of theirs.
TEST(StrataKeysTest, OrdinalSuffixes) {
    const std::pair<int, const char*> cases[] = {{1, "st"}, {2, "nd"}, {3, "rd"}, {4, "th"}, {10, "th"},
                                                 {11, "th"}, {13, "th"}, {20, "th"}, {21, "st"}, {22, "nd"},
                                                 {33, "rd"}, {111, "st"}};
    for (const auto& [n, suffix] : cases) EXPECT_STREQ(ordinal_suffix(n), suffix) << n;
}

}  // namespace
}  // namespace tavro
