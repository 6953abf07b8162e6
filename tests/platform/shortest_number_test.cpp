#include "platform/shortest_number.h"
#include "host/whole_value.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tavro {
namespace {

using platform::few_decimals_number;
using platform::kShortestNumberBytes;
using platform::shortest_number;

std::string ours(double v) {
    char buf[64];
    char* end = shortest_number(buf, v);
    EXPECT_LE(end - buf, kShortestNumberBytes) << v;
    return {buf, end};
}

// The text the writer wants: std::to_chars's, but an integer of magnitude
// up to 2^53 with all its digits (to_chars writes 700000 as 7e+05).
std::string reference(double v) {
    char buf[64];
    if (std::fabs(v) <= 9007199254740992.0 && v == std::trunc(v) && v != 0.0)
        return {buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0).ptr};
    return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

// The double nearest a decimal text; subnormal results too (std::stod
// throws on them).
double parsed(const std::string& text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

double of_bits(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// The few-decimals text of v, or "" when that route declines it.
std::string few(double v) {
    char buf[64];
    char* end = few_decimals_number(buf, v);
    if (end == nullptr) return {};
    EXPECT_LE(end - buf, kShortestNumberBytes) << v;
    return {buf, end};
}

// Counts the values (and their negatives) whose text differs from the
// reference's, by either route of the writer or by exact_number_text (the
// rule that labels and notes write, which a NaN's missing text leaves),
// naming the first few.
int mismatches(const std::vector<double>& values) {
    int bad = 0;
    for (double x : values) {
        for (double v : {x, -x}) {
            const std::string want = reference(v), shortest = ours(v), fewer = few(v);
            const std::string exact = std::isnan(v) ? want : exact_number_text(v);
            if (shortest == want && (fewer.empty() || fewer == want) && exact == want) continue;
            if (++bad <= 5)
                ADD_FAILURE() << want << " written as " << shortest << " (few decimals: " << fewer << "; exact_number_text: " << exact
                              << ")";
        }
    }
    return bad;
}

// The edges of the layouts: zeros, subnormals, the normal range's ends,
// every power of two and of ten, integers around where fixed and
// scientific forms trade places and around 2^53, numbers with one to 17
// digits at exponents from -25 to 25, infinities and NaN.
TEST(ShortestNumber, EdgeValuesAsToChars) {
    using limits = std::numeric_limits<double>;
    std::vector<double> v = {0.0, limits::denorm_min(), 2 * limits::denorm_min(), limits::min() - limits::denorm_min(),
                             limits::min(), limits::max(), limits::epsilon(), limits::infinity(), limits::quiet_NaN(),
                             0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0, 123456.0, 1234567.0, 1e-5, 1.5e-5, 0.0001, 0.001};
    for (int k = -1074; k <= 1023; ++k) v.push_back(std::ldexp(1.0, k));
    for (int k = -323; k <= 308; ++k) v.push_back(parsed("1e" + std::to_string(k)));
    for (int k = 0; k <= 200000; ++k) v.push_back(static_cast<double>(k));
    for (double base : {1e15, 1e16, 1e17, 9007199254740992.0, 1e21, 1e22, 1e23})
        for (int k = -300; k <= 300; ++k) v.push_back(base + k * (base / 1e15));
    for (int exponent = -25; exponent <= 25; ++exponent) {
        std::uint64_t d = 0;
        for (int digits = 1; digits <= 17; ++digits) {
            d = d * 10 + static_cast<std::uint64_t>(digits % 9 + 1);
            v.push_back(parsed(std::to_string(d) + "e" + std::to_string(exponent)));
            v.push_back(parsed(std::to_string(d * 10) + "e" + std::to_string(exponent - 1)));
        }
    }
    EXPECT_EQ(mismatches(v), 0);
    EXPECT_EQ(ours(-0.0), "-0");
    EXPECT_EQ(exact_number_text(-0.0), "-0");
}

// Integers up to 2^53 are written in full, as data hold ids and counts;
// past 2^53, and for every other value, the text is to_chars's.
TEST(ShortestNumber, IntegersUpTo2To53AreWrittenInFull) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{700000.0, "700000"},
                 {-1e6, "-1000000"},
                 {1e15, "1000000000000000"},
                 {1.5e15, "1500000000000000"},
                 {9007199254740992.0, "9007199254740992"},
                 {9007199254740990.0, "9007199254740990"},
                 {18014398509481984.0, "18014398509481984"},
                 {123456789012345678.0, "123456789012345680"},
                 {1e20, "1e+20"},
                 {700000.5, "700000.5"},
                 {7e-5, "7e-05"},
                 {0.0, "0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ours(c.value), c.text);
        EXPECT_EQ(exact_number_text(c.value), c.text);
        const std::string fewer = few(c.value);
        if (!fewer.empty()) {
            EXPECT_EQ(fewer, c.text);
        }
        double back = 0;
        std::from_chars(c.text, c.text + std::strlen(c.text), back);
        EXPECT_EQ(back, c.value) << c.text;
    }
}

// Random doubles: every bit pattern alike (most have 16 or 17 digits and
// far exponents), and short decimals of the size data hold.
TEST(ShortestNumber, RandomValuesAsToChars) {
    std::mt19937_64 gen(20261214);
    std::vector<double> v;
    for (int i = 0; i < 1000000; ++i) {
        const double x = of_bits(gen());
        if (std::isfinite(x)) v.push_back(x);
    }
    std::uniform_int_distribution<int> digits(1, 17), exponent(-30, 30);
    for (int i = 0; i < 1000000; ++i) {
        std::string text;
        for (int k = digits(gen); k > 0; --k) text += static_cast<char>('0' + gen() % 10);
        v.push_back(parsed(text + "e" + std::to_string(exponent(gen))));
        v.push_back(std::ldexp(static_cast<double>(gen() >> 11), exponent(gen)));
    }
    EXPECT_EQ(mismatches(v), 0);
}

// Values of few decimals take the short route and give to_chars's text:
// k / 10^d for d = 0 .. 8 up to the route's limit (2^51 * 10^-8), where
// the grid's step still exceeds the double's spacing, and the points
// around that limit; values past it, between grid points, or of more
// digits are declined.
TEST(ShortestNumber, FewDecimalsRoute) {
    std::mt19937_64 gen(20261215);
    std::vector<double> v;
    std::uint64_t scale = 100000000;  // 10^(8 - d): k * scale stays below 2^51
    for (int d = 0; d <= 8; ++d, scale /= 10) {
        for (int i = 0; i < 20000; ++i) {
            const std::uint64_t k = 1 + gen() % ((std::uint64_t{1} << (11 + i % 41)) / scale + 1);
            v.push_back(parsed(std::to_string(k) + "e-" + std::to_string(d)));
        }
    }
    int taken = 0;
    for (double x : v) taken += !few(x).empty();
    EXPECT_EQ(taken, static_cast<int>(v.size()));
    const double limit = 22517998.13685248;  // 2^51 * 10^-8
    for (double x = limit; v.size() < 200000; x = std::nextafter(x, 0.0)) v.push_back(x);
    for (double x = limit; v.size() < 200100; x = std::nextafter(x, 1e300)) v.push_back(x);
    EXPECT_EQ(mismatches(v), 0);
    for (double declined : {5e-9, 1.5e-9, 0.1 + 0.2, 1.0 / 3.0, 22517998.2, 3e7 + 0.5, 1e300, 0.0})
        EXPECT_EQ(few(declined), "") << declined;
    EXPECT_EQ(few(0.025129), "0.025129");
    EXPECT_EQ(few(-1e-8), "-1e-08");
    EXPECT_EQ(few(1200000.0), "1200000");
}

// The same comparison over many seeds and several kinds of value (every
// bit pattern, short decimals, long decimals, scaled integers, and
// neighbours of round numbers), so that a seed that finds a difference is
// named and can be replayed.
TEST(ShortestNumber, SeededValuesAsToChars) {
    for (std::uint64_t seed = 1; seed <= 24; ++seed) {
        std::mt19937_64 gen(seed);
        std::uniform_int_distribution<int> digits(1, 17), exponent(-12, 22);
        std::vector<double> v;
        for (int i = 0; i < 25000; ++i) {
            const double bits = of_bits(gen());
            if (std::isfinite(bits)) v.push_back(bits);
            std::string text;
            for (int k = digits(gen); k > 0; --k) text += static_cast<char>('0' + gen() % 10);
            const double decimal = parsed(text + "e" + std::to_string(exponent(gen)));
            v.push_back(decimal);
            v.push_back(std::nextafter(decimal, 0.0));
            v.push_back(std::nextafter(decimal, 1e300));
            v.push_back(std::ldexp(static_cast<double>(gen() >> 11), exponent(gen)));
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(mismatches(v), 0);
    }
}

}  // namespace
}  // namespace tavro
