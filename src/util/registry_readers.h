// Readers of one host registry value each, converting it to the caller's
// type. Each opens the key, reads, validates and converts, reports problems
// in the log, closes the key and returns a result code; the output keeps
// its entry value unless a converted value was stored.
#pragma once

#include <cstdint>

namespace tavro {

// Result codes.
inline constexpr std::int32_t kRegistryRead = 0;
inline constexpr std::int32_t kRegistryNoValue = 1;  // also a missing double or an empty text
inline constexpr std::int32_t kRegistryNoKey = 2;
inline constexpr std::int32_t kRegistryBadType = 11;
inline constexpr std::int32_t kRegistryBadInteger = 12;
inline constexpr std::int32_t kRegistryBadBoolean = 13;
inline constexpr std::int32_t kRegistryFailed = 666;

// A text result: capacity set by the caller, length set by the reader.
struct RegistryText {
    std::int64_t capacity;
    std::int64_t length;
    char* buffer;
};

// noteLevel >= 1 logs an absent value name at that level.
// Reads a numeric registry value as a double (missing when absent).
std::int32_t zregis_getnum(const char* key, std::int32_t keyLength, const char* name, std::int32_t nameLength,
                           std::int32_t noteLevel, double* value);
// Reads a registry value as a whole number within +-2^53, else defaultValue.
std::int32_t zregis_getlong(const char* key, std::int32_t keyLength, const char* name, std::int32_t nameLength,
                            std::int64_t defaultValue, std::int32_t noteLevel, std::int64_t* value);
// Reads a registry value as 0 or 1 (numbers, YES/NO, TRUE/FALSE), else defaultValue.
std::int32_t zregis_getbool(const char* key, std::int32_t keyLength, const char* name, std::int32_t nameLength,
                            std::int32_t defaultValue, std::int32_t noteLevel, std::int32_t* value);
// Reads a text registry value into the caller's buffer.
std::int32_t zregis_getchar(const char* key, std::int32_t keyLength, const char* name, std::int32_t nameLength,
                            std::int32_t noteLevel, RegistryText* text);
// As zregis_getchar, keeping only letters and digits, case-folded.
std::int32_t zregis_getnorm(const char* key, std::int32_t keyLength, const char* name, std::int32_t nameLength,
                            std::int32_t noteLevel, RegistryText* text);

}  // namespace tavro
