#include "util/strings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "host/missing.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

class StringsTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

std::int32_t len(const char* s) { return static_cast<std::int32_t>(std::strlen(s)); }

TEST_F(StringsTest, PaddedComparisons) {
    struct Case {
        const char* a;
        const char* b;
        std::int32_t exact;
        std::int32_t folded;
    };
    const Case cases[] = {
        {"AB", "AB  ", 0, 0},   {"AB", "ABC", -3, -3}, {"ABC", "AB", 3, 3},   {"abc", "ABD", 1, -3},
        {"abc", "ABC", 1, 0},   {"", "", 0, 0},        {"A\x01", "A", -2, -2}, {"A", "A\x01", 2, 2},
        {"\xff", "a", 1, 1},    {"b", "a", 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wzstcom(c.a, len(c.a), c.b, len(c.b)), c.exact) << c.a << " vs " << c.b;
        EXPECT_EQ(wzstcmn(c.a, len(c.a), c.b, len(c.b)), c.folded) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(wzstcom(nullptr, 5, "  ", 2), 0);
    EXPECT_EQ(wzstcom(nullptr, 5, "x", 1), -1);
}

std::int32_t fake_compare(const char*, std::int32_t, const char*, std::int32_t) { return 77; }
void fake_upper(char* t, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) t[i] = '#';
}

TEST_F(StringsTest, MultibyteGoesToHostServices) {
    TextServices& t = host.anchor()->text;
    t.multibyte = 1;
    t.wzsxcmn = &fake_compare;
    t.wzstrup = &fake_upper;
    EXPECT_EQ(wzstcmn("a", 1, "b", 1), 77);
    char out[3];
    EXPECT_EQ(wztxxlt(kTranslateUpper, "abc", out, 3), 0);
    EXPECT_EQ(std::string(out, 3), "###");
}

TEST_F(StringsTest, FoldedBytesAndKeyCompare) {
    EXPECT_EQ(wzbcup("Hello", "hELLO", 5), 0);
    EXPECT_EQ(wzbcup("abc", "abd", 3), 'C' - 'D');

    const double m = missing_value();
    const double mA = missing_value('A');
    const double values[] = {m, -1e300, 0.0, mA, 5.0, missing_value('_'), missing_value('Z'), std::nan("")};
    EXPECT_EQ(wzbcoff(&values[0], &values[1], -1, 0), -1);  // missing before -1e300
    EXPECT_EQ(wzbcoff(&values[1], &values[0], -1, 0), 1);
    EXPECT_EQ(wzbcoff(&values[0], &values[0], -1, 0), 0);
    EXPECT_EQ(wzbcoff(&values[4], &values[2], -1, 0), 1);
    // Missing values in the BY order: ._ before . before .A before .Z; a NaN
    // of no special code is ".".
    EXPECT_EQ(wzbcoff(&values[5], &values[0], -1, 0), -1);
    EXPECT_EQ(wzbcoff(&values[0], &values[3], -1, 0), -1);
    EXPECT_EQ(wzbcoff(&values[6], &values[3], -1, 0), 1);
    EXPECT_EQ(wzbcoff(&values[7], &values[0], -1, 0), 0);
    const std::int32_t ints[] = {-5, 3};
    EXPECT_EQ(wzbcoff(&ints[0], &ints[1], 0, 0), -1);
    EXPECT_EQ(wzbcoff("xab", "xac", 2, 1), -1);
    EXPECT_EQ(wzbcoff("x\xff", "x\x01", 1, 1), 1);  // unsigned bytes
}

TEST_F(StringsTest, SearchAndMeasure) {
    EXPECT_EQ(wzstlen("abc"), 3);
    EXPECT_EQ(wzstrip("ab  ", 4), 2);
    EXPECT_EQ(wzstrip("    ", 4), 0);
    EXPECT_EQ(wzstrip("x", -3), -3);
    EXPECT_EQ(wzstpos("abcb", 4, 'b'), 1);
    EXPECT_EQ(wzstpos("abc", 3, 'z'), -1);
    EXPECT_EQ(wzstpos(nullptr, 3, 'a'), -1);
    EXPECT_EQ(wzstver("aab c", 5, "ab", 2), 3);
    EXPECT_EQ(wzstver("abba", 4, "ab", 2), -1);
    EXPECT_EQ(wzstndx("a.b.c", 5, ".", 1), 1);
    EXPECT_EQ(wzstndx("a.b.c", 5, "", 0), 0);
    EXPECT_EQ(wzstndx("a.b.c", 5, "b.c", -1), 2);
    EXPECT_EQ(wzstndx("", 0, "a", 1), -1);
    EXPECT_EQ(wzstndx("abc", 3, "cd", 2), -1);
    EXPECT_EQ(vzabl(0x141, "AAA", 3), 1);  // the low byte only
    EXPECT_EQ(vzabl('A', "AAB", 3), 0);
    EXPECT_EQ(vzabl('A', "", 0), 1);
    EXPECT_EQ(vzatl(0x141, "AAA", 3), 0);  // the whole value
    EXPECT_EQ(vzatl(0xFF, "\xff\xff", 2), 1);
    const double d[] = {1, missing_value(), 3};
    EXPECT_EQ(wzmisn(d, 3), 1);
    EXPECT_EQ(wzmisn(d, 1), 0);
}

