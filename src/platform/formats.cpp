#include "platform/formats.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/missing.h"
#include "platform/decimal_field.h"
#include "platform/options.h"

namespace tavro::platform {

namespace {

std::string right(std::string s, int width) {
    if (static_cast<int>(s.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}

// The widest %.*g text of value that fits in width characters.
std::string best(double value, int width) {
    if (value == 0) return "0";
    for (int precision = std::min(width, 17); precision >= 1; --precision) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        std::string s = buf;
        // Shorten exponents the way a listing expects: 1E+20 -> 1E20.
        const auto e = s.find('e');
        if (e != std::string::npos) {
            std::string mant = s.substr(0, e);
            int exp = std::stoi(s.substr(e + 1));
            s = mant + "E" + (exp < 0 ? "-" : "") + std::to_string(std::abs(exp));
        }
        if (static_cast<int>(s.size()) <= width) return s;
    }
    return std::string(static_cast<std::size_t>(width), '*');
}

// Days since 1960-01-01 to a calendar date.
void civil_from_days(long long z, int* y, unsigned* m, unsigned* d) {
    z -= 3653;  // days from 1960-01-01 to days from 1970-01-01
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yy + (*m <= 2));
}

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::string date_text(double days, int width) {
    int y;
    unsigned m, d;
    civil_from_days(static_cast<long long>(std::floor(days)), &y, &m, &d);
    char buf[32];
    if (width >= 9) std::snprintf(buf, sizeof buf, "%02u%s%04d", d, kMonths[m - 1], y);
    else std::snprintf(buf, sizeof buf, "%02u%s%02d", d, kMonths[m - 1], ((y % 100) + 100) % 100);
    return buf;
}

std::string time_text(double seconds, int decimals) {
    const bool negative = seconds < 0;
    double s = std::fabs(seconds);
    const long long h = static_cast<long long>(s / 3600);
    s -= static_cast<double>(h) * 3600;
    const long long mi = static_cast<long long>(s / 60);
    s -= static_cast<double>(mi) * 60;
    char buf[64];
    if (decimals > 0) std::snprintf(buf, sizeof buf, "%s%lld:%02lld:%0*.*f", negative ? "-" : "", h, mi, decimals + 3, decimals, s);
    else std::snprintf(buf, sizeof buf, "%s%lld:%02lld:%02lld", negative ? "-" : "", h, mi, static_cast<long long>(s));
    return buf;
}

// The significant digits of a Dw.p format: p, else as many as fit.
int significant_digits(const FormatSpec& format) {
    return format.decimalsGiven && format.decimals > 0 ? format.decimals : std::max(1, format.effectiveWidth() - 2);
}

// The fewest decimals that show value to sig significant digits, the
// trailing zeros of its rounded digits dropped: 0.0170512 to 4 digits
// needs 5 (0.01705), 1.000249 needs none (1.000 rounds to 1).
int decimals_for(double value, int sig) {
    if (value == 0.0 || !std::isfinite(value)) return 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", sig - 1, value);
    const char* e = std::strchr(buf, 'e');
    const int exponent = std::atoi(e + 1);
    int fraction = sig - 1;  // digits after the mantissa's point
    for (const char* p = e - 1; fraction > 0 && *p == '0'; --p) --fraction;
    return std::max(0, fraction - exponent);
}


// A number of a Dw.p format alone: with the fewest decimals that show it to
// p significant digits when that fits the width, else as BESTw. shows it.
std::string digits_text(double value, const FormatSpec& format) {
    const int w = format.effectiveWidth();
    const int decimals = decimals_for(value, significant_digits(format));
    if (std::isfinite(value) && decimals <= w) {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, value == 0.0 ? 0.0 : value);
        if (static_cast<int>(std::strlen(buf)) <= w) return buf;
    }
    return best(value, w);
}

}  // namespace

