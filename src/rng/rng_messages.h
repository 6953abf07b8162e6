// Messages of the random-number library and its access to the kernel's
// name/value store.
//
// The library reports through the kernel journal by kernel-catalogue id,
// gated by severity and by per-process counters kept in the name/value store.
// Keys are texts of 32-bit characters; a key length of 0 or less means the
// key ends at its terminating 0.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "host/anchor.h"

namespace tavro {

// Message and status ids of the random-number library.
namespace rng_id {
inline constexpr std::uint32_t kNotInitialised = 0x8c7fe80a;
inline constexpr std::uint32_t kMethodUnknown = 0x8c7fe80b;
inline constexpr std::uint32_t kNoRdRand = 0x8c7fe80c;
inline constexpr std::uint32_t kSeedNotTaken = 0x8c7fe80d;
inline constexpr std::uint32_t kKeyNotTaken = 0x8c7fe80f;
inline constexpr std::uint32_t kKeyRange = 0x8c7fe810;
inline constexpr std::uint32_t kSeedIgnored = 0x8c7fe817;
inline constexpr std::uint32_t kSeedReplaced = 0x8c7fe818;
inline constexpr std::uint32_t kSeedFolded = 0x8c7fe819;
inline constexpr std::uint32_t kKeyIgnored = 0x8c7fe81a;
inline constexpr std::uint32_t kKeyNotWhole = 0x8c7fe81b;
inline constexpr std::uint32_t kKeyTooLarge = 0x8c7fe81c;
inline constexpr std::uint32_t kMethodNote = 0x8c7fe828;
inline constexpr std::uint32_t kMethodNoteSeed = 0x8c7fe829;
inline constexpr std::uint32_t kMethodNoteSeedKey = 0x8c7fe82a;
inline constexpr std::uint32_t kEngineFilled = 0x8c7fe851;
inline constexpr std::uint32_t kEngineSize = 0x8c7fe852;
inline constexpr std::uint32_t kBinomialUnderflow = 0x8c7fe85b;
// An engine state that yields no usable value (all words zero) was replaced.
inline constexpr std::uint32_t kStateDegenerate = 0x8c7fe85f;
inline constexpr std::uint32_t kNotWholeNumber = 0x8c7fe8c8;
inline constexpr std::uint32_t kNoKeyword = 0x8c7fe8c9;
inline constexpr std::uint32_t kLimitReached = 0x8c7fe8ca;
}  // namespace rng_id

// Kernel statuses met by the library.
inline constexpr std::uint32_t kStatusNullStream = 0x803fc002u;
inline constexpr std::uint32_t kStatusStoreRefused = 0x803fc009u;

// Severities: 0 everything, 1 information, 2 note, 3 warning, 4 error; 9
// only as a threshold.
inline constexpr std::int32_t kRngSeverityInfo = 1;
inline constexpr std::int32_t kRngSeverityNote = 2;
inline constexpr std::int32_t kRngSeverityWarning = 3;
inline constexpr std::int32_t kRngSeverityError = 4;

// Writes message id through the kernel journal when its severity passes the
// thresholds and its class's counter is not used up; returns the journal's
// status (0 when suppressed or written).
std::int32_t zrngmsg(std::int32_t severity, std::uint32_t id, std::initializer_list<MsgArg> args = {});

// Name/value wrappers.
double jqnrdget(const char32_t* key, std::int32_t keyLength, double defaultValue);
std::int32_t jqnrdset(const char32_t* key, std::int32_t keyLength, double value);
std::int64_t jqnrlget(const char32_t* key, std::int32_t keyLength, std::int64_t defaultValue);
std::int32_t jqnrlset(const char32_t* key, std::int32_t keyLength, std::int64_t value);
// The text of the entry, at most capacity - 1 characters and a terminating
// 0; its length, 0 when absent.
std::int64_t jqnrtget(const char32_t* key, std::int32_t keyLength, char32_t* buffer, std::int64_t capacity);
std::int64_t jqnrcget(const char32_t* key, std::int32_t keyLength, char* buffer, std::int64_t capacity);
// Writes text (length 0 or less: up to its terminating 0).
std::int32_t jqnrtset(const char32_t* key, std::int32_t keyLength, const char32_t* text, std::int64_t length);
// Counts down a per-process message counter created at initial.
std::int32_t jqnrlimit(const char32_t* key, std::int32_t keyLength, std::int32_t initial);

struct RngKeyword {
    const char32_t* keyword;
    std::int32_t value;
};
// The value of the keyword that the entry holds (trailing blanks dropped,
// case ignored), else the default.
std::int32_t jqnrlook(const char32_t* key, std::int32_t keyLength, std::int32_t defaultValue,
                      std::initializer_list<RngKeyword> keywords);

// A whole decimal number within +-2^53 (larger magnitudes saturate), or
// -2^53 as the failure mark.
std::int64_t jqnrstol(const char32_t* text);
inline constexpr std::int64_t kRngNotInteger = -(std::int64_t{1} << 53);

// Session encoding: UTF-8 (the default) or Latin-1.
inline constexpr std::int64_t kEncodingUtf8 = 20;
inline constexpr std::int64_t kEncodingLatin1 = 1;
std::int32_t zsknls(std::int64_t encoding);
std::int64_t zSessCei();
// 8-bit text of count bytes to 32-bit characters (out has room for count);
// the number of characters produced.
std::int64_t zCharToJQChar(const char* text, char32_t* out, std::int64_t count);
// 32-bit characters back to session text.
std::string zJQCharToChar(const char32_t* text, std::int64_t count);

// Length of a 32-bit-character text up to its terminating 0 (0 for null).
std::int64_t rng_wide_length(const char32_t* text);
// A 32-bit-character text as session text, for message arguments.
std::string rng_narrow(const char32_t* text, std::int64_t length = -1);

}  // namespace tavro

namespace tavro {
// Writes one text line to the kernel journal at a severity, ungated (engine
// state dumps); nothing without a journal.
void rng_journal_line(std::int32_t severity, const std::string& text);
}  // namespace tavro
