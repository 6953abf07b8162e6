#include "platform/shortest_number.h"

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

using platform::kShortestNumberBytes;
using platform::shortest_number;

std::string ours(double v) {
    char buf[64];
    char* end = shortest_number(buf, v);
    EXPECT_LE(end - buf, kShortestNumberBytes) << v;
    return {buf, end};
}

std::string reference(double v) {
    char buf[64];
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

// Counts the values (and their negatives) whose text differs from
// std::to_chars's, naming the first few.
int mismatches(const std::vector<double>& values) {
    int bad = 0;
    for (double x : values) {
        for (double v : {x, -x}) {
            if (ours(v) == reference(v)) continue;
            if (++bad <= 5) ADD_FAILURE() << reference(v) << " written as " << ours(v);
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

}  // namespace
}  // namespace tavro
