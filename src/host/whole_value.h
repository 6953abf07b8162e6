// The whole value of a number or a text that its shown text does not show
// whole: the module (stratum labels, the BY-group note) and the host (the BY
// line, attribute texts, text cells) write it by one rule, so that values a
// format shows alike are told apart, and told apart alike everywhere.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/missing.h"

namespace tavro {

// The magnitude up to which every integer is a double of its own.
inline constexpr double kWholeIntegerLimit = 9007199254740992.0;  // 2^53

// The shortest text of a number that reads back as the number, in
// std::to_chars's form: the fixed or the scientific form, whichever is
// shorter (fixed on a tie; a fixed integer past 2^53 shows the double's
// exact digits, 123456789012345680). One departure: an integer of
// magnitude up to 2^53 is written with all its digits (700000, where
// to_chars writes 7e+05), as data write counts, codes and ids. A missing
// value's text is missing_text's. The CSV writer writes the same bytes by
// a faster route (platform/shortest_number.h).
inline std::string exact_number_text(double x) {
    if (is_missing(x)) return missing_text(x);
    char text[64];
    if (x != 0.0 && std::fabs(x) <= kWholeIntegerLimit && std::trunc(x) == x)
        return {text, std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(x)).ptr};
    return {text, std::to_chars(text, text + sizeof text, x).ptr};
}

// " (whole value)" when shown, the text a number's format gives it, reads
// back as a number other than x (a 13-digit code past the 12 characters of
// its format reads back as a rounded one); empty when it reads back as x or
// is no number (a date, a missing value's text). x must not be missing.
inline std::string whole_value_suffix(std::string_view shown, double x) {
    if (shown.empty() || x != x) return {};
    const std::string copy(shown);
    char* end = nullptr;
    const double read = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || read == x) return {};
    return " (" + exact_number_text(x) + ")";
}

// The text's value without the blanks that pad it on the right: what a
// character value holds, leading blanks included.
inline std::string_view text_value(std::string_view text) {
    const auto last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// " ("whole value")" when shown, the text a character value's format gives
// it without the blanks around it, is not the value (value without its
// padding): leading blanks that the shown text drops (" a" and "a" both
// show as a), or characters past the format's width; empty otherwise.
inline std::string whole_text_suffix(std::string_view shown, std::string_view value) {
    const std::string_view whole = text_value(value);
    if (whole == shown) return {};
    return " (\"" + std::string(whole) + "\")";
}

}  // namespace tavro