std::string FormatSpec::name() const {
    const std::string w = width > 0 ? std::to_string(width) : "";
    const std::string d = decimalsGiven ? std::to_string(decimals) : "";
    switch (kind) {
    case Kind::Best: return "BEST" + w + ".";
    case Kind::Fixed: return w + "." + d;
    case Kind::Exponent: return "E" + w + ".";
    case Kind::Digits: return "D" + w + "." + d;
    case Kind::PValue: return "PVALUE" + w + "." + d;
    case Kind::Character: return "$" + w + ".";
    case Kind::Date: return "DATE" + w + ".";
    case Kind::Time: return "TIME" + w + "." + d;
    case Kind::DateTime: return "DATETIME" + w + ".";
    }
    return "BEST12.";
}

int FormatSpec::effectiveWidth() const {
    if (width > 0) return width;
    switch (kind) {
    case Kind::Best: return 12;
    case Kind::Fixed: return 12;
    case Kind::Exponent: return 12;
    case Kind::Digits: return 12;
    case Kind::PValue: return 6;
    case Kind::Character: return 8;
    case Kind::Date: return 9;
    case Kind::Time: return 8;
    case Kind::DateTime: return 19;
    }
    return 12;
}

bool parse_format(std::string_view text, FormatSpec* spec) {
    std::string t = upper(std::string(text));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.empty() || t.back() != '.') {
        // A form with decimals ("8.3", "PVALUE6.4") has its point inside.
        if (t.find('.') == std::string::npos) return false;
    }
    FormatSpec f;
    std::size_t i = 0;
    std::string letters;
    if (!t.empty() && t[0] == '$') {
        letters = "$";
        i = 1;
    }
    while (i < t.size() && t[i] >= 'A' && t[i] <= 'Z') letters += t[i++];
    std::string width;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') width += t[i++];
    if (i >= t.size() || t[i] != '.') return false;
    ++i;
    std::string decimals;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') decimals += t[i++];
    if (i != t.size()) return false;
    if (letters.empty()) f.kind = FormatSpec::Kind::Fixed;
    else if (letters == "BEST") f.kind = FormatSpec::Kind::Best;
    else if (letters == "E") f.kind = FormatSpec::Kind::Exponent;
    else if (letters == "D") f.kind = FormatSpec::Kind::Digits;
    else if (letters == "PVALUE") f.kind = FormatSpec::Kind::PValue;
    else if (letters == "$" || letters == "$CHAR") f.kind = FormatSpec::Kind::Character;
    else if (letters == "DATE") f.kind = FormatSpec::Kind::Date;
    else if (letters == "TIME") f.kind = FormatSpec::Kind::Time;
    else if (letters == "DATETIME") f.kind = FormatSpec::Kind::DateTime;
    else return false;
    if (f.kind == FormatSpec::Kind::Fixed && width.empty()) return false;
    if (width.size() > 5 || decimals.size() > 5) return false;  // beyond any width, and beyond int
    f.width = width.empty() ? 0 : std::stoi(width);
    if (f.width > 32767) return false;
    if (f.kind == FormatSpec::Kind::Fixed && f.width == 0) return false;
    f.decimalsGiven = !decimals.empty();
    f.decimals = decimals.empty() ? 0 : std::stoi(decimals);
    if (f.kind == FormatSpec::Kind::Character && f.decimalsGiven) return false;
    *spec = f;
    return true;
}

FormatSpec default_format(bool character, int length) {
    FormatSpec f;
    if (character) {
        f.kind = FormatSpec::Kind::Character;
        f.width = length;
    } else {
        f.kind = FormatSpec::Kind::Best;
        f.width = 12;
    }
    return f;
}

