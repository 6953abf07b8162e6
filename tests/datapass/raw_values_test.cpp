// Raw values of a row into the program variables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "data/raw_values.h"

namespace tavro {
namespace {

TEST(RawValues, PackedValuesTakeTheirOwnLengths) {
    const char packed[] = "abcDEFGHIJKz--";
    // Each initializer fills its array up to the terminating zero, so copying exactly the given
    // length leaves a string that EXPECT_STREQ can compare.
    char a[4] = "...", b[9] = "........", c[2] = ".", d[2] = "#";
    char* targets[] = {a, b, d, c};
    // Lengths pair with targets by index, so the 0 belongs to d, placed before c to show that an
    // empty value does not shift the next one: 3 + 8 + 0 = 11.
    const std::int16_t lengths[] = {3, 8, 0, 1};
    tvgcval(packed, targets, 4, lengths);
    EXPECT_STREQ(a, "abc");  // bytes 0-2
    EXPECT_STREQ(b, "DEFGHIJK");  // bytes 3-10
    EXPECT_STREQ(d, "#");  // length 0: untouched, the source stays
    EXPECT_STREQ(c, "z");  // byte 11
    tvgcval(packed, targets, 0, lengths);
    EXPECT_STREQ(a, "abc");
}

TEST(RawValues, NumericInputsThenPackedOnesFromTheRow) {
    auto ctx = std::make_unique<ProcContext>();
    double x = 0, y = 0;
    double* numeric[] = {&x, &y};
    // One zeroed byte beyond each length keeps both strings terminated.
    char name[6] = {}, code[3] = {};
    char* chars[] = {name, code};
    std::int16_t lengths[] = {5, 2};
    ctx->program.programInputCount = 2;
    ctx->program.programNumericCells = numeric;
    ctx->program.programCharCount = 2;
    ctx->program.programCharLengths = lengths;
    ctx->program.programCharCells = chars;
    ctx->program.programCharWords = 1;
    double row[3] = {1.5, -2.0, 0.0};
    // The characters follow the two numbers without separators: 5 + 2 = 7 bytes fit in the 8 of
    // row[2].
    std::memcpy(&row[2], "alphaXY", 7);
    load_raw_inputs(ctx.get(), row);
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(y, -2.0);
    EXPECT_STREQ(name, "alpha");
    EXPECT_STREQ(code, "XY");
    // Without packed inputs only the numbers move.
    ctx->program.programCharCount = 0;
    row[0] = 7.0;
    // Fresh bytes expose an unwanted copy, which would turn name into "zzzzz".
    std::memcpy(&row[2], "zzzzzzz", 7);
    load_raw_inputs(ctx.get(), row);
    EXPECT_EQ(x, 7.0);
    EXPECT_STREQ(name, "alpha");
}

}  // namespace
}  // namespace tavro
