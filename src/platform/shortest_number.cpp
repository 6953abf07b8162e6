// The digits come from the Dragonbox algorithm (in fmt, a dependency
// already): the shortest decimal significand D and exponent e with
// D * 10^e inside the double's rounding interval, the nearest such to the
// double where several have as few digits, zeros that end D removed; the
// same digits as the Ryu algorithm behind std::to_chars. The layout then follows to_chars: with n
// digits and decimal exponent X = e + n - 1,
//   fixed       d.ddd, 0.000ddd or ddd000  (X >= n - 1: n digits, X + 1 - n zeros)
//   scientific  d.ddde+XX                  (at least two exponent digits)
// whichever is shorter, fixed on a tie. A fixed form with trailing zeros
// of a value of at least 2^53 is the double's exact integer (as printf's
// %.0f gives it), not the shortest digits padded; that rare case, zeros,
// infinities and NaN are left to std::to_chars. Integers up to 2^53
// (counts, codes, ids, whole times) are written with all their digits
// (700000, where to_chars writes 7e+05: the one departure from its text),
// and values of few decimals (few_decimals_number) are their own digits:
// they skip the search.
//
// The digits are made sixteen at a time in one SSE2 register (the
// quarters of the number, found side by side, split into pairs and single
// digits by multiplications by reciprocals, lane by lane) and the text is
// laid out with stores of whole registers at computed offsets, without branches on the digit count or on
// where the point goes: the writer's columns mix both at random.
#include "platform/shortest_number.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The search is compiled here from the library's headers with its full
// table of cached powers of ten (619 of 128 bits): the library's own build
// keeps a few and recovers the others by a multiplication and a correction
// each, about a sixth of the time of a number's text. Its names go into a
// namespace of this file's own (qualified names inside the headers find
// the inner fmt), so that nothing meets the library's definitions that the
// other files link to; an assertion of the library that would name the
// outer fmt is left out, as in its release build.
#define FMT_HEADER_ONLY
#define FMT_USE_FULL_CACHE_DRAGONBOX 1
#define FMT_BEGIN_NAMESPACE \
    namespace tavro_digits {  \
    namespace fmt {           \
    inline namespace v9 {
#define FMT_END_NAMESPACE \
    }                     \
    }                     \
    }
#define FMT_ASSERT(condition, message) static_cast<void>(0)
#include <fmt/format.h>

namespace tavro::platform {

namespace {

using Bytes16 = unsigned __int128;

constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
// The grid of few_decimals_number: multiples of 10^-8 below 2^51 * 10^-8
// in magnitude, where the double's rounding interval (at most 2^-52 of the
// value wide) is narrower than the grid's step.
constexpr double kFewDecimalsScale = 1e8;
constexpr int kFewDecimals = 8;
constexpr double kFewDecimalsLimit = 2251799813685248.0;  // 2^51

constexpr std::uint64_t kPowers[] = {1ULL,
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

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The count of decimal digits of d > 0: from its bit width, then one
// comparison with a power of ten.
[[gnu::always_inline]] inline int digit_count(std::uint64_t d) {
    const int bits = 64 - std::countl_zero(d);
    const int guess = bits * 1233 >> 12;  // floor(log10(2^bits)), about
    return guess + (d >= kPowers[guess] ? 1 : 0);
}

// The 16 decimal digits of four numbers below 10^4, q[0] .. q[3], zeros
// leading, as the bytes of a 16-byte register in memory order (the 4 of
// q[0] first). Each number is a lane of 32 bits, split into 2 pairs
// (lanes of 16 bits), each pair into tens and units (bytes). With SSE2
// (every x86-64) the four lanes go through the same few instructions at
// once, as 16-bit lanes multiplied to their high halves: x / 100 as
// x * 5243 >> 19 (exact below 43699) and x / 10 as x * 6554 >> 16 (exact
// below 16389). Elsewhere two lanes at a time inside 64-bit words, by
// products that stay within their lane: x / 100 as x * 10486 >> 20 and
// x / 10 as x * 103 >> 10, exact below 10^4 and 10^2.
[[gnu::always_inline]] inline Bytes16 sixteen_digits(const std::uint64_t (&q)[4]) {
#if defined(__SSE2__)
    const __m128i lanes = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(q[0] | (q[1] << 32))),
                                             _mm_cvtsi64_si128(static_cast<long long>(q[2] | (q[3] << 32))));
    // The multiplier 5243 sits in each lane's low half, 0 in its high half,
    // so that the high halves of the hundreds come out 0.
    const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(lanes, _mm_set1_epi32(5243)), 3);
    const __m128i below = _mm_sub_epi16(lanes, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100)));
    const __m128i pairs = _mm_or_si128(_mm_slli_epi32(below, 16), hundreds);
    const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
    const __m128i units = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
    const __m128i text = _mm_add_epi8(_mm_or_si128(_mm_slli_epi16(units, 8), tens), _mm_set1_epi8('0'));
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(text));
    const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(text, text)));
