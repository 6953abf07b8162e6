// The host's missing value: a NaN with the bit pattern 0xFFFFFE0000000000.
// Special missing values carry their own code in the byte at bits 40..47
// (0xFE is the ordinary missing value).
#pragma once

#include <bit>
#include <cstdint>
#include <string>

namespace tavro {

inline constexpr std::uint64_t kMissingBits = 0xFFFFFE0000000000ULL;
inline constexpr std::uint8_t kOrdinaryMissingCode = 0xFE;

// The ordinary missing value.
inline double missing_value() { return std::bit_cast<double>(kMissingBits); }

// A missing value with the given code byte.
inline double missing_value(std::uint8_t code) {
    return std::bit_cast<double>(0xFFFF000000000000ULL | (std::uint64_t{code} << 40));
}

// Every NaN counts as missing, the host's own patterns among them.
inline bool is_missing(double x) { return x != x; }

// Whether any of x[0 .. n - 1] is missing: every value looked at, without a
// branch per value (the values are few, and seldom missing).
inline bool any_missing(const double* x, std::int64_t n) {
    bool missing = false;
    for (std::int64_t i = 0; i < n; ++i) missing |= is_missing(x[i]);
    return missing;
}

// The code byte of a missing value (0xFE for the ordinary one).
inline std::uint8_t missing_code(double x) {
    return static_cast<std::uint8_t>((std::bit_cast<std::uint64_t>(x) >> 40) & 0xFF);
}

// The rank of a missing value among missing values, the one order of
// missing values (BY groups, sorts, strata, CLASS levels and the
// comparisons of programming statements): ._ (0) < . (1) < .A (2) < ... <
// .Z (27), all below every number. A NaN of no special code ranks as ".".
inline int missing_rank(double x) {
    const std::uint8_t code = missing_code(x);
    if (code == '_') return 0;
    if (code >= 'A' && code <= 'Z') return 2 + (code - 'A');
    return 1;
}

// The text of a missing value: "._", ".", ".A" ... ".Z"; "." for a NaN of
// no special code.
inline std::string missing_text(double x) {
    const std::uint8_t code = missing_code(x);
    if (code == '_' || (code >= 'A' && code <= 'Z')) return {'.', static_cast<char>(code)};
    return ".";
}

}  // namespace tavro
