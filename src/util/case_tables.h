// Case tables of four-byte text for the Basic Multilingual Plane, generated
// from the Unicode simple case mappings (tools/gen_case_tables.py).
//
// Upper and lower case: Blocks[code / 128] is -1 when no code point of the
// block changes, else an offset into Shifts; Shifts[offset + code % 128] is
// the value to add to the code point, or -128 to take the target of the
// matching pair of the exceptions list (ended by a source of 0).
// Smallest and largest equivalents: the same block layout with deltas.
#pragma once

#include <cstdint>

namespace tavro::case_tables {

struct CasePair {
    std::uint32_t source;
    std::uint32_t target;
};

inline constexpr int kBlockCount = 512;
inline constexpr int kBlockSize = 128;

extern const char kUnicodeVersion[];
extern const std::int16_t kUpperBlocks[kBlockCount];
extern const std::int8_t kUpperShifts[];
extern const CasePair kUpperExceptions[];
extern const std::int16_t kLowerBlocks[kBlockCount];
extern const std::int8_t kLowerShifts[];
extern const CasePair kLowerExceptions[];
extern const std::int32_t kSmallestBlocks[kBlockCount];
extern const std::int32_t kSmallestDeltas[];
extern const std::int32_t kLargestBlocks[kBlockCount];
extern const std::int32_t kLargestDeltas[];

}  // namespace tavro::case_tables
