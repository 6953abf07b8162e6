// Formats: how a number or a text is shown at a width. The names follow the
// usual forms: BESTw., w.d, Ew., Dw.p, PVALUEw.d, $w., DATEw., TIMEw.d,
// DATETIMEw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::platform {

struct FormatSpec {
    enum class Kind { Best, Fixed, Exponent, Digits, PValue, Character, Date, Time, DateTime };
    Kind kind = Kind::Best;
    int width = 0;     // 0: the kind's default
    int decimals = 0;  // digits after the point; for Dw.p the significant digits
    bool decimalsGiven = false;

    // The format's name as written ("BEST12.", "8.3", "$20.").
    std::string name() const;
    int effectiveWidth() const;
};

// Parses a format name; false when it is not one of the supported forms.
bool parse_format(std::string_view text, FormatSpec* spec);

// The default format of a numeric variable (BEST12.) or of a character
// variable of the given length ($length.).
FormatSpec default_format(bool character, int length);

// A number formatted at the format's width, right-aligned. Missing values
// show as "." (or ".A" ... ".Z", "._"); a number that does not fit shows as
// asterisks.
std::string format_number(double value, const FormatSpec& format);
// The numbers of a column under a Dw.p format, without the blanks of the
// width, all with one count of decimals so that their points line up: the
// fewest decimals that show every value to p significant digits (its
// trailing zeros dropped). When a value would not fit the width with those
// decimals, each value is formatted alone (format_number). Missing values
// show as format_number shows them.
std::vector<std::string> format_digits_column(const std::vector<double>& values, const FormatSpec& format);
// A text formatted at the format's width: cut or blank-padded on the right.
std::string format_text(std::string_view text, const FormatSpec& format);

// Parses a number written the way format_number writes missing values too
// (".", ".A" ... ".Z", "._" and empty are missing); false when the text is not
// a number. A number too small for a double reads as the denormal or zero
// that strtod gives; one too large is not read (see number_too_large).
bool parse_number(std::string_view text, double* value);

// Whether the text is a number written correctly but too large for a double
// (1e309).
bool number_too_large(std::string_view text);

// Digits of the shortest integer beyond 2^53 (9007199254740993): every
// integer of fewer digits is a double of its own.
inline constexpr std::size_t kExactIntegerDigits = 16;

// Whether text, which parse_number reads as value, is an integer (digits
// alone, a sign and blanks around them aside) that value does not hold
// exactly: one beyond 2^53 in magnitude whose digits are not the double's
// (9007199254740993 reads as 9007199254740992, as ...992 itself does).
// Decimals (0.1) and exponents (1e20) are not integers here.
bool inexact_integer(std::string_view text, double value);

// Reads a plain decimal ([-]digits[.digits]) at p, whose digits form an
// integer of at most 2^53 with at most 22 of them after the point: the
// integer and the power of ten are exact, so one division gives the
// correctly rounded value. Returns where the decimal ends, or null when
// there is none of that kind at p (the general reader of parse_number takes
// the rest); the value is parse_number's for the same text.
const char* read_short_decimal(const char* p, const char* end, double* value);

// Date, time and datetime literals ('01JAN2000'd, '9:30't, '01JAN2000:9:30'dt):
// days since 1 January 1960, seconds since midnight, seconds since
// 1 January 1960; false when the text is not such a value.
bool parse_date_literal(std::string_view text, double* days);
bool parse_time_literal(std::string_view text, double* seconds);
bool parse_datetime_literal(std::string_view text, double* seconds);

// The text without its leading and trailing blanks (a formatted value
// without the blanks of its width).
std::string_view strip_blanks(std::string_view text);

}  // namespace tavro::platform
