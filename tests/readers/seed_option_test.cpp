// A SEED= value as written: the whole number its digits give exactly, or
// why it is none, whatever a double would round it to.
#include "readers/seed_option.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tavro {
namespace {

TEST(SeedOption, WholeNumbersOfTheTextExactly) {
    constexpr std::int64_t kHigh = kLargestSeed;
    struct Case {
        const char* text;
        SeedStatus status;
        std::int64_t seed;
    };
    const Case cases[] = {
        {"1", SeedStatus::Whole, 1},
        {"+12", SeedStatus::Whole, 12},
        {"0012.000", SeedStatus::Whole, 12},
        {"-0", SeedStatus::Whole, 0},
        {"0.0e7", SeedStatus::Whole, 0},
        {"1e3", SeedStatus::Whole, 1000},
        {"1.5e1", SeedStatus::Whole, 15},
        {"120e-1", SeedStatus::Whole, 12},
        {".5E1", SeedStatus::Whole, 5},
        {"9007199254740992", SeedStatus::Whole, kHigh},
        {"-9007199254740992", SeedStatus::Whole, -kHigh},
        {"9.007199254740992e15", SeedStatus::Whole, kHigh},
        // Fractions, however close to a whole number.
        {"1.5", SeedStatus::Fraction, 0},
        {"1.9999", SeedStatus::Fraction, 0},
        {"-0.5", SeedStatus::Fraction, 0},
        {"12e-1", SeedStatus::Fraction, 0},
        {"1.00000000000000001", SeedStatus::Fraction, 0},
        {"4503599627370497.5", SeedStatus::Fraction, 0},
        {"1e-400", SeedStatus::Fraction, 0},
        // Beyond the range: 2^53 + 1 is read as written, not as 2^53.
        {"9007199254740993", SeedStatus::Above, 0},
        {"-9007199254740993", SeedStatus::Below, 0},
        {"9007199254740992.5", SeedStatus::Fraction, 0},
        {"1e30", SeedStatus::Above, 0},
        {"-1e17", SeedStatus::Below, 0},
        {"1e99999999999", SeedStatus::Above, 0},
        {"123456789012345678901234567890", SeedStatus::Above, 0},
    };
    for (const Case& c : cases) {
        const SeedValue v = whole_number(c.text, -kHigh, kHigh);
        EXPECT_EQ(v.status, c.status) << c.text;
        EXPECT_EQ(v.seed, c.seed) << c.text;
    }
    // A range of its own: the auxiliary analyses' 0 .. 2147483398.
    EXPECT_EQ(whole_number("2147483398", 0, 2147483398).status, SeedStatus::Whole);
    EXPECT_EQ(whole_number("2147483399", 0, 2147483398).status, SeedStatus::Above);
    EXPECT_EQ(whole_number("-1", 0, 2147483398).status, SeedStatus::Below);
}

}  // namespace
}  // namespace tavro
