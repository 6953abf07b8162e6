// The shortest text of a double that reads back as the same double, exactly
// as std::to_chars(first, last, value) writes it, only faster: the CSV
// writer formats tens of millions of numbers per large output data set.
#pragma once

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

}  // namespace tavro::platform
