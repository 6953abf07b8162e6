#include "util/wide_strings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "support/module_fixture.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

class WideStringsTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

std::u32string up(std::u32string s) {
    jqzstup(s.data(), static_cast<std::int64_t>(s.size()));
    return s;
}

TEST_F(WideStringsTest, CaseMappingAndComparison) {
    EXPECT_EQ(up(U"abc\u00e9\U0001D41A"), U"ABC\u00c9\U0001D41A");
    std::u32string lo = U"ABC\u00c9";
    jqzstlo(lo.data(), 4);
    EXPECT_EQ(lo, U"abc\u00e9");
    std::u32string k = U"Kk";
    jqzstmax(k.data(), 2);
    EXPECT_EQ(k, U"\u212a\u212a");
    std::u32string m = U"a\u212a\u017fI";
    jqzstmin(m.data(), 4);
    EXPECT_EQ(m, U"AKSI");
    std::u32string big = U"AIS";
    jqzstmax(big.data(), 3);
    EXPECT_EQ(big, U"a\u0131\u017f");

    struct Case {
        std::u32string a, b;
        std::int32_t cmp;
    };
    const Case cases[] = {{U"ab", U"AB", 1},  {U"AB", U"ab", -1}, {U"ab", U"ac", -2}, {U"ab", U"ab ", 0},
                          {U"ab", U"abc", -2}, {U"abc", U"ab", 2}, {U"aB", U"Ab", 1}, {U"", U"", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(jqzsncmp(c.a.data(), static_cast<std::int64_t>(c.a.size()), c.b.data(),
                           static_cast<std::int64_t>(c.b.size())),
                  c.cmp);
    }
    EXPECT_EQ(jqzseqn(U"ab", 2, U"AB", 2), 1);
    EXPECT_EQ(jqzseqn(U"ab", 2, U"ab ", 3), 0);
    EXPECT_EQ(jqzseqn(U"ab", 2, U"ac", 2), 0);
}

char32_t locale_upper(KernelLocale*, char32_t c, std::int32_t) { return c + 1; }
char32_t locale_lower(KernelLocale*, char32_t c, std::int32_t) { return c - 1; }

TEST_F(WideStringsTest, KernelLocaleTakesCodePointsAbove127) {
    static const KernelLocaleOps ops{&locale_upper, &locale_lower};
    KernelLocale locale{&ops};
    host.kernel.handle()->locale = &locale;
    EXPECT_EQ(up(U"a\u00e9"), U"A\u00ea");
    host.kernel.handle()->locale = nullptr;
}

TEST_F(WideStringsTest, TextAndMemoryPrimitives) {
    EXPECT_EQ(skStrTLen(U"abc"), 3);
    EXPECT_EQ(skStrTLen(nullptr), 0);
    EXPECT_EQ(jqzstrp(U"ab  ", 4), 2);
    char32_t t[4] = {9, 9, 9, 9};
    skStrTCpy(U"xy", t);
    EXPECT_EQ(std::u32string(t), U"xy");
    skStrTCpy(nullptr, t);
    EXPECT_EQ(t[0], 0u);
    skStrTCpy(U"z", nullptr);

    std::uint32_t e[5] = {};
    skMemTSet(e, 7, 4);
    EXPECT_EQ(skMemTNScan(e, 4, 7), -1);
    EXPECT_EQ(skMemTNScan(e, 5, 7), 4);
    EXPECT_EQ(skMemTNScan(e, 0, 7), -1);
    EXPECT_EQ(skMemTNScan(nullptr, 3, 7), -1);
    EXPECT_EQ(skMemTNot(7, e, 4), 1);
    EXPECT_EQ(skMemTNot(7, e, 0), 1);
    EXPECT_EQ(skMemTNot(7, e, 5), 0);
    const std::uint32_t a[] = {1, 0x10FFFF}, b[] = {1, 2};
    EXPECT_EQ(skWMemCmp(a, b, 2), 1);
    EXPECT_EQ(skWMemCmp(b, a, 2), -1);
    EXPECT_EQ(skWMemCmp(a, a, 2), 0);

    EXPECT_EQ(skStrLen("abcd"), 4);
    EXPECT_EQ(skStrLen(nullptr), 0);
    char s[8] = "xxxxxxx";
    skStrCpy(nullptr, s);
    EXPECT_EQ(s[0], '\0');
    skStrCpy("Mix9z", s);
    skStrUp(s, 5);
    EXPECT_STREQ(s, "MIX9Z");
    skStrLow(s, 3);
    EXPECT_STREQ(s, "mix9Z");

    std::vector<unsigned char> buf(40, 0);
    skMemSet(buf.data(), 0x1AB, 37);  // the low byte
    EXPECT_EQ(buf[36], 0xAB);
    EXPECT_EQ(buf[37], 0);
    EXPECT_EQ(skMemNot(0xAB, buf.data(), 37), 1);
    EXPECT_EQ(skMemNot(0xAB, buf.data(), 38), 0);
    EXPECT_EQ(skMemNScan(buf.data(), 40, 0xAB), 37);
    EXPECT_EQ(skMemScan(buf.data(), 40, 0), 37);
    EXPECT_EQ(skMemScan(buf.data(), 37, 0), -1);
    EXPECT_EQ(skMemScan(nullptr, 37, 0), -1);
    EXPECT_EQ(skMemCmp("ab\xff", "ab\x01", 3), 1);
    EXPECT_EQ(skMemCmp("ab", "ab", 2), 0);
    char o[] = "abcdef";
    skMemSCpy(o, o + 2, 4);
    EXPECT_STREQ(o, "ababcd");
    char c[4] = {};
    skMemCpy("xyz", c, 3);
    EXPECT_STREQ(c, "xyz");
    const double d[] = {1, 2, missing_value(0xFD)};
    EXPECT_EQ(skMissArray(d, 2), 0);
    EXPECT_EQ(skMissArray(d, 3), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(skUnsup()), kStatusUnsupported);
}

void* failing_allocate(KernelAllocator*, std::uint64_t, std::uint32_t) { return nullptr; }
void* heap_allocate(KernelAllocator*, std::uint64_t size, std::uint32_t) { return ::operator new(size); }

TEST_F(WideStringsTest, DuplicateThroughAllocator) {
    static const KernelAllocatorOps failing{{}, &failing_allocate};
    static const KernelAllocatorOps heap{{}, &heap_allocate};
    KernelAllocator bad{&failing}, good{&heap};
    EXPECT_EQ(skMemDup("abc", 3, &bad), nullptr);
    EXPECT_EQ(skMemDup(nullptr, 3, &good), nullptr);
    EXPECT_EQ(skMemDup("abc", 3, nullptr), nullptr);
    void* copy = skMemDup("abc", 4, &good);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(static_cast<char*>(copy), "abc");
    ::operator delete(copy);
}

// The tables against the committed extract of the Unicode data: every
// simple mapping of the plane, and the case-equivalence classes built from
// them.
TEST(CaseTables, AgreeWithUnicodeData) {
    std::ifstream in(std::string(TAVRO_TEST_DATA_DIR) + "/util/case_mappings.tsv");
    ASSERT_TRUE(in.good());
    std::map<char32_t, char32_t> upper, lower;
    std::map<char32_t, char32_t> parent;
    auto find = [&](char32_t c) {
        while (parent.count(c) != 0 && parent[c] != c) c = parent[c];
        return c;
    };
    auto join = [&](char32_t a, char32_t b) {
        const char32_t ra = find(a), rb = find(b);
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
        parent.emplace(std::min(ra, rb), std::min(ra, rb));
    };
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string code, u, l, t;
        fields >> code >> u >> l >> t;
        const auto c = static_cast<char32_t>(std::stoul(code, nullptr, 16));
        if (u != "-") upper[c] = static_cast<char32_t>(std::stoul(u, nullptr, 16));
        if (l != "-") lower[c] = static_cast<char32_t>(std::stoul(l, nullptr, 16));
        for (const std::string* m : {&u, &l, &t}) {
            if (*m != "-") join(c, static_cast<char32_t>(std::stoul(*m, nullptr, 16)));
        }
    }
    ASSERT_GT(upper.size(), 1000u);
    std::map<char32_t, std::pair<char32_t, char32_t>> bounds;  // class root -> smallest, largest
    for (const auto& [c, p] : parent) {
        (void)p;
        auto [it, fresh] = bounds.emplace(find(c), std::make_pair(c, c));
        if (!fresh) {
            it->second.first = std::min(it->second.first, c);
            it->second.second = std::max(it->second.second, c);
        }
    }
    for (char32_t c = 0; c < 0x10000; ++c) {
        const auto u = upper.find(c);
        const auto l = lower.find(c);
        ASSERT_EQ(case_upper(c), u != upper.end() ? u->second : c) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(case_lower(c), l != lower.end() ? l->second : c) << std::hex << static_cast<std::uint32_t>(c);
        char32_t small = c, large = c;
        if (parent.count(c) != 0) {
            small = bounds[find(c)].first;
            large = bounds[find(c)].second;
        }
        char32_t x = c;
        jqzstmin(&x, 1);
        ASSERT_EQ(x, small) << std::hex << static_cast<std::uint32_t>(c);
        x = c;
        jqzstmax(&x, 1);
        ASSERT_EQ(x, large) << std::hex << static_cast<std::uint32_t>(c);
    }
    EXPECT_EQ(case_upper(0x1D41A), 0x1D41Au);  // outside the plane: unchanged
}

}  // namespace
}  // namespace tavro