TEST_F(StringsTest, CopyAndJustify) {
    char field[8];
    EXPECT_EQ(wzstmov("abcdef", 6, field, 4), 4);
    EXPECT_EQ(std::string(field, 4), "abcd");
    EXPECT_EQ(wzstmov("ab", 2, field, 5), 2);
    EXPECT_EQ(std::string(field, 5), "ab   ");
    EXPECT_EQ(wzstmov("abcdef", 6, field, -5), 4);
    EXPECT_STREQ(field, "abcd");
    EXPECT_EQ(wzstmov(nullptr, 3, field, 3), 0);
    EXPECT_EQ(std::string(field, 3), "   ");
    char overlap[] = "abcdef";
    wzstmov(overlap, 4, overlap + 2, 4);
    EXPECT_EQ(std::string(overlap, 6), "ababcd");

    struct Case {
        char mode;
        const char* after;
        std::int32_t start;
    };
    const Case cases[] = {{'C', "    ab    ", 4}, {'R', "        ab", 8}, {'l', "ab        ", 0}, {'x', "  ab      ", 2}};
    for (const Case& c : cases) {
        char text[] = "  ab      ";
        std::int32_t n = -1, s = -1;
        wzstjls(text, 10, c.mode, &n, &s);
        EXPECT_EQ(std::string(text), c.after) << c.mode;
        EXPECT_EQ(n, 2);
        EXPECT_EQ(s, c.start);
    }
    char blanks[] = "    ";
    std::int32_t n = -1, s = -1;
    wzstjls(blanks, 4, 'C', &n, &s);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(s, 0);
    char odd[] = "abc  ";  // one spare blank goes to the end
    wzstjls(odd, 5, 'c', nullptr, nullptr);
    EXPECT_EQ(std::string(odd), " abc ");
}

TEST_F(StringsTest, TranslateAndReplace) {
    char t[] = "a-b-c";
    wzstrnc(t, 5, '+', '-');
    EXPECT_STREQ(t, "a+b+c");
    wzstrnc(nullptr, 5, '+', '-');
    char u[] = "MiXed 1";
    EXPECT_EQ(wztxxlt(kTranslateUpper, u, u, 7), 0);
    EXPECT_STREQ(u, "MIXED 1");
    EXPECT_EQ(wztxxlt(kTranslateLower, u, u, 7), 0);
    EXPECT_STREQ(u, "mixed 1");
    EXPECT_EQ(static_cast<std::uint32_t>(wztxxlt(5, u, u, 7)), kStatusBadTranslation);
    char v[] = "abc";
    wzsttbl(v, 3, host.anchor()->text.translate[kTranslateUpper]);
    EXPECT_STREQ(v, "ABC");
    char r[] = "abcd";
    EXPECT_EQ(vzbytrv(r, 4), 0);
    EXPECT_STREQ(r, "dcba");
    double f[3] = {};
    vzfdl(f, 2, 7.5);
    EXPECT_EQ(f[1], 7.5);
    EXPECT_EQ(f[2], 0.0);
}

TEST_F(StringsTest, IntegerIntoField) {
    struct Case {
        std::int64_t value;
        std::int32_t width;
        const char* text;
        std::uint32_t status;
    };
    const Case cases[] = {
        {-42, 3, "-42", 0},
        {-42, 2, "**", kStatusFieldOverflow},
        {7, 4, "   7", 0},
        {0, 1, "0", 0},
        {123, 2, "**", kStatusFieldOverflow},
        {std::numeric_limits<std::int64_t>::min(), 20, "-9223372036854775808", 0},
        {std::numeric_limits<std::int64_t>::min(), 19, "*******************", kStatusFieldOverflow},
    };
    for (const Case& c : cases) {
        char field[32];
        EXPECT_EQ(static_cast<std::uint32_t>(wzclchr(c.value, field, c.width)), c.status) << c.value;
        EXPECT_EQ(std::string(field, static_cast<std::size_t>(c.width)), c.text) << c.value;
    }
}

TEST_F(StringsTest, NameList) {
    // Two blocks: names 0..1 in the first, 2..3 in the second.
    alignas(NameListBlock) unsigned char b1[sizeof(NameListBlock) + 16] = {};
    alignas(NameListBlock) unsigned char b2[sizeof(NameListBlock) + 16] = {};
    auto* first = reinterpret_cast<NameListBlock*>(b1);
    auto* second = reinterpret_cast<NameListBlock*>(b2);
    first->next = second;
    first->lastIndex = 1;
    std::memcpy(first->names(), "\x03" "AGE" "\x03" "SEX", 8);
    second->lastIndex = 3;
    std::memcpy(second->names(), "\x01" "X" "\x04" "TIME", 7);
    const char* text = nullptr;
    std::int32_t length = -1;
    ASSERT_EQ(zgetnmr(first, 1, &text, &length), 0);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), "SEX");
    ASSERT_EQ(zgetnmr(first, 3, &text, &length), 0);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), "TIME");
    ASSERT_EQ(zgetnmr(first, 2, &text, &length), 0);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), "X");
    text = nullptr;
    length = -1;
    EXPECT_EQ(zgetnmr(first, 4, &text, &length), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, -1);
}

}  // namespace
}  // namespace tavro
