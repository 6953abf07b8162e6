// Reading a plain decimal whose end is known, for the CSV reader's scan of
// whole records.
#pragma once

#include <cstddef>

namespace tavro::platform {

// The bytes that read_decimal_field may read from the start of its field.
inline constexpr std::size_t kDecimalFieldReach = 32;

// Reads the field [p, e) when it is exactly a plain decimal of the kind
// read_short_decimal reads, with the value it gives; false, nothing set,
// otherwise. Knowing where the field ends, it finds the point and checks
// the digits all at once rather than byte after byte, so that the fields
// of a record are read independently of one another. The kDecimalFieldReach
// bytes from p must be readable (they may lie past e).
bool read_decimal_field(const char* p, const char* e, double* value);

}  // namespace tavro::platform