std::string format_number(double value, const FormatSpec& format) {
    const int w = format.effectiveWidth();
    if (is_missing(value)) return right(missing_text(value), w);
    if (value == 0.0) value = 0.0;  // a negative zero prints as 0
    char buf[512];
    switch (format.kind) {
    case FormatSpec::Kind::Fixed:
        std::snprintf(buf, sizeof buf, "%.*f", format.decimals, value);
        if (static_cast<int>(std::string(buf).size()) > w) return right(best(value, w), w);
        return right(buf, w);
    case FormatSpec::Kind::Exponent: {
        const int digits = std::max(0, w - 7);
        std::snprintf(buf, sizeof buf, "%.*E", digits, value);
        return right(buf, w);
    }
    case FormatSpec::Kind::Digits: return right(digits_text(value, format), w);
    case FormatSpec::Kind::PValue: {
        const int d = format.decimalsGiven ? format.decimals : 4;
        const double floor = std::pow(10.0, -d);
        if (value < floor) {
            std::snprintf(buf, sizeof buf, "<.%0*d", d, 1);
            return right(buf, w);
        }
        std::snprintf(buf, sizeof buf, "%.*f", d, value);
        std::string s = buf;
        if (static_cast<int>(s.size()) > w && s.rfind("0.", 0) == 0) s.erase(0, 1);
        return right(s, w);
    }
    case FormatSpec::Kind::Date: return right(date_text(value, w), w);
    case FormatSpec::Kind::Time: return right(time_text(value, format.decimals), w);
    case FormatSpec::Kind::DateTime: {
        const double days = std::floor(value / 86400.0);
        std::string s = date_text(days, 9) + ":" + time_text(value - days * 86400.0, 0);
        return right(s, w);
    }
    case FormatSpec::Kind::Character:
    case FormatSpec::Kind::Best: break;
    }
    return right(best(value, w), w);
}

namespace {

constexpr int kMostColumnDecimals = 30;

}  // namespace

std::vector<std::string> format_digits_column(const std::vector<double>& values, const FormatSpec& format) {
    const int w = format.effectiveWidth();
    const int sig = significant_digits(format);
    int decimals = 0;
    bool aligned = true;
    for (const double v : values) {
        if (is_missing(v)) continue;
        aligned = aligned && std::isfinite(v);
        decimals = std::max(decimals, decimals_for(v, sig));
    }
    aligned = aligned && decimals <= kMostColumnDecimals;
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const double v : values) {
        if (!aligned) break;
        if (is_missing(v)) {
            texts.emplace_back(strip_blanks(format_number(v, format)));
            continue;
        }
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v == 0.0 ? 0.0 : v);
        texts.emplace_back(buf);
        aligned = static_cast<int>(texts.back().size()) <= w;
    }
    if (aligned) return texts;
    texts.clear();
    for (const double v : values) texts.emplace_back(strip_blanks(format_number(v, format)));
    return texts;
}

std::string format_text(std::string_view text, const FormatSpec& format) {
    const auto w = static_cast<std::size_t>(format.effectiveWidth());
    std::string s(text.substr(0, std::min(text.size(), w)));
    s.resize(w, ' ');
    return s;
}

namespace {

// Exact powers of ten up to 10^22.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

namespace {

// The count of ASCII digits that open the eight bytes of v, taken in memory
// order (the first byte in the lowest bits). A byte b is a digit when its
// high half is 3 and b + 6 keeps it 3; a carry out of a byte of 0xFA or
// more reaches only the bytes after it, which the count does not look at.
int leading_digits(std::uint64_t v) {
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u, kThree = 0x3030303030303030u;
    const std::uint64_t notDigit = ((v & kHigh) ^ kThree) | (((v + 0x0606060606060606u) & kHigh) ^ kThree);
    return notDigit == 0 ? 8 : std::countr_zero(notDigit) / 8;
}

// The value of the first n (1 to 8) digits of v: they are moved to the
// top bytes, behind zeros, and pairs, quads and the two halves are
// combined (each step's lanes hold at most 99, 9999, 99999999: no carries).
std::uint64_t digits_value(std::uint64_t v, int n) {
    v = (v & 0x0F0F0F0F0F0F0F0Fu) << (8 * (8 - n));
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;
    return (v * 10000 + (v >> 32)) & 0xFFFFFFFFu;
}

// Exact powers of ten up to 10^8, as integers.
constexpr std::uint64_t kIntegerPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The digits of a short decimal read eight bytes at a time, when at least
// 16 bytes follow p and neither run of digits fills eight: the same
// mantissa and count of decimals as the byte loop. False, nothing set,
// otherwise.
bool swar_decimal(const char* p, const char* end, const char** stop, std::uint64_t* mantissa, std::ptrdiff_t* fraction) {
    if (end - p < 16 || std::endian::native != std::endian::little) return false;
    const std::uint64_t head = load8(p);
    const int whole = leading_digits(head);
    if (whole == 8) return false;
    std::uint64_t m = whole > 0 ? digits_value(head, whole) : 0;
    p += whole;
    int decimals = 0;
    if (*p == '.') {
        const std::uint64_t tail = load8(p + 1);
        decimals = leading_digits(tail);
        if (decimals == 8) return false;
        if (decimals > 0) m = m * kIntegerPowersOfTen[decimals] + digits_value(tail, decimals);
        p += 1 + decimals;
    }
    if (whole + decimals == 0) return false;
    *stop = p;
    *mantissa = m;
    *fraction = decimals;
    return true;
}

}  // namespace

const char* read_short_decimal(const char* p, const char* end, double* value) {
    // The sign is taken without a branch: half the numbers of a column of
    // centred values are negative, in no order a predictor could learn.
    const bool negative = p < end && *p == '-';
    p += negative ? 1 : 0;
    std::uint64_t mantissa = 0;
    std::ptrdiff_t fraction = 0;
    const char* stop = nullptr;
    if (!swar_decimal(p, end, &stop, &mantissa, &fraction)) {
        const char* const first = p;
        while (p < end && static_cast<unsigned>(*p - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        std::ptrdiff_t digits = p - first;
        if (p < end && *p == '.') {
            const char* const start = ++p;
            while (p < end && static_cast<unsigned>(*p - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
            fraction = p - start;
            digits += fraction;
        }
        if (digits == 0 || digits > 19 || fraction > 22 || mantissa > (std::uint64_t{1} << 53)) return nullptr;
        stop = p;
    }
    // The mantissa is at most 2^53: converted as a signed integer, in one
    // instruction.
    const double v = static_cast<double>(static_cast<std::int64_t>(mantissa)) / kPowersOfTen[fraction];
    *value = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) | (std::uint64_t{negative} << 63));
    return stop;
}

namespace {

// Bit k set when byte k of the 16 at p is a digit, and when it is a point.
struct DigitMasks {
    unsigned digits, points;
};

DigitMasks digit_masks(const char* p) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
    return {static_cast<unsigned>(_mm_movemask_epi8(digit)),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))))};
