/*
 * Posts the random number code's messages to the host journal and reads and writes the host's
 * name/value entries, converting text between 32-bit characters and bytes. zrngmsg looks up its
 * severity and threshold through jqnrlook, then takes one from a countdown that jqnrlimit keeps in
 * the store, and posts what passes. The helpers it calls report their own troubles straight to the
 * journal, because going back through zrngmsg would re-enter them. The session encoding set by
 * zsknls is shared state: it decides how store keys are spelled and how text is narrowed, so a
 * change affects later lookups too.
 */
#include "rng/rng_messages.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/services.h"

namespace tavro {

namespace {

constexpr std::uint32_t kStoreTypeRefused = 0x803fc264u;

KernelHandle* kernel() { return Exported_JQHandle; }

// Null when there is no kernel handle or it offers no journal call. A non-null result therefore
// also proves that kernel() can be dereferenced, which the posting functions rely on.
void* journal() {
    KernelHandle* k = kernel();
    return k != nullptr && k->jqJournal != nullptr ? k->jqJournal() : nullptr;
}

// Posts by message id without threshold or limit. The argument array belongs to the caller's
// braced list and lives only until the call returns. With no journal the result is 0, the same as
// success.
std::int32_t journal_message(std::int32_t severity, std::uint32_t id, std::initializer_list<MsgArg> args) {
    void* j = journal();
    if (j == nullptr) return 0;
    return kernel()->jqlMessage(j, severity, id, args.begin(), static_cast<std::int32_t>(args.size()));
}

void journal_text(std::int32_t severity, const char* format, std::initializer_list<MsgArg> args) {
    if (void* j = journal()) kernel()->jqlMessageToJnl(j, severity, format, args.begin(), static_cast<std::int32_t>(args.size()));
}

void journal_status(std::int32_t severity, std::uint32_t status) {
    if (void* j = journal()) kernel()->jqlStatusToJnl(j, severity, status);
}

// The key as the store spells it.
std::string store_key(const char32_t* key, std::int32_t length) {
    // A length of 0 or less means the key runs to its terminator. The 0 has to become -1 here
    // because rng_narrow takes 0 literally, as no characters.
    return rng_narrow(key, length > 0 ? length : -1);
}

// Only the existence of the entry counts, not its value, so an entry holding 0 or NO turns tracing
// on as well. The store is asked on each call, so tracing can be switched while the program runs.
bool tracing() {
    KernelHandle* k = kernel();
    static constexpr char kDebug[] = "OSENV.QOB_JQNR_DEBUG";
    return k != nullptr && k->jqNameExists != nullptr && k->jqNameExists(kDebug, sizeof kDebug - 1) != 0;
}

// Reports a failing store call: the call, the key and the wrapper, then the
// status.
void report_store_failure(const char* call, const std::string& key, const char* wrapper, std::uint32_t status) {
    if (journal() == nullptr) return;
    // The %.*s takes two arguments, an int length and then the pointer, so key length and key text
    // must stay next to each other in this order.
    journal_text(kJournalSeverityError, "%s failed for %.*s in %s",
                 {MsgArg(call), MsgArg(static_cast<int>(key.size())), MsgArg(key.c_str()), MsgArg(wrapper)});
    journal_status(kJournalSeverityError, status);
}

// On entry size holds the room in value; read_text relies on it coming back as the entry's size. A
// host without the store call looks like a missing entry, so the getters fall back to their
// defaults without a report.
std::int32_t store_get(const std::string& key, std::int32_t type, void* value, std::int64_t* size) {
    KernelHandle* k = kernel();
    if (k == nullptr || k->jqNameValueGet == nullptr) return static_cast<std::int32_t>(kNameValueAbsent);
    return k->jqNameValueGet(key.data(), static_cast<std::int32_t>(key.size()), type, value, size);
}

std::int32_t store_set(const std::string& key, std::int32_t type, const void* value, std::int64_t size) {
    KernelHandle* k = kernel();
    if (k == nullptr || k->jqNameValueSet == nullptr) return static_cast<std::int32_t>(kNameValueAbsent);
    return k->jqNameValueSet(key.data(), static_cast<std::int32_t>(key.size()), type, value, size);
}

bool is_absent(std::int32_t status) { return static_cast<std::uint32_t>(status) == kNameValueAbsent; }

// These two statuses mean the entry may be held as text rather than as a number. integer_get and
// integer_set retry as text on them; other failures are reported instead.
bool type_refused(std::int32_t status) {
    const auto s = static_cast<std::uint32_t>(status);
    return s == kStatusStoreRefused || s == kStoreTypeRefused;
}

// The entry's text as session text; false when absent or unreadable.
bool read_text(const std::string& key, const char* wrapper, std::string* text) {
    // The first try has room for 256 bytes. For an entry of 300 bytes the store sets size to 300,
    // the buffer grows to 300 and the second pass reads it whole. Looping also copes with an entry
    // that grows between two reads.
    std::vector<char> buffer(256);
    for (;;) {
        std::int64_t size = static_cast<std::int64_t>(buffer.size());
        const std::int32_t status = store_get(key, kNameValueText, buffer.data(), &size);
        // A size beyond the buffer means the text was cut, whether the store reports that as
        // success or as an error. Absence is excluded, since size then says nothing worth a retry.
        if (status == 0 || (size > static_cast<std::int64_t>(buffer.size()) && !is_absent(status))) {
            if (size > static_cast<std::int64_t>(buffer.size())) {
                buffer.resize(static_cast<std::size_t>(size));
                continue;
            }
            // The length comes from size, not from a terminator, so zero bytes inside the entry
            // are kept.
            text->assign(buffer.data(), static_cast<std::size_t>(size));
            return true;
        }
        if (!is_absent(status)) report_store_failure("jqNameValueGet", key, wrapper, static_cast<std::uint32_t>(status));
        return false;
    }
}

// Decodes UTF-8 into 32-bit characters; a byte that starts no valid sequence
// stands for itself.
std::u32string decode_utf8(const char* text, std::int64_t count) {
    std::u32string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::int64_t i = 0;
    while (i < count) {
        const unsigned c = s[i];
        // extra is the number of continuation bytes the lead byte announces, and -1 for a byte
        // that cannot lead, such as 0x80 to 0xBF.
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        // A sequence cut off by the end of the text is refused here, before the loop could read
        // past count. For C3 A9, extra is 1, the lead gives 3, and 3 * 64 + 0x29 makes 0xE9.
        bool ok = extra >= 0 && i + extra < count;
        for (int k = 1; ok && k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (!ok) {
            // Only one byte is consumed, so decoding resumes at the very next byte. Each pass
            // takes at least one byte and adds one character, so the result never has more
            // characters than the input has bytes; zCharToJQChar depends on that.
            out.push_back(c);
            ++i;
        } else {
            out.push_back(cp);
            i += extra + 1;
        }
    }
    return out;
}

// The reverse of decode_utf8 for valid text: 0x20AC becomes E2 82 AC. A stray byte does not come
// back as it was, since a lone E9 decodes to 0xE9 and is written as C3 A9.
std::string encode_utf8(const char32_t* text, std::int64_t count) {
    std::string out;
    for (std::int64_t i = 0; i < count; ++i) {
        const char32_t c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::int64_t g_session_encoding = kEncodingUtf8;

// Changes only a to z; accented and other letters stay as they are.
constexpr char32_t to_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }

}  // namespace

std::int64_t rng_wide_length(const char32_t* text) {
    if (text == nullptr) return 0;
    std::int64_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// A negative length means up to the terminator, while 0 gives an empty string. The bytes follow
// the session encoding in force at the time of the call.
std::string rng_narrow(const char32_t* text, std::int64_t length) {
    if (text == nullptr) return {};
    return zJQCharToChar(text, length < 0 ? rng_wide_length(text) : length);
}

// ---------------------------------------------------------------- messages

void rng_journal_line(std::int32_t severity, const std::string& text) {
    // The text travels as an argument, not as the format, so a percent sign in it is printed as it
    // stands. Neither the threshold nor the limits of zrngmsg apply to this line.
    journal_text(severity, "%s", {MsgArg(text.c_str())});
}

// Returns 0 both for a posted message and for one held back by a missing journal, the threshold or
// a limit, so callers cannot tell these apart. The settings are looked up on every call, and a
// changed entry takes effect with the next message.
std::int32_t zrngmsg(std::int32_t severity, std::uint32_t id, std::initializer_list<MsgArg> args) {
    void* j = journal();
    if (j == nullptr) return 0;
    // Only messages below note severity can be given another severity by the entry; when it is
    // absent, blank or unknown they keep their own.
    if (severity < kJournalSeverityNote) {
        severity = jqnrlook(U"OSENV.QOB_RNG_SEVERITY", 0, severity,
                            {{U"ERROR", kJournalSeverityError}, {U"ERRORS", kJournalSeverityError},
                             {U"WARN", kJournalSeverityWarning}, {U"WARNING", kJournalSeverityWarning},
                             {U"WARNINGS", kJournalSeverityWarning}, {U"NOTE", kJournalSeverityNote},
                             {U"NOTES", kJournalSeverityNote}, {U"YES", kJournalSeverityNote},
                             {U"INFO", kJournalSeverityInfo}, {U"ALL", kJournalSeverityAll}});
    }
    const std::int32_t threshold = jqnrlook(
        U"OSENV.QOB_RNG_MESSAGES", 0, kJournalSeverityError,
        {{U"NO", kRngSeverityNone}, {U"NONE", kRngSeverityNone}, {U"ERROR", kJournalSeverityError},
         {U"ERRORS", kJournalSeverityError}, {U"WARN", kJournalSeverityWarning}, {U"WARNING", kJournalSeverityWarning},
         {U"WARNINGS", kJournalSeverityWarning}, {U"NOTE", kJournalSeverityNote}, {U"NOTES", kJournalSeverityNote},
         {U"YES", kJournalSeverityNote}, {U"INFO", kJournalSeverityInfo}, {U"ALL", kJournalSeverityAll}});
    // The threshold is tested before the limits so that messages it holds back do not use up the
    // countdown. Without an entry, whatever is below error severity stops here.
    if (severity < threshold) return 0;
    // Notes and errors have separate countdowns, so a flood of notes cannot silence errors.
    // Anything at or below note severity that got this far is posted as a note.
    if (severity <= kJournalSeverityNote) {
        if (jqnrlimit(U"OSENV.QOB_RNG_NOTE_LIMIT", 0, 100) < 0) return 0;
        severity = kJournalSeverityNote;
    } else {
        if (jqnrlimit(U"OSENV.QOB_RNG_ERROR_LIMIT", 0, 100) < 0) return 0;
    }
    const std::int32_t status = kernel()->jqlMessage(j, severity, id, args.begin(), static_cast<std::int32_t>(args.size()));
    if (status != 0) journal_status(kJournalSeverityError, static_cast<std::uint32_t>(status));
    return status;
}

// ---------------------------------------------------------------- name/value

double jqnrdget(const char32_t* key, std::int32_t keyLength, double defaultValue) {
    const std::string k = store_key(key, keyLength);
    double value = defaultValue;
    std::int64_t size = 8;
    const std::int32_t status = store_get(k, kNameValueDouble, &value, &size);
    if (status != 0) {
        // The default is put back because a failing call might have written to value. An absent
        // entry is normal and stays silent; other failures are reported, yet the caller still gets
        // the default.
        value = defaultValue;
        if (!is_absent(status)) report_store_failure("jqNameValueGet", k, "jqnrdget", static_cast<std::uint32_t>(status));
    }
    if (tracing()) {
        journal_text(kJournalSeverityInfo, "%s(%.*s)=%20g",
                     {MsgArg("jqnrdget"), MsgArg(static_cast<int>(k.size())), MsgArg(k.c_str()), MsgArg(value)});
    }
    return value;
}

std::int32_t jqnrdset(const char32_t* key, std::int32_t keyLength, double value) {
    const std::string k = store_key(key, keyLength);
    const std::int32_t status = store_set(k, kNameValueDouble, &value, 8);
    if (status != 0) report_store_failure("jqNameValueSet", k, "jqnrdset", static_cast<std::uint32_t>(status));
    return status;
}

namespace {

// jqnrlget with the wrapper name used in its reports.
std::int64_t integer_get(const std::string& k, std::int64_t defaultValue, const char* wrapper) {
    std::int64_t value = defaultValue;
    std::int64_t size = 8;
    const std::int32_t status = store_get(k, kNameValueInt64, &value, &size);
    if (status == 0) return value;
    if (is_absent(status)) return defaultValue;
    // Only a refused type leads on to the text reading below. Any other failure is reported and
    // ends in the default.
    if (!type_refused(status)) {
        report_store_failure("jqNameValueGet", k, wrapper, static_cast<std::uint32_t>(status));
        return defaultValue;
    }
    std::string text;
    if (!read_text(k, wrapper, &text)) return defaultValue;
    // At most 99 bytes are parsed and quoted in the message.
    if (text.size() > 99) text.resize(99);
    const std::u32string wide = decode_utf8(text.data(), static_cast<std::int64_t>(text.size()));
    const std::int64_t n = jqnrstol(wide.c_str());
    if (n == kRngNotInteger) {
        journal_message(kJournalSeverityError, rng_id::kNotWholeNumber,
                        {MsgArg(static_cast<int>(text.size())), MsgArg(text.c_str()), MsgArg(static_cast<int>(k.size())),
                         MsgArg(k.c_str()), MsgArg(-9007199254740992.0), MsgArg(9007199254740992.0)});
        return defaultValue;
    }
    return n;
}

// Tries to store the value as an integer first, and when the entry refuses that type, writes the
// decimal digits as text, so 42 becomes the two characters 42. integer_get can read back either
// form.
std::int32_t integer_set(const std::string& k, std::int64_t value, const char* wrapper) {
    const bool trace = tracing();
    if (trace) {
        journal_text(kJournalSeverityInfo, "%s(%.*s)=%lli",
                     {MsgArg(wrapper), MsgArg(static_cast<int>(k.size())), MsgArg(k.c_str()), MsgArg(static_cast<long long>(value))});
    }
    std::int32_t status = store_set(k, kNameValueInt64, &value, 8);
    if (type_refused(status)) {
        // The longest 64-bit value, sign included, takes 20 characters, so 32 leaves room for the
        // terminator. The terminator is not stored, as n does not count it.
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%lli", static_cast<long long>(value));
        if (trace) {
            journal_text(kJournalSeverityInfo, "%s(%.*s)='%.*s'",
                         {MsgArg(wrapper), MsgArg(static_cast<int>(k.size())), MsgArg(k.c_str()), MsgArg(n), MsgArg(text)});
        }
        status = store_set(k, kNameValueText, text, n);
    }
    if (status != 0) report_store_failure("jqNameValueSet", k, wrapper, static_cast<std::uint32_t>(status));
    return status;
}

}  // namespace

std::int64_t jqnrlget(const char32_t* key, std::int32_t keyLength, std::int64_t defaultValue) {
    const std::string k = store_key(key, keyLength);
    const std::int64_t value = integer_get(k, defaultValue, "jqnrlget");
    if (tracing()) {
        journal_text(kJournalSeverityInfo, "%s(%.*s)=%lli",
                     {MsgArg("jqnrlget"), MsgArg(static_cast<int>(k.size())), MsgArg(k.c_str()), MsgArg(static_cast<long long>(value))});
    }
    return value;
}

std::int32_t jqnrlset(const char32_t* key, std::int32_t keyLength, std::int64_t value) {
    return integer_set(store_key(key, keyLength), value, "jqnrlset");
}

// The capacity includes the terminator: with 100, at most 99 characters are copied. The result is
// the length after that cut, and 0 for an absent entry, so an empty entry looks the same. With a
// null buffer nothing is copied but the length is still returned.
std::int64_t jqnrtget(const char32_t* key, std::int32_t keyLength, char32_t* buffer, std::int64_t capacity) {
    const std::string k = store_key(key, keyLength);
    std::string text;
    std::int64_t n = 0;
    if (read_text(k, "jqnrtget", &text)) {
        // Entry text is decoded as UTF-8 whatever the session encoding is, matching what jqnrtset
        // writes; only the key follows the session encoding.
        const std::u32string wide = decode_utf8(text.data(), static_cast<std::int64_t>(text.size()));
        n = std::min<std::int64_t>(static_cast<std::int64_t>(wide.size()), capacity - 1);
        if (n < 0) n = 0;
        if (buffer != nullptr) std::copy(wide.begin(), wide.begin() + n, buffer);
    }
    if (buffer != nullptr && capacity > 0) buffer[n] = 0;
    if (tracing()) {
        const std::string shown = buffer != nullptr ? rng_narrow(buffer, n) : std::string();
        journal_text(kJournalSeverityInfo, "%s(%.*s)='%s'",
                     {MsgArg("jqnrtget"), MsgArg(static_cast<int>(k.size())), MsgArg(k.c_str()), MsgArg(shown.c_str())});
    }
    return n;
}

// Works like jqnrtget but hands over the stored bytes undecoded, so capacity and result count
// bytes, not characters.
std::int64_t jqnrcget(const char32_t* key, std::int32_t keyLength, char* buffer, std::int64_t capacity) {
    const std::string k = store_key(key, keyLength);
    std::string text;
    std::int64_t n = 0;
    if (read_text(k, "jqnrcget", &text)) {
        n = std::min<std::int64_t>(static_cast<std::int64_t>(text.size()), capacity - 1);
        if (n < 0) n = 0;
        if (buffer != nullptr) std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    }
    if (buffer != nullptr && capacity > 0) buffer[n] = 0;
    if (tracing()) {
        journal_text(kJournalSeverityInfo, "%s(%.*s)='%s'",
                     {MsgArg("jqnrcget"), MsgArg(static_cast<int>(k.size())), MsgArg(k.c_str()),
                      MsgArg(buffer != nullptr ? buffer : "")});
    }
    return n;
}

std::int32_t jqnrtset(const char32_t* key, std::int32_t keyLength, const char32_t* text, std::int64_t length) {
    const std::string k = store_key(key, keyLength);
    // A length of 0 or less means up to the terminator, and null text stores an empty entry.
    const std::string value = encode_utf8(text, text == nullptr ? 0 : length > 0 ? length : rng_wide_length(text));
    const std::int32_t status = store_set(k, kNameValueText, value.data(), static_cast<std::int64_t>(value.size()));
    if (status != 0) report_store_failure("jqNameValueSet", k, "jqnrtset", static_cast<std::uint32_t>(status));
    return status;
}

// Counts down in the store, so the count is shared by whoever uses the same key. With initial 2
// and no entry, successive calls return 2, 1, 0, -1 and then -1 again; zrngmsg holds a message
// back once the result is negative. An entry set beforehand is lowered on the first call already,
// so 2 gives 1.
std::int32_t jqnrlimit(const char32_t* key, std::int32_t keyLength, std::int32_t initial) {
    const std::string k = store_key(key, keyLength);
    KernelHandle* kh = kernel();
    if (kh == nullptr || kh->jqNameExists == nullptr ||
        kh->jqNameExists(k.data(), static_cast<std::int32_t>(k.size())) == 0) {
        integer_set(k, initial, "jqnrlimit");
        return initial;
    }
    // Passed as the default to recognise an entry that exists but cannot be read as an integer.
    // Such an entry restarts the count from 100, and so would one that really holds -666.
    constexpr std::int64_t kMark = -666;
    std::int64_t v = integer_get(k, kMark, "jqnrlimit");
    if (v == kMark) {
        if (tracing()) {
            journal_text(kJournalSeverityError,
                         "jqNameValueGet failed for %.*s in %s. The existing value may not be a JQChar string or QOBLONG.",
                         {MsgArg(static_cast<int>(k.size())), MsgArg(k.c_str()), MsgArg("jqnrlimit")});
        }
        v = 100;
    }
    std::int64_t result = v - 1;
    // Staying at -1 keeps the counter from sinking further and from passing 0 again, so the note
    // below appears once per countdown.
    if (result < -1) result = -1;
    // The new count is stored before the note is posted. The note goes through journal_message
    // because zrngmsg calls this function itself.
    integer_set(k, result, "jqnrlimit");
    if (result == 0) {
        journal_message(kJournalSeverityNote, rng_id::kLimitReached, {MsgArg(static_cast<int>(k.size())), MsgArg(k.c_str())});
    }
    return static_cast<std::int32_t>(result);
}

// Matches the entry's text against whole keywords, ignoring ASCII case and trailing spaces, but
// not leading ones. The entry is raised to upper case and the keywords are not, so they must be
// given in upper case.
std::int32_t jqnrlook(const char32_t* key, std::int32_t keyLength, std::int32_t defaultValue,
                      std::initializer_list<RngKeyword> keywords) {
    char32_t text[100];
    std::int64_t n = jqnrtget(key, keyLength, text, 100);
    while (n > 0 && text[n - 1] == U' ') --n;
    // An absent, empty or all-blank entry means the default, without a message.
    if (n == 0) return defaultValue;
    for (std::int64_t i = 0; i < n; ++i) text[i] = to_upper(text[i]);
    const bool trace = tracing();
    const std::string k = store_key(key, keyLength);
    const std::string shown = rng_narrow(text, n);
    std::int32_t result = defaultValue;
    bool found = false;
    for (const RngKeyword& kw : keywords) {
        // A null keyword ends the list early.
        if (kw.keyword == nullptr) break;
        const std::int64_t len = rng_wide_length(kw.keyword);
        // Lengths are compared first, so WARN does not match WARNING and std::equal never reads
        // past the end of the keyword.
        const bool equal = len == n && std::equal(text, text + n, kw.keyword);
        if (trace) {
            const std::string word = rng_narrow(kw.keyword, len);
            journal_text(kJournalSeverityInfo, equal ? "%s(%.*s) '%.*s' == '%.*s' %i" : "%s(%.*s) '%.*s' != '%.*s' %i",
                         {MsgArg("jqnrlook"), MsgArg(static_cast<int>(k.size())), MsgArg(k.c_str()),
                          MsgArg(static_cast<int>(shown.size())), MsgArg(shown.c_str()), MsgArg(static_cast<int>(word.size())),
                          MsgArg(word.c_str()), MsgArg(kw.value)});
        }
        if (equal) {
            result = kw.value;
            found = true;
            break;
        }
    }
    if (!found) {
        // Posted directly, because zrngmsg looks up its own settings here: an unknown word in one
        // of them would otherwise call back into this function without end, as the entry is
        // cleared only afterwards.
        journal_message(kJournalSeverityError, rng_id::kNoKeyword,
                        {MsgArg(static_cast<int>(shown.size())), MsgArg(shown.c_str()), MsgArg(static_cast<int>(k.size())),
                         MsgArg(k.c_str())});
        // Emptying the entry makes the next lookup take the default quietly, so one bad word is
        // reported once rather than at every message.
        jqnrtset(key, keyLength, U"", 0);
    }
    if (trace) {
        journal_text(kJournalSeverityInfo, "%s(%.*s)=%i '%.*s'",
                     {MsgArg("jqnrlook"), MsgArg(static_cast<int>(k.size())), MsgArg(k.c_str()), MsgArg(result),
                      MsgArg(static_cast<int>(shown.size())), MsgArg(shown.c_str())});
    }
    return result;
}

// Accepts surrounding spaces, one sign and a fraction made of zeros only: " -7 " gives -7 and
// "12.00" gives 12, while "12.5", "-" and empty text give kRngNotInteger. Values beyond 2^53 in
// magnitude are held at 2^53 with their sign.
std::int64_t jqnrstol(const char32_t* text) {
    if (text == nullptr) return kRngNotInteger;
    constexpr double kLimit = 9007199254740992.0;  // 2^53
    const char32_t* p = text;
    while (*p == U' ') ++p;
    bool negative = false;
    if (*p == U'-' || *p == U'+') negative = *p++ == U'-';
    if (*p < U'0' || *p > U'9') return kRngNotInteger;
    double value = 0;
    bool saturated = false;
    for (; *p >= U'0' && *p <= U'9'; ++p) {
        // Once the value passes the limit it stops growing, but the remaining digits are still
        // stepped over so that the check for trailing characters sees what follows them.
        if (!saturated) {
            value = value * 10 + static_cast<double>(*p - U'0');
            if (value > kLimit) saturated = true;
        }
    }
    if (*p == U'.') {
        // Skips only zeros; any other digit is left for the end check below, which then refuses
        // the text.
        for (++p; *p == U'0'; ++p) {}
    }
    while (*p == U' ') ++p;
    if (*p != 0) return kRngNotInteger;
    if (saturated) value = kLimit;
    // The value is at most 2^53 here, so both the conversion and the negation stay within 64 bits.
    const auto magnitude = static_cast<std::int64_t>(value);
    return negative ? -magnitude : magnitude;
}

// ---------------------------------------------------------------- encoding

std::int32_t zsknls(std::int64_t encoding) {
    // An unchanged encoding returns before the store is touched. Otherwise the global is set first
    // and holds even if the store write fails, since that status is dropped and the result is 0
    // either way.
    if (encoding == g_session_encoding) return 0;
    g_session_encoding = encoding;
    static constexpr char kKey[] = "JQNLS.ORV_SESSION_CEI";
    store_set(std::string(kKey, sizeof kKey - 1), kNameValueInt64, &encoding, 0);
    return 0;
}

std::int64_t zSessCei() { return g_session_encoding; }

// Returns the number of characters written and adds no terminator. The caller must provide room
// for count characters, which is enough in either encoding because decoding never yields more
// characters than bytes.
std::int64_t zCharToJQChar(const char* text, char32_t* out, std::int64_t count) {
    if (text == nullptr || out == nullptr || count <= 0) return 0;
    if (g_session_encoding != kEncodingUtf8) {
        // Going through unsigned char keeps a byte such as 0xE9 at 0xE9 where plain char is
        // signed, instead of extending its sign over all 32 bits.
        for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(text[i]);
        return count;
    }
    const std::u32string wide = decode_utf8(text, count);
    std::copy(wide.begin(), wide.end(), out);
    return static_cast<std::int64_t>(wide.size());
}

std::string zJQCharToChar(const char32_t* text, std::int64_t count) {
    if (text == nullptr || count <= 0) return {};
    if (g_session_encoding != kEncodingUtf8) {
        std::string out;
        // Outside UTF-8 each character becomes exactly one byte, and those above 0xFF turn into a
        // question mark, so different keys containing such characters can end up spelled alike.
        for (std::int64_t i = 0; i < count; ++i) out += static_cast<char>(text[i] < 0x100 ? text[i] : U'?');
        return out;
    }
    return encode_utf8(text, count);
}

}  // namespace tavro
