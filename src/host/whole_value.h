// The whole value of a number that its shown text rounds: both the module
// (stratum labels, the BY-group note) and the host (the BY line) tell
// values apart that a format shows alike, by the same rule.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tavro {

// The shortest text of a number that reads back as the number: "%.*g" at
// the fewest significant digits (at most 17) that do.
inline std::string exact_number_text(double x) {
    char text[40] = "";
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, x);
        if (std::strtod(text, nullptr) == x) break;
    }
    return text;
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

}  // namespace tavro