#else
    DigitMasks m{0, 0};
    for (unsigned k = 0; k < 16; ++k) {
        m.digits |= static_cast<unsigned>(static_cast<unsigned char>(p[k] - '0') < 10) << k;
        m.points |= static_cast<unsigned>(p[k] == '.') << k;
    }
    return m;
#endif
}

}  // namespace

bool read_decimal_field(const char* p, const char* e, double* value) {
    const bool negative = p < e && *p == '-';
    p += negative ? 1 : 0;
    const auto length = static_cast<unsigned>(e - p);
    const char* const start = p - (negative ? 1 : 0);
    // Longer runs of digits: the byte reader, which also checks 2^53 (a
    // short decimal has at most 21 bytes, well inside the reach).
    if (length > 16) return read_short_decimal(start, start + kDecimalFieldReach, value) == e;
    if (length == 0) return false;
    const DigitMasks m = digit_masks(p);
    const unsigned inside = length == 16 ? 0xFFFFu : (1u << length) - 1;
    const unsigned point = m.points & inside;
    // Every byte a digit but one point at most.
    if (((m.digits | point) & inside) != inside || (point & (point - 1)) != 0) return false;
    const int whole = point != 0 ? std::countr_zero(point) : static_cast<int>(length);
    const int decimals = point != 0 ? static_cast<int>(length) - whole - 1 : 0;
    if (whole + decimals == 0) return false;
    if (whole > 8 || decimals > 8) return read_short_decimal(start, start + kDecimalFieldReach, value) == e;
    std::uint64_t mantissa = whole > 0 ? digits_value(load8(p), whole) : 0;
    if (decimals > 0) mantissa = mantissa * kIntegerPowersOfTen[decimals] + digits_value(load8(p + whole + 1), decimals);
    // At most 16 bytes with at most 8 digits on each side: 15 digits at
    // most, below 2^53 and exact as a double, as 10^decimals is; one
    // division rounds correctly.
    const double v = static_cast<double>(static_cast<std::int64_t>(mantissa)) / kPowersOfTen[decimals];
    *value = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) | (std::uint64_t{negative} << 63));
    return true;
}

namespace {

// The whole text as a short decimal (see read_short_decimal).
bool parse_short_decimal(std::string_view text, double* value) {
    const char* const end = text.data() + text.size();
    return read_short_decimal(text.data(), end, value) == end;
}

}  // namespace

