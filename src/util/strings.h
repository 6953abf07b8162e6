// Byte and blank-padded string utilities: comparison (exact, case-folded,
// as sort keys), measuring and searching, justifying, copying into fixed
// fields, translating through the host's tables, and formatting an integer
// into a field. Lengths are 32-bit byte counts unless noted.
#pragma once

#include <cstdint>

#include "host/data_set.h"
#include "host/name_list.h"

namespace tavro {

inline constexpr std::int32_t kTranslateUpper = 2;
inline constexpr std::int32_t kTranslateLower = 3;

inline constexpr std::uint32_t kStatusBadTranslation = 0x8000200au;
inline constexpr std::uint32_t kStatusFieldOverflow = 0x8000200du;

// ---- comparison

// 0 when a and b are equal after padding the shorter with blanks; otherwise
// +-p with p the 1-based position of the first difference, negative when a
// sorts lower (unsigned bytes). A null text counts as empty.
std::int32_t wzstcom(const char* a, std::int32_t aLength, const char* b, std::int32_t bLength);
// As wzstcom on bytes mapped through the host's case-folding table.
std::int32_t wzstcmn(const char* a, std::int32_t aLength, const char* b, std::int32_t bLength);
// 0 when the n bytes match after case folding, else the difference of the
// first differing folded pair (a minus b).
std::int32_t wzbcup(const char* a, const char* b, std::int32_t n);
// -1, 0 or 1 comparing the keys at keyOffset of two records: keyLength > 0
// bytes, 0 a signed 32-bit integer, < 0 a double (missing values first, in
// missing_rank's order).
std::int32_t wzbcoff(const void* a, const void* b, std::int32_t keyLength, std::int32_t keyOffset);

// ---- measure and search

// The length of a NUL-terminated text.
std::int32_t wzstlen(const char* text);
// The length without trailing blanks; a length of 0 or below comes back.
std::int32_t wzstrip(const char* text, std::int32_t length);
// 0-based position of the first byte equal to c; -1 when absent or null.
std::int32_t wzstpos(const char* buffer, std::int32_t length, char c);
// 0-based position of the first byte not in the set; -1 when all are in it.
std::int32_t wzstver(const char* buffer, std::int32_t length, const char* set, std::int32_t setLength);
// 0-based position of the first occurrence of pattern in text[0, length);
// a negative pattern length takes the pattern's NUL-terminated length; an
// empty or null pattern gives 0, an empty text or no occurrence -1.
std::int32_t wzstndx(const char* text, std::int32_t length, const char* pattern, std::int32_t patternLength);
// 1 when all n bytes equal the low byte of c (also for n <= 0).
std::int32_t vzabl(std::int32_t c, const void* buffer, std::int64_t n);
// 1 when every byte, read unsigned, equals the whole value.
std::int32_t vzatl(std::int32_t value, const void* buffer, std::int64_t n);
// 1 when any of the n values is a NaN (missing).
std::int32_t wzmisn(const double* values, std::int32_t n);

// ---- change in place and copy

// Copies into a blank-padded field (a target length -k-1: a NUL-terminated
// copy into k bytes of room); returns the bytes copied. Buffers may overlap.
std::int32_t wzstmov(const char* source, std::int32_t sourceLength, char* target, std::int32_t targetLength);
// Justifies a field in place: mode L, R or C (either case); outLength gets
// the text's length without surrounding blanks, outStart its new start.
void wzstjls(char* text, std::int32_t length, char mode, std::int32_t* outLength, std::int32_t* outStart);
// Replaces every target byte by the replacement.
void wzstrnc(char* buffer, std::int32_t length, char replacement, char target);
// Replaces each byte b by table[b].
void wzsttbl(char* buffer, std::int32_t length, const std::uint8_t* table);
// Translates through host table number (0 to 4; 2 upper case, 3 lower case)
// into target, which may be source; 0x8000200a for a number outside 0..4.
std::int32_t wztxxlt(std::int32_t number, const char* source, char* target, std::int32_t length);
// Sets n doubles to value.
void vzfdl(double* values, std::int64_t n, double value);
// Reverses the order of n bytes in place; 0.
std::int32_t vzbytrv(void* buffer, std::int32_t n);
// Writes value right-aligned in a field of width bytes; when it does not fit
// the field becomes asterisks and the result is 0x8000200d.
std::int32_t wzclchr(std::int64_t value, char* field, std::int32_t width);

// ---- host structures

// The n-th name (0-based) of a name list: its first byte and length; 0, or
// 1 when the list ends first (outputs untouched).
std::int32_t zgetnmr(const NameListBlock* list, std::int64_t n, const char** text, std::int32_t* length);

// Copies the definitions of the listed variables of source (numbers with
// their sign ignored, or null for all) to an output writer; returns the
// host's result.
std::int32_t zvputcv(VariableList* writer, DataSet* source, const std::int32_t* numbers, std::int32_t count,
                     void* reserved);

}  // namespace tavro
