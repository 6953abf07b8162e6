// The digits come from the Dragonbox algorithm (in fmt, a dependency
// already): the shortest decimal significand D and exponent e with
// D * 10^e inside the double's rounding interval, the nearest such to the
// double where several have as few digits; the same digits as the Ryu
// algorithm behind std::to_chars. The layout then follows to_chars: with n
// digits and decimal exponent X = e + n - 1,
//   fixed       d.ddd, 0.000ddd or ddd000  (X >= n - 1: n digits, X + 1 - n zeros)
//   scientific  d.ddde+XX                  (at least two exponent digits)
// whichever is shorter, fixed on a tie. A fixed form with trailing zeros
// of a value of at least 2^53 is the double's exact integer (as printf's
// %.0f gives it), not the shortest digits padded; that rare case, zeros,
// infinities and NaN are left to std::to_chars. Most integers below 10^15
// (counts, codes, whole times) are their own digits: they skip the search.
#include "platform/shortest_number.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavro::platform {

namespace {

constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
constexpr double kFastIntegers = 1e15;
constexpr std::uint64_t kFixedIntegers = 100000;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The count of decimal digits of d > 0: from its bit width, then one
// comparison with a power of ten.
int digit_count(std::uint64_t d) {
    static constexpr std::uint64_t kPowers[] = {1ULL,
                                                10ULL,
                                                100ULL,
                                                1000ULL,
                                                10000ULL,
                                                100000ULL,
                                                1000000ULL,
                                                10000000ULL,
                                                100000000ULL,
                                                1000000000ULL,
                                                10000000000ULL,
                                                100000000000ULL,
                                                1000000000000ULL,
                                                10000000000000ULL,
                                                100000000000000ULL,
                                                1000000000000000ULL,
                                                10000000000000000ULL,
                                                100000000000000000ULL,
                                                1000000000000000000ULL,
                                                10000000000000000000ULL};
    const int bits = 64 - std::countl_zero(d);
    const int guess = bits * 1233 >> 12;  // floor(log10(2^bits)), about
    return guess + (d >= kPowers[guess] ? 1 : 0);
}

// The 8 decimal digits of x < 10^8 at out, zeros leading: four pairs of
// independent products, not a chain of divisions.
[[gnu::always_inline]] inline void put_eight(std::uint32_t x, char* out) {
    const std::uint32_t high = x / 10000, low = x % 10000;
    std::memcpy(out, kDigitPairs + (high / 100) * 2, 2);
    std::memcpy(out + 2, kDigitPairs + (high % 100) * 2, 2);
    std::memcpy(out + 4, kDigitPairs + (low / 100) * 2, 2);
    std::memcpy(out + 6, kDigitPairs + (low % 100) * 2, 2);
}

// The 17 decimal digits of d < 10^17 at out, zeros leading.
void put_seventeen(std::uint64_t d, char* out) {
    constexpr std::uint64_t kE8 = 100000000, kE16 = kE8 * kE8;
    out[0] = static_cast<char>('0' + d / kE16);
    const std::uint64_t rest = d % kE16;
    put_eight(static_cast<std::uint32_t>(rest / kE8), out + 1);
    put_eight(static_cast<std::uint32_t>(rest % kE8), out + 9);
}

// An integer of magnitude u below 10^15 whose last digit is not 0, or below
// 10^5, at q: its n digits are its shortest text (another integer, or a
// shorter string of digits padded with zeros, lies at least 1 away, and
// the doubles here are at most 1/8 apart), and the fixed form is not longer
// than the scientific one (n + 5 bytes for n > 1 digits, 5 for one).
bool put_integer(char*& q, double magnitude) {
    if (!(magnitude < kFastIntegers)) return false;
    const auto u = static_cast<std::uint64_t>(magnitude);
    if (static_cast<double>(u) != magnitude || (u >= kFixedIntegers && u % 10 == 0)) return false;
    char all[48];
    put_seventeen(u, all);
    const int n = digit_count(u);
    std::memcpy(q, all + 17 - n, 17);
    q += n;
    return true;
}

}  // namespace

char* shortest_number(char* p, double value) {
    if (value == 0.0 || !std::isfinite(value)) return std::to_chars(p, p + kShortestNumberRoom, value).ptr;
    char* q = p;
    if (value < 0) *q++ = '-';
    if (put_integer(q, std::fabs(value))) return q;
    const auto decimal = fmt::detail::dragonbox::to_decimal(value);
    std::uint64_t D = decimal.significand;
    int e = decimal.exponent;
    while (D % 10 == 0) D /= 10, ++e;
    char all[48];
    put_seventeen(D, all);
    const int n = digit_count(D);
    const char* digits = all + 17 - n;
    const int X = e + n - 1;
    const int absX = X < 0 ? -X : X;
    const int scientific = n + (n > 1 ? 1 : 0) + 2 + (absX >= 100 ? 3 : 2);
    const int fixed = X >= 0 ? (n <= X + 1 ? X + 1 : n + 1) : n + 1 - X;
    if (fixed <= scientific && X >= n - 1 && std::fabs(value) >= kExactIntegers)
        return std::to_chars(p, p + kShortestNumberRoom, value).ptr;
    // The text is made with copies of fixed sizes: their tails are
    // overwritten or lie beyond the end, within the room.
    if (fixed <= scientific) {
        if (X >= n - 1) {
            // At most 5 zeros follow: more and the scientific form is shorter.
            std::memcpy(q, digits, 17);
            std::memcpy(q + n, "00000000", 8);
            q += X + 1;
        } else if (X >= 0) {
            std::memcpy(q, digits, 17);
            q[X + 1] = '.';
            std::memcpy(q + X + 2, digits + X + 1, 16);
            q += n + 1;
        } else {
            // At most 3 zeros after the point: X >= -4.
            std::memcpy(q, "0.000000", 8);
            std::memcpy(q + 1 - X, digits, 17);
            q += n + 1 - X;
        }
    } else {
        *q++ = digits[0];
        *q = '.';
        std::memcpy(q + 1, digits + 1, 16);
        q += n > 1 ? n : 0;
        *q++ = 'e';
        *q++ = X < 0 ? '-' : '+';
        if (absX >= 100) *q++ = static_cast<char>('0' + absX / 100);
        std::memcpy(q, kDigitPairs + (absX % 100) * 2, 2);
        q += 2;
    }
    return q;
}

}  // namespace tavro::platform