bool parse_number(std::string_view text, double* value) {
    if (!text.empty() && (static_cast<unsigned>(text[0] - '0') < 10 || text[0] == '-') && parse_short_decimal(text, value)) {
        return true;
    }
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text == ".") {
        *value = missing_value();
        return true;
    }
    if (text.size() == 2 && text[0] == '.') {
        const char c = text[1];
        if (c >= 'A' && c <= 'Z') {
            *value = missing_value(static_cast<std::uint8_t>(c));
            return true;
        }
        if (c >= 'a' && c <= 'z') {
            *value = missing_value(static_cast<std::uint8_t>(c - 'a' + 'A'));
            return true;
        }
        if (c == '_') {
            *value = missing_value(static_cast<std::uint8_t>('_'));
            return true;
        }
    }
    if (text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ptr != text.data() + text.size()) return false;
    if (ec == std::errc::result_out_of_range) v = std::strtod(std::string(text).c_str(), nullptr);
    else if (ec != std::errc()) return false;
    if (std::isnan(v) || std::isinf(v)) return false;
    *value = v;
    return true;
}

bool number_too_large(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc::result_out_of_range && ptr == text.data() + text.size() &&
           std::isinf(std::strtod(std::string(text).c_str(), nullptr));
}

bool inexact_integer(std::string_view text, double value) {
    text = strip_blanks(text);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    if (text.size() < kExactIntegerDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned>(c - '0') < 10; }))
        return false;
    // The exact digits of the double: at most 309 of them.
    char digits[400];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::fixed, 0);
    return ec != std::errc() || std::string_view(digits, static_cast<std::size_t>(end - digits)) != text;
}

namespace {

// Days from 1960-01-01 to a calendar date.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468 + 3653;
}

bool parse_uint(std::string_view t, long long* v) {
    if (t.empty() || t.size() > 9) return false;
    long long n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    *v = n;
    return true;
}

}  // namespace

bool parse_date_literal(std::string_view text, double* days) {
    // ddMONyy or ddMONyyyy.
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    long long d = 0, y = 0;
    if (i == 0 || i > 2 || !parse_uint(text.substr(0, i), &d) || text.size() < i + 5) return false;
    const std::string mon = upper(std::string(text.substr(i, 3)));
    unsigned m = 0;
    for (unsigned k = 0; k < 12; ++k) {
        if (mon == kMonths[k]) m = k + 1;
    }
    const std::string_view ys = text.substr(i + 3);
    if (m == 0 || !parse_uint(ys, &y) || (ys.size() != 2 && ys.size() != 4)) return false;
    if (ys.size() == 2) y += y < 40 ? 2000 : 1900;
    static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d < 1 || d > kDays[m - 1]) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m == 2 && d == 29 && !leap) return false;
    *days = static_cast<double>(days_from_civil(y, m, static_cast<unsigned>(d)));
    return true;
}

bool parse_time_literal(std::string_view text, double* seconds) {
    // hh:mm or hh:mm:ss[.fff]
    const auto c1 = text.find(':');
    if (c1 == std::string_view::npos) return false;
    long long h = 0, mi = 0;
    if (!parse_uint(text.substr(0, c1), &h)) return false;
    const std::string_view rest = text.substr(c1 + 1);
    const auto c2 = rest.find(':');
    double s = 0;
    if (c2 == std::string_view::npos) {
        if (!parse_uint(rest, &mi)) return false;
    } else {
        if (!parse_uint(rest.substr(0, c2), &mi)) return false;
        if (!parse_number(rest.substr(c2 + 1), &s) || is_missing(s) || s < 0 || s >= 60) return false;
    }
    if (mi > 59) return false;
    *seconds = static_cast<double>(h * 3600 + mi * 60) + s;
    return true;
}

bool parse_datetime_literal(std::string_view text, double* seconds) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    double days = 0, time = 0;
    if (!parse_date_literal(text.substr(0, colon), &days) || !parse_time_literal(text.substr(colon + 1), &time)) return false;
    *seconds = days * 86400.0 + time;
    return true;
}

std::string_view strip_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace tavro::platform
