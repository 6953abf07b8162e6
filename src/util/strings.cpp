#include "util/strings.h"

#include <cstring>

namespace tavro {

std::int32_t wzstlen(const char* text) { return static_cast<std::int32_t>(std::strlen(text)); }

std::int32_t wzstndx(const char* text, std::int32_t length, const char* pattern, std::int32_t patternLength) {
    if (pattern == nullptr) return 0;
    if (patternLength < 0) patternLength = wzstlen(pattern);
    if (patternLength == 0) return 0;
    if (length <= 0) return -1;
    for (std::int32_t i = 0; i + patternLength <= length; ++i) {
        if (std::memcmp(text + i, pattern, static_cast<std::size_t>(patternLength)) == 0) return i;
    }
    return -1;
}

std::int32_t wztxxlt(std::int32_t number, const char* source, char* target, std::int32_t length) {
    if (number > 4) return static_cast<std::int32_t>(0x8000200au);
    for (std::int32_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        if (number == kTranslateUpper && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        if (number == kTranslateLower && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        target[i] = static_cast<char>(c);
    }
    return 0;
}

}  // namespace tavro
