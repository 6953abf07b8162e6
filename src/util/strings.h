// Byte and blank-padded string utilities.
#pragma once

#include <cstdint>

namespace tavro {

inline constexpr std::int32_t kTranslateUpper = 2;
inline constexpr std::int32_t kTranslateLower = 3;

// Length of a NUL-terminated text.
std::int32_t wzstlen(const char* text);

// 0-based position of the first occurrence of pattern in text[0, length);
// a negative pattern length takes the pattern's NUL-terminated length; an
// empty or null pattern gives 0, an empty text or no occurrence -1.
std::int32_t wzstndx(const char* text, std::int32_t length, const char* pattern, std::int32_t patternLength);

// Translates length bytes of source into target (which may be source) through
// translation table number (2 upper case, 3 lower case); 0x8000200a for a
// number above 4, else 0.
std::int32_t wztxxlt(std::int32_t number, const char* source, char* target, std::int32_t length);

}  // namespace tavro
