#include "util/strings.h"

#include <cmath>
#include <cstring>

#include "host/missing.h"
#include "host/services.h"

namespace tavro {

namespace {

using Byte = unsigned char;

// The comparison scheme of wzstcom and wzstcmn over mapped bytes.
template <class Map>
std::int32_t compare_padded(const char* a, std::int32_t aLength, const char* b, std::int32_t bLength, Map map) {
    if (a == nullptr || aLength < 0) aLength = 0;
    if (b == nullptr || bLength < 0) bLength = 0;
    const std::int32_t common = aLength < bLength ? aLength : bLength;
    for (std::int32_t i = 0; i < common; ++i) {
        const Byte x = map(static_cast<Byte>(a[i]));
        const Byte y = map(static_cast<Byte>(b[i]));
        if (x != y) return x < y ? -(i + 1) : i + 1;
    }
    // The longer text against blanks.
    const bool aLonger = aLength > bLength;
    const char* rest = aLonger ? a : b;
    const std::int32_t end = aLonger ? aLength : bLength;
    for (std::int32_t i = common; i < end; ++i) {
        const Byte x = map(static_cast<Byte>(rest[i]));
        if (x == ' ') continue;
        const bool restLower = x < ' ';
        // The longer text sorts lower when its byte is below the blank.
        const bool aLower = aLonger ? restLower : !restLower;
        return aLower ? -(i + 1) : i + 1;
    }
    return 0;
}

}  // namespace

std::int32_t wzstcom(const char* a, std::int32_t aLength, const char* b, std::int32_t bLength) {
    return compare_padded(a, aLength, b, bLength, [](Byte c) { return c; });
}

std::int32_t wzstcmn(const char* a, std::int32_t aLength, const char* b, std::int32_t bLength) {
    const TextServices& t = text_services();
    if (t.multibyte != 0) return t.wzsxcmn(a, aLength, b, bLength);
    const std::uint8_t* fold = t.caseFold;
    return compare_padded(a, aLength, b, bLength, [fold](Byte c) { return fold[c]; });
}

std::int32_t wzbcup(const char* a, const char* b, std::int32_t n) {
    const std::uint8_t* fold = text_services().caseFold;
    for (std::int32_t i = 0; i < n; ++i) {
        const Byte x = static_cast<Byte>(a[i]);
        const Byte y = static_cast<Byte>(b[i]);
        if (x == y) continue;
        const Byte fx = fold[x];
        const Byte fy = fold[y];
        if (fx != fy) return static_cast<std::int32_t>(fx) - static_cast<std::int32_t>(fy);
    }
    return 0;
}

std::int32_t wzbcoff(const void* a, const void* b, std::int32_t keyLength, std::int32_t keyOffset) {
    const char* pa = static_cast<const char*>(a) + keyOffset;
    const char* pb = static_cast<const char*>(b) + keyOffset;
    if (keyLength > 0) {
        const int c = std::memcmp(pa, pb, static_cast<std::size_t>(keyLength));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (keyLength == 0) {
        std::int32_t x, y;
        std::memcpy(&x, pa, 4);
        std::memcpy(&y, pb, 4);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    double x, y;
    std::memcpy(&x, pa, 8);
    std::memcpy(&y, pb, 8);
    const bool mx = is_missing(x);
    const bool my = is_missing(y);
    if (mx || my) {
        if (!my) return -1;
        if (!mx) return 1;
        const int kx = missing_rank(x);
        const int ky = missing_rank(y);
        return kx < ky ? -1 : kx > ky ? 1 : 0;
    }
    return x < y ? -1 : x > y ? 1 : 0;
}

std::int32_t wzstlen(const char* text) { return static_cast<std::int32_t>(std::strlen(text)); }

std::int32_t wzstrip(const char* text, std::int32_t length) {
    if (length <= 0) return length;
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

std::int32_t wzstpos(const char* buffer, std::int32_t length, char c) {
    if (buffer == nullptr || length <= 0) return -1;
    const void* p = std::memchr(buffer, static_cast<Byte>(c), static_cast<std::size_t>(length));
    return p == nullptr ? -1 : static_cast<std::int32_t>(static_cast<const char*>(p) - buffer);
}

std::int32_t wzstver(const char* buffer, std::int32_t length, const char* set, std::int32_t setLength) {
    bool inSet[256] = {};
    for (std::int32_t i = 0; i < setLength; ++i) inSet[static_cast<Byte>(set[i])] = true;
    for (std::int32_t i = 0; i < length; ++i) {
        if (!inSet[static_cast<Byte>(buffer[i])]) return i;
    }
    return -1;
}

std::int32_t wzstndx(const char* text, std::int32_t length, const char* pattern, std::int32_t patternLength) {
    if (pattern == nullptr) return 0;
    if (patternLength < 0) patternLength = wzstlen(pattern);
    if (patternLength == 0) return 0;
    if (text == nullptr || length <= 0) return -1;
    for (std::int32_t i = 0; i + patternLength <= length; ++i) {
        if (std::memcmp(text + i, pattern, static_cast<std::size_t>(patternLength)) == 0) return i;
    }
    return -1;
}

std::int32_t vzabl(std::int32_t c, const void* buffer, std::int64_t n) {
    const auto* p = static_cast<const Byte*>(buffer);
    const auto b = static_cast<Byte>(c);
    for (std::int64_t i = 0; i < n; ++i) {
        if (p[i] != b) return 0;
    }
    return 1;
}

std::int32_t vzatl(std::int32_t value, const void* buffer, std::int64_t n) {
    const auto* p = static_cast<const Byte*>(buffer);
    for (std::int64_t i = 0; i < n; ++i) {
        if (static_cast<std::int32_t>(p[i]) != value) return 0;
    }
    return 1;
}

std::int32_t wzmisn(const double* values, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        if (std::isnan(values[i])) return 1;
    }
    return 0;
}

std::int32_t wzstmov(const char* source, std::int32_t sourceLength, char* target, std::int32_t targetLength) {
    if (sourceLength < 0) sourceLength = 0;
    if (targetLength < 0) {
        const std::int32_t room = -targetLength - 1;
        if (source == nullptr) {
            target[0] = '\0';
            return 0;
        }
        const std::int32_t n = sourceLength < room ? sourceLength : room;
        std::memmove(target, source, static_cast<std::size_t>(n));
        target[n] = '\0';
        return n;
    }
    if (source == nullptr) {
        std::memset(target, ' ', static_cast<std::size_t>(targetLength));
        return 0;
    }
    const std::int32_t n = sourceLength < targetLength ? sourceLength : targetLength;
    std::memmove(target, source, static_cast<std::size_t>(n));
    std::memset(target + n, ' ', static_cast<std::size_t>(targetLength - n));
    return n;
}

void wzstjls(char* text, std::int32_t length, char mode, std::int32_t* outLength, std::int32_t* outStart) {
    std::int32_t first = 0;
    while (first < length && text[first] == ' ') ++first;
    if (first >= length) {
        if (outLength != nullptr) *outLength = 0;
        if (outStart != nullptr) *outStart = 0;
        return;
    }
    std::int32_t last = length;
    while (text[last - 1] == ' ') --last;
    const std::int32_t n = last - first;
    std::int32_t start = first;
    switch (mode) {
    case 'L':
    case 'l': start = 0; break;
    case 'R':
    case 'r': start = length - n; break;
    case 'C':
    case 'c': start = length - (length + n + 1) / 2; break;
    default: break;
    }
    if (start != first) {
        std::memmove(text + start, text + first, static_cast<std::size_t>(n));
        std::memset(text, ' ', static_cast<std::size_t>(start));
        std::memset(text + start + n, ' ', static_cast<std::size_t>(length - start - n));
    }
    if (outLength != nullptr) *outLength = n;
    if (outStart != nullptr) *outStart = start;
}

void wzstrnc(char* buffer, std::int32_t length, char replacement, char target) {
    if (buffer == nullptr) return;
    for (std::int32_t i = 0; i < length; ++i) {
        if (buffer[i] == target) buffer[i] = replacement;
    }
}

void wzsttbl(char* buffer, std::int32_t length, const std::uint8_t* table) {
    for (std::int32_t i = 0; i < length; ++i) buffer[i] = static_cast<char>(table[static_cast<Byte>(buffer[i])]);
}

std::int32_t wztxxlt(std::int32_t number, const char* source, char* target, std::int32_t length) {
    if (number > 4 || number < 0) return static_cast<std::int32_t>(kStatusBadTranslation);
    const TextServices& t = text_services();
    if (t.multibyte != 0 && number <= 3) {
        if (number == 0) return t.wzsxcch(source, length, target, length, 1);
        if (number == 1) return t.wzsxrch(source, length, target, length, 1);
        if (source != target) std::memmove(target, source, static_cast<std::size_t>(length));
        if (number == kTranslateUpper) t.wzstrup(target, length);
        else t.wzstrlo(target, length);
        return 0;
    }
    const std::uint8_t* table = t.translate[number];
    for (std::int32_t i = 0; i < length; ++i) target[i] = static_cast<char>(table[static_cast<Byte>(source[i])]);
    return 0;
}

void vzfdl(double* values, std::int64_t n, double value) {
    for (std::int64_t i = 0; i < n; ++i) values[i] = value;
}

std::int32_t vzbytrv(void* buffer, std::int32_t n) {
    auto* p = static_cast<Byte*>(buffer);
    for (std::int32_t i = 0, j = n - 1; i < j; ++i, --j) {
        const Byte t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
    return 0;
}

std::int32_t wzclchr(std::int64_t value, char* field, std::int32_t width) {
    std::int32_t pos = width;  // next byte to write is pos - 1
    const bool negative = value < 0;
    std::int64_t v = value;
    bool fits = true;
    do {
        if (pos == 0) {
            fits = false;
            break;
        }
        // Negative values are taken by their negative remainders, so the
        // most negative value needs no negation.
        const std::int64_t digit = negative ? -(v % 10) : v % 10;
        field[--pos] = static_cast<char>('0' + digit);
        v /= 10;
    } while (v != 0);
    if (fits && negative) {
        if (pos == 0) fits = false;
        else field[--pos] = '-';
    }
    if (!fits) {
        std::memset(field, '*', static_cast<std::size_t>(width));
        return static_cast<std::int32_t>(kStatusFieldOverflow);
    }
    std::memset(field, ' ', static_cast<std::size_t>(pos));
    return 0;
}

std::int32_t zgetnmr(const NameListBlock* list, std::int64_t n, const char** text, std::int32_t* length) {
    std::int64_t firstIndex = 0;
    for (const NameListBlock* b = list; b != nullptr; b = b->next) {
        if (b->lastIndex >= n) {
            const unsigned char* p = b->names();
            for (std::int64_t i = firstIndex; i < n; ++i) p += 1 + p[0];
            *text = reinterpret_cast<const char*>(p + 1);
            *length = p[0];
            return 0;
        }
        firstIndex = b->lastIndex + 1;
    }
    return 1;
}

std::int32_t zvputcv(VariableList* writer, DataSet* source, const std::int32_t* numbers, std::int32_t count,
                     void* reserved) {
    const bool marked = dataset_marks_copies(source);
    const std::int32_t total = numbers == nullptr ? dataset_variable_count(source) : count;
    // A data set that marks its copies has bit 0x400 of each copied
    // variable's flag word set while the host copies them.
    auto mark = [&](bool on) {
        for (std::int32_t i = 0; i < total; ++i) {
            const std::int32_t number = numbers == nullptr ? i + 1 : (numbers[i] < 0 ? -numbers[i] : numbers[i]);
            const VariableDescriptor* d = nullptr;
            if (xvname(source, number, &d) != 0 || d == nullptr) continue;
            auto* writable = const_cast<VariableDescriptor*>(d);
            writable->flags = static_cast<std::uint16_t>(on ? (writable->flags | 0x400u) : (writable->flags & ~0x400u));
        }
    };
    if (marked) mark(true);
    const std::int32_t result = xvputcv(writer, source, numbers, count, reserved);
    if (marked) mark(false);
    return result;
}

}  // namespace tavro
