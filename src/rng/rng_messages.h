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
#include "host/kernel.h"
#include "host/messages.h"

namespace tavro {

// Message and status ids of the random-number library.
namespace rng_id {
// A kernel-catalogue id: the number of its message (msg::journal) with the
// top bit set.
constexpr std::uint32_t journal_id(Message m) { return 0x80000000u | static_cast<std::uint32_t>(m.number()); }
inline constexpr std::uint32_t kNotInitialised = journal_id(msg::journal::kNotInitialised);
inline constexpr std::uint32_t kMethodUnknown = journal_id(msg::journal::kMethodUnknown);
inline constexpr std::uint32_t kNoRdRand = journal_id(msg::journal::kNoRdRand);
inline constexpr std::uint32_t kSeedNotTaken = journal_id(msg::journal::kSeedNotTaken);
inline constexpr std::uint32_t kKeyNotTaken = journal_id(msg::journal::kKeyNotTaken);
inline constexpr std::uint32_t kKeyRange = journal_id(msg::journal::kKeyRange);
inline constexpr std::uint32_t kSeedIgnored = journal_id(msg::journal::kSeedIgnored);
inline constexpr std::uint32_t kSeedReplaced = journal_id(msg::journal::kSeedReplaced);
inline constexpr std::uint32_t kSeedFolded = journal_id(msg::journal::kSeedFolded);
inline constexpr std::uint32_t kKeyIgnored = journal_id(msg::journal::kKeyIgnored);
inline constexpr std::uint32_t kKeyNotWhole = journal_id(msg::journal::kKeyNotWhole);
inline constexpr std::uint32_t kKeyTooLarge = journal_id(msg::journal::kKeyTooLarge);
inline constexpr std::uint32_t kMethodNote = journal_id(msg::journal::kMethodNote);
inline constexpr std::uint32_t kMethodNoteSeed = journal_id(msg::journal::kMethodNoteSeed);
inline constexpr std::uint32_t kMethodNoteSeedKey = journal_id(msg::journal::kMethodNoteSeedKey);
inline constexpr std::uint32_t kEngineFilled = journal_id(msg::journal::kEngineFilled);
inline constexpr std::uint32_t kEngineSize = journal_id(msg::journal::kEngineSize);
inline constexpr std::uint32_t kBinomialUnderflow = journal_id(msg::journal::kBinomialUnderflow);
// An engine state that yields no usable value (all words zero) was replaced.
inline constexpr std::uint32_t kStateDegenerate = journal_id(msg::journal::kStateDegenerate);
inline constexpr std::uint32_t kNotWholeNumber = journal_id(msg::journal::kNotWholeNumber);
inline constexpr std::uint32_t kNoKeyword = journal_id(msg::journal::kNoKeyword);
inline constexpr std::uint32_t kLimitReached = journal_id(msg::journal::kLimitReached);
}  // namespace rng_id

// Kernel statuses met by the library.
inline constexpr std::uint32_t kStatusNullStream = 0x803fc002u;
inline constexpr std::uint32_t kStatusStoreRefused = 0x803fc009u;

// Messages go at the journal's severities (host/kernel.h); a threshold of
// kRngSeverityNone lets none through.
inline constexpr std::int32_t kRngSeverityNone = 9;

// Writes message id through the kernel journal when its severity passes the
// thresholds and its class's counter is not used up; returns the journal's
// status (0 when suppressed or written).
std::int32_t zrngmsg(std::int32_t severity, std::uint32_t id, std::initializer_list<MsgArg> args = {});

// Name/value wrappers.
// The double stored under the key, else defaultValue.
double jqnrdget(const char32_t* key, std::int32_t keyLength, double defaultValue);
// Stores a double under the key; 0, or the store's status.
std::int32_t jqnrdset(const char32_t* key, std::int32_t keyLength, double value);
// The integer stored under the key, else defaultValue.
std::int64_t jqnrlget(const char32_t* key, std::int32_t keyLength, std::int64_t defaultValue);
// Stores an integer under the key; 0, or the store's status.
std::int32_t jqnrlset(const char32_t* key, std::int32_t keyLength, std::int64_t value);
// The text of the entry, at most capacity - 1 characters and a terminating
// 0; its length, 0 when absent.
std::int64_t jqnrtget(const char32_t* key, std::int32_t keyLength, char32_t* buffer, std::int64_t capacity);
// The text stored under the key as 8-bit characters, at most capacity - 1 of them; its length.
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
// Sets the session's text encoding (kEncodingUtf8 or kEncodingLatin1).
std::int32_t zsknls(std::int64_t encoding);
// The session's text encoding.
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
