#include "platform/text_tables.h"

#include <array>
#include <cstring>

namespace tavro::platform {

namespace {

using Table = std::array<std::uint8_t, 256>;

constexpr bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(int c) { return c >= 'a' && c <= 'z'; }

constexpr Table identity_table() {
    Table t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
    return t;
}

constexpr Table upper_table() {
    Table t = identity_table();
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 'A');
    return t;
}

constexpr Table lower_table() {
    Table t = identity_table();
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 'a');
    return t;
}

constexpr Table class_table() {
    Table t{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t f = 0;
        if (is_upper(c)) f |= kCharUpper;
        if (is_lower(c)) f |= kCharLower;
        if (c >= '0' && c <= '9') f |= kCharDigit;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') f |= kCharBlank;
        if (c > ' ' && c < 127 && f == 0) f |= kCharPunct;
        if (c < ' ' || c == 127) f |= kCharControl;
        t[static_cast<std::size_t>(c)] = f;
    }
    return t;
}

constexpr Table kIdentity = identity_table();
constexpr Table kUpper = upper_table();
constexpr Table kLower = lower_table();
constexpr Table kClass = class_table();

// The multibyte services over single-byte text: the tables' own work.
std::int32_t compare_folded(const char* a, std::int32_t aLength, const char* b, std::int32_t bLength) {
    if (a == nullptr || aLength < 0) aLength = 0;
    if (b == nullptr || bLength < 0) bLength = 0;
    const std::int32_t n = aLength > bLength ? aLength : bLength;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint8_t x = i < aLength ? kUpper[static_cast<std::uint8_t>(a[i])] : ' ';
        const std::uint8_t y = i < bLength ? kUpper[static_cast<std::uint8_t>(b[i])] : ' ';
        if (x != y) return x < y ? -(i + 1) : i + 1;
    }
    return 0;
}

std::int32_t convert_copy(const char* source, std::int32_t sourceLength, char* target, std::int32_t targetLength,
                          std::int32_t) {
    const std::int32_t n = sourceLength < targetLength ? sourceLength : targetLength;
    if (n > 0 && source != target) std::memmove(target, source, static_cast<std::size_t>(n));
    return 0;
}

void to_upper(char* text, std::int32_t length) {
    for (std::int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(kUpper[static_cast<std::uint8_t>(text[i])]);
}

void to_lower(char* text, std::int32_t length) {
    for (std::int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(kLower[static_cast<std::uint8_t>(text[i])]);
}

}  // namespace

TextServices text_services() {
    TextServices t{};
    t.caseFold = kUpper.data();
    t.charClass = kClass.data();
    t.translate[0] = kIdentity.data();
    t.translate[1] = kIdentity.data();
    t.translate[2] = kUpper.data();
    t.translate[3] = kLower.data();
    t.translate[4] = kIdentity.data();
    t.multibyte = 0;
    t.wzsxcmn = &compare_folded;
    t.wzsxcch = &convert_copy;
    t.wzsxrch = &convert_copy;
    t.wzstrup = &to_upper;
    t.wzstrlo = &to_lower;
    return t;
}

}  // namespace tavro::platform
