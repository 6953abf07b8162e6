// The shortest text of a double that reads back as the same double, the
// bytes of exact_number_text (host/whole_value.h, the one rule for such
// texts) found faster: the CSV writer formats tens of millions of numbers
// per large output data set. That is std::to_chars's text, but for an
// integer of magnitude up to 2^53, written with all its digits (700000,
// where to_chars writes 7e+05), as data write their counts and ids; every
// such integer is a double of its own, and its digits read back as it.
// Missing values are the writer's to handle: the text of a NaN here is
// to_chars's.
#pragma once

#include <cstdint>

namespace tavro::platform {

// Bytes of the longest text ("-2.2250738585072014e-308"), and the room
// that shortest_number needs at p: it writes the text with copies of
// whole blocks, the bytes beyond the text's end left undefined.
inline constexpr int kShortestNumberBytes = 24;
inline constexpr int kShortestNumberRoom = 40;

// Puts the shortest round-trip text of value at p, in std::to_chars's form
// (the fixed or the scientific form, whichever is shorter, fixed on a tie);
// kShortestNumberRoom bytes at p may be written. Returns the end.
char* shortest_number(char* p, double value);

// The same text as shortest_number for a value of few decimals, the kind
// that data hold (an integer, or k / 10^8 for an integer k below 2^51),
// found without the general search; nullptr, with nothing written that
// matters, for any other value. Worth trying first in a column whose
// values have been of that kind.
char* few_decimals_number(char* p, double value);

// The same texts found in two steps, for a writer that finds the decimals
// of a run of values in one loop and lays them out in another: each loop
// is short enough for the processor to overlap many values' work, where
// one call for the whole text holds too much work at once to overlap the
// next value's (about a sixth less time a statistic's text).
//
// A double's shortest decimal: significand * 10^exponent, or significand
// 0 where put_decimal leaves the text to std::to_chars (zero, infinities,
// NaN). trimmed says that the
// significand ends in no zero that the text would leave out.
struct ShortestDecimal {
    std::uint64_t significand = 0;
    int exponent = 0;
    bool trimmed = true;
};

// Puts the shortest decimal of any double in *decimal. (Returned by
// value, the record went out in two registers and came back through the
// stack by loads that spanned both stores, a stall a value.)
void shortest_decimal(double value, ShortestDecimal* decimal);

// The shortest decimal of a value of few decimals (as few_decimals_number
// takes them), found without the general search; false, with *decimal
// unchanged, for any other value.
bool few_decimals_decimal(double value, ShortestDecimal* decimal);

// Puts at p the text of value from its decimal as the two routes above
// find it: the same bytes as shortest_number(p, value), with the same room.
char* put_decimal(char* p, double value, const ShortestDecimal& decimal);

}  // namespace tavro::platform