#else
    std::uint64_t words[2];
    for (int w = 0; w < 2; ++w) {
        const std::uint64_t lanes = q[2 * w] | (q[2 * w + 1] << 32);
        const std::uint64_t hundreds = ((lanes * 10486) >> 20) & 0x0000007F0000007FULL;
        const std::uint64_t pairs = ((lanes - 100 * hundreds) << 16) | hundreds;
        const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
        words[w] = (((pairs - 10 * tens) << 8) | tens) + 0x3030303030303030ULL;
    }
    const std::uint64_t low = words[0], high = words[1];
#endif
    return low | (static_cast<Bytes16>(high) << 64);
}

void put_word(char* p, std::uint64_t bytes) { std::memcpy(p, &bytes, 8); }
void put_bytes16(char* p, Bytes16 bytes) { std::memcpy(p, &bytes, 16); }

// The n digits of d (0 < d < 10^17, n = digit_count(d)): the first, and
// the rest in the leading bytes of a 16-byte register (bytes after the
// n - 1 digits undefined). The 17 digits of d, zeros leading, are made
// whole, then shifted so that the first digit of d leads. The 16 below the
// first are cut into quarters of 4 (the quotients of d by 10^4, 10^8,
// 10^12 and 10^16, multiplications by a reciprocal each, and their
// remainders): every quotient comes from d itself, so that the divisions
// run side by side rather than one after another, and the count n, found
// meanwhile, is needed only by the shift at the end. The first is chosen
// by a mask, not a branch: n is 16 or 17 about equally often in a column of
// statistics, and a branch that goes either way at random costs more than
// the digits.
struct Digits {
    char first;
    Bytes16 rest;
};

[[gnu::always_inline]] inline Digits digits_of(std::uint64_t d, int n) {
    constexpr std::uint64_t kE4 = 10000, kE8 = kE4 * kE4, kE12 = kE8 * kE4, kE16 = kE8 * kE8;
    const std::uint64_t e4 = d / kE4, e8 = d / kE8, e12 = d / kE12, top = d / kE16;
    const std::uint64_t q0 = d - e4 * kE4, q1 = e4 - e8 * kE4, q2 = e8 - e12 * kE4, q3 = e12 - top * kE4;
    const Bytes16 sixteen = sixteen_digits({q3, q2, q1, q0});
    const int shift = 8 * (17 - n);
    // One digit (shift 128) has no rest: any bytes will do.
    const Bytes16 rest = sixteen >> (shift & 127);
    const auto inside = static_cast<std::uint64_t>(sixteen >> ((shift - 8) & 127)) & 0xFF;
    const std::uint64_t whole = std::uint64_t{0} - static_cast<std::uint64_t>(n == 17);
    const char first = static_cast<char>(((top + '0') & whole) | (inside & ~whole));
    return {first, rest};
}

// The digits at q, then room to the end of the room.
[[gnu::always_inline]] inline void put_digits(char* q, const Digits& s) {
    q[0] = s.first;
    put_bytes16(q + 1, s.rest);
}

// An integer of magnitude u up to 2^53 is written with all its digits
// (u * 10^0), as data hold counts and ids: 700000, not the shorter 7e+05.
// The digits read back as the same double (every integer up to 2^53 is
// one), and they are the text to_chars gives wherever they are the
// shortest (u below 10^5, or with a last digit other than 0: another
// integer, or a shorter string of digits padded with zeros, lies at least 1
// away, and the doubles here are at most 1 apart, the rounding interval at
// most 1/2 on either side). The layout takes the fixed form: n digits
// against the scientific form's n + 5 bytes (5 for one digit). Its zeros,
// where it has some, are the text's own: trimmed.
[[gnu::always_inline]] inline bool integer_decimal(double magnitude, ShortestDecimal* decimal) {
    if (!(magnitude <= kExactIntegers)) return false;
    const auto u = static_cast<std::uint64_t>(magnitude);
    if (static_cast<double>(u) != magnitude) return false;
    *decimal = {u, 0, true};
    return true;
}

// The count of the digits of s, n of them, without the zeros that end
// them: from the last byte of the rest that is not a '0', found by its bit
// in the bytes' difference from '0's (the bytes past the digits cleared).
[[gnu::always_inline]] inline int without_zeros(const Digits& s, int n) {
    const Bytes16 kZeros = (static_cast<Bytes16>(0x3030303030303030ULL) << 64) | 0x3030303030303030ULL;
    const int restBits = 8 * (n - 1);
    const Bytes16 kept = restBits < 128 ? (Bytes16{1} << restBits) - 1 : ~Bytes16{0};
    const Bytes16 differ = (s.rest ^ kZeros) & kept;
    const auto high = static_cast<std::uint64_t>(differ >> 64), low = static_cast<std::uint64_t>(differ);
    const int lastBit = high != 0 ? 127 - std::countl_zero(high) : low != 0 ? 63 - std::countl_zero(low) : -8;
    return lastBit / 8 + 2;
}

