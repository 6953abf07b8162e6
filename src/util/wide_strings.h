// Four-byte-character text (one code point per element) and memory
// primitives: lengths, copies, case mapping through the module's case
// tables, case-insensitive comparison, fills, scans and compares. Note the
// argument order of the copies: source first, then target.
#pragma once

#include <cstdint>

#include "host/kernel.h"

namespace tavro {

using JQChar = char32_t;

inline constexpr std::uint32_t kStatusUnsupported = 0x803fc004u;

// ---- four-byte text

// The length of a four-byte text up to its terminating 0; 0 for null.
std::int64_t skStrTLen(const JQChar* text);
// The length of the first count elements without their trailing blanks.
std::int64_t jqzstrp(const JQChar* text, std::int64_t count);
// Copies a four-byte text with its terminating 0 (an empty text for null).
void skStrTCpy(const JQChar* source, JQChar* target);
// Case mapping in place: with a kernel locale, code points above 127 go to
// it; without, those below 0x10000 go through the case tables.
// Maps the first count elements to upper case.
void jqzstup(JQChar* text, std::int64_t count);
// Maps the first count elements to lower case.
void jqzstlo(JQChar* text, std::int64_t count);
// Each element below 0x10000 becomes its smallest (largest) case equivalent.
void jqzstmin(JQChar* text, std::int64_t count);
void jqzstmax(JQChar* text, std::int64_t count);
// 1 when the counts are equal and the elements equal after lower-casing.
std::int32_t jqzseqn(const JQChar* a, std::int64_t aCount, const JQChar* b, std::int64_t bCount);
// Case-insensitive comparison (+-2) with a case-sensitive tie-break (+-1);
// the shorter text is padded with blanks.
std::int32_t jqzsncmp(const JQChar* a, std::int64_t aCount, const JQChar* b, std::int64_t bCount);
// One code point through the tables.
JQChar case_upper(JQChar c);
JQChar case_lower(JQChar c);

// Sets count four-byte elements to value.
void skMemTSet(std::uint32_t* elements, std::uint32_t value, std::int64_t count);
// 1 when all count elements equal value, else 0.
std::int32_t skMemTNot(std::uint32_t value, const std::uint32_t* elements, std::int64_t count);
// The index of the first element that differs from value; -1 when none.
std::int64_t skMemTNScan(const std::uint32_t* elements, std::int64_t count, std::uint32_t value);
// Compares count four-byte elements as unsigned numbers: -1, 0 or 1.
std::int32_t skWMemCmp(const std::uint32_t* a, const std::uint32_t* b, std::int64_t count);

// ---- bytes and memory

// The length of a byte text up to its terminating 0; 0 for null.
std::int64_t skStrLen(const char* text);
// Copies a byte text with its terminating 0 (an empty text for null).
void skStrCpy(const char* source, char* target);
// Maps the ASCII letters of the first count bytes to upper case.
void skStrUp(char* buffer, std::int64_t count);
// Maps the ASCII letters of the first count bytes to lower case.
void skStrLow(char* buffer, std::int64_t count);
// Sets count bytes to byte.
void skMemSet(void* buffer, std::int32_t byte, std::int64_t count);
// 1 when all count bytes equal byte, else 0.
std::int32_t skMemNot(std::int32_t byte, const void* buffer, std::int64_t count);
// The index of the first byte equal to byte; -1 when none.
std::int64_t skMemScan(const void* buffer, std::int64_t count, std::int32_t byte);
// The index of the first byte that differs from byte; -1 when none.
std::int64_t skMemNScan(const void* buffer, std::int64_t count, std::int32_t byte);
// Compares count bytes as unsigned: -1, 0 or 1.
std::int32_t skMemCmp(const void* a, const void* b, std::int64_t count);
// Copies count bytes from source to target, which do not overlap.
void skMemCpy(const void* source, void* target, std::int64_t count);
// Copies count bytes from source to target, which may overlap.
void skMemSCpy(const void* source, void* target, std::int64_t count);
// A copy of size bytes of source in a block from the allocator; null when none can be had.
void* skMemDup(const void* source, std::int64_t size, KernelAllocator* allocator);
// 1 when any of the count values is missing (NaN), else 0.
std::int32_t skMissArray(const double* values, std::int64_t count);
// The status of an unsupported request.
std::int32_t skUnsup();

}  // namespace tavro
