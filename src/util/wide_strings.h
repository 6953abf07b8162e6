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

std::int64_t skStrTLen(const JQChar* text);
std::int64_t jqzstrp(const JQChar* text, std::int64_t count);
void skStrTCpy(const JQChar* source, JQChar* target);
// Case mapping in place: with a kernel locale, code points above 127 go to
// it; without, those below 0x10000 go through the case tables.
void jqzstup(JQChar* text, std::int64_t count);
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

void skMemTSet(std::uint32_t* elements, std::uint32_t value, std::int64_t count);
std::int32_t skMemTNot(std::uint32_t value, const std::uint32_t* elements, std::int64_t count);
std::int64_t skMemTNScan(const std::uint32_t* elements, std::int64_t count, std::uint32_t value);
std::int32_t skWMemCmp(const std::uint32_t* a, const std::uint32_t* b, std::int64_t count);

// ---- bytes and memory

std::int64_t skStrLen(const char* text);
void skStrCpy(const char* source, char* target);
void skStrUp(char* buffer, std::int64_t count);
void skStrLow(char* buffer, std::int64_t count);
void skMemSet(void* buffer, std::int32_t byte, std::int64_t count);
std::int32_t skMemNot(std::int32_t byte, const void* buffer, std::int64_t count);
std::int64_t skMemScan(const void* buffer, std::int64_t count, std::int32_t byte);
std::int64_t skMemNScan(const void* buffer, std::int64_t count, std::int32_t byte);
std::int32_t skMemCmp(const void* a, const void* b, std::int64_t count);
void skMemCpy(const void* source, void* target, std::int64_t count);
void skMemSCpy(const void* source, void* target, std::int64_t count);
void* skMemDup(const void* source, std::int64_t size, KernelAllocator* allocator);
std::int32_t skMissArray(const double* values, std::int64_t count);
std::int32_t skUnsup();

}  // namespace tavro