// Puts at q (after any sign at p) the text of D * 10^e, the shortest
// decimal of value (D > 0; zeros that end D are left out, or known absent
// when noZeros). Returns the end.
[[gnu::always_inline]] inline char* lay_out(char* p, char* q, double value, std::uint64_t D, int e, bool noZeros) {
    const int digits = digit_count(D);
    const Digits s = digits_of(D, digits);
    const int n = noZeros ? digits : without_zeros(s, digits);
    const int X = e + digits - 1;
    const int absX = X < 0 ? -X : X;
    const int scientific = n + (n > 1 ? 1 : 0) + 2 + (absX >= 100 ? 3 : 2);
    const int fixed = X >= 0 ? (n <= X + 1 ? X + 1 : n + 1) : n + 1 - X;
    if (fixed > scientific) {
        q[0] = s.first;
        q[1] = '.';
        put_bytes16(q + 2, s.rest);
        q += n > 1 ? n + 1 : 1;
        *q++ = 'e';
        *q++ = X < 0 ? '-' : '+';
        if (absX >= 100) *q++ = static_cast<char>('0' + absX / 100);
        std::memcpy(q, kDigitPairs + (absX % 100) * 2, 2);
        return q + 2;
    }
    if (X >= n - 1) {
        if (std::fabs(value) >= kExactIntegers) return std::to_chars(p, p + kShortestNumberRoom, value).ptr;
        // At most 5 zeros follow: more and the scientific form is shorter.
        put_digits(q, s);
        std::memcpy(q + n, "00000000", 8);
        return q + X + 1;
    }
    // A point inside or before the digits: X >= 0 writes the digits, the
    // point after digit X and the digits after it again one byte on;
    // X < 0 (at least -4) writes "0.000" and the digits after the zeros.
    // The stores are the same for both, at offsets chosen without a branch.
    const bool below = X < 0;
    const int at = below ? 1 - X : 0;
    std::uint64_t zeros;
    std::memcpy(&zeros, "0.000000", 8);
    const std::uint64_t lead = static_cast<unsigned char>(s.first) | (static_cast<std::uint64_t>(s.rest) << 8);
    put_word(q, below ? zeros : lead);
    q[at] = s.first;
    put_bytes16(q + at + 1, s.rest);
    q[below ? 1 : X + 1] = '.';
    put_bytes16(q + (below ? at + 1 : X + 2), below ? s.rest : s.rest >> ((8 * X) & 127));
    return q + (below ? n + 1 - X : n + 1);
}

}  // namespace

void shortest_decimal(double value, ShortestDecimal* decimal) {
    if (value == 0.0 || !std::isfinite(value)) {
        *decimal = {};
        return;
    }
    if (integer_decimal(std::fabs(value), decimal)) return;
    const auto found = tavro_digits::fmt::detail::dragonbox::to_decimal(value);
    decimal->significand = found.significand;
    decimal->exponent = found.exponent;
    decimal->trimmed = true;
}

// k = value * 10^8 rounded; when k / 10^8 (one correctly rounded division,
// as a reader turns the text k e-8 into a double) gives value back, the
// decimal k * 10^-8 is a round-trip text of value. It is the shortest, and
// the one Dragonbox finds: a decimal of no more digits that reads as value
// has its last digit no further right than k's, so it lies on the grid of
// 10^-8 too, and below 2^51 * 10^-8 the rounding interval of value is
// narrower than that grid's step and holds one point of it. k's zeros at
// its end are left for the layout to drop.
bool few_decimals_decimal(double value, ShortestDecimal* decimal) {
    if (value == 0.0 || !std::isfinite(value)) return false;
    const double magnitude = std::fabs(value);
    if (integer_decimal(magnitude, decimal)) return true;
    const double scaled = magnitude * kFewDecimalsScale;
    if (!(scaled < kFewDecimalsLimit)) return false;
    const auto D = static_cast<std::uint64_t>(scaled + 0.5);
    if (D == 0 || static_cast<double>(D) / kFewDecimalsScale != magnitude) return false;
    *decimal = {D, -kFewDecimals, false};
    return true;
}

char* put_decimal(char* p, double value, const ShortestDecimal& decimal) {
    if (decimal.significand == 0) return std::to_chars(p, p + kShortestNumberRoom, value).ptr;
    *p = '-';
    char* const q = p + (value < 0 ? 1 : 0);
    return lay_out(p, q, value, decimal.significand, decimal.exponent, decimal.trimmed);
}

char* shortest_number(char* p, double value) {
    ShortestDecimal decimal;
    shortest_decimal(value, &decimal);
    return put_decimal(p, value, decimal);
}

char* few_decimals_number(char* p, double value) {
    ShortestDecimal decimal;
    return few_decimals_decimal(value, &decimal) ? put_decimal(p, value, decimal) : nullptr;
}

}  // namespace tavro::platform
