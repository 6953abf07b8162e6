// The log and the message catalogue: messages are keyed by (set, number) and
// carry a severity and a text with printf-style conversions over typed
// arguments.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/anchor.h"
#include "host/messages.h"

namespace tavro::platform {

using Severity = MessageSeverity;

// Formats a printf-style text over typed arguments. Conversions: %d %i %u %x
// %ld %lld %li (integers), %f %e %g (reals), %s and %v (text; %v a variable name), %c, %%; a '*' width
// takes an integer argument; "%*s" and "%.*s" take (length, text); "%Nz" and
// "%*z" set a severity level (1 note, 2 warning, 3 or more error) and print
// nothing. Missing arguments print as "?"; surplus ones are ignored.
std::string format_message(std::string_view format, const MsgArg* args, int count, int* level = nullptr);

// Prints arguments generically, for messages without a catalogue text.
std::string describe_args(const MsgArg* args, int count);

// A message's severity and text; dataText, when not null, is its wording
// for a step without a BY statement (text names the BY group).
struct CatalogueEntry {
    Severity severity;
    const char* text;
    const char* dataText = nullptr;
};

// Which of a message's wordings a step takes: ByGroups for a step that reads
// its input in BY groups, WholeData for one without a BY statement.
enum class StepWording : std::uint8_t { ByGroups, WholeData };

// The catalogue: (set, number) to severity and text, made from the message
// table (host/messages.def); tests may add texts of their own.
class MessageCatalogue {
public:
    MessageCatalogue();
    void add(int set, int number, Severity severity, const char* text, const char* dataText = nullptr);
    const CatalogueEntry* find(int set, int number) const;
    // Formats a message in the step's wording (the one place that picks a
    // BY-group message's words); unknown numbers name the set, number and
    // arguments.
    std::string format(int set, int number, const MsgArg* args, int count, Severity* severity, StepWording wording) const;

private:
    std::map<std::pair<int, int>, CatalogueEntry> entries_;
};

// A row of the message table (host/messages.def) as the catalogue takes it.
struct MessageRow {
    int set;
    int number;
    Severity severity;
    const char* text;
    const char* dataText = nullptr;
};

// The number of a set and number that two rows share (the lowest such set
// and number), or -1 when every row has its own: the catalogue keeps one
// text per set and number, so a second row would replace the first's text
// unseen. Sorts a copy of the keys, so that the whole table is checked
// within the compiler's budget.
constexpr int repeated_message_number(std::span<const MessageRow> rows) {
    std::vector<std::pair<int, int>> keys;
    keys.reserve(rows.size());
    for (const MessageRow& r : rows) keys.emplace_back(r.set, r.number);
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (keys[i] == keys[i - 1]) return keys[i].second;
    }
    return -1;
}

// Whether each set's rows stand together in rising order of number.
constexpr bool message_rows_in_order(std::span<const MessageRow> rows) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].set == rows[i - 1].set) {
            if (rows[i].number <= rows[i - 1].number) return false;
            continue;
        }
        for (std::size_t k = 0; k < i; ++k) {
            if (rows[k].set == rows[i].set) return false;
        }
    }
    return true;
}

// Kernel-catalogue messages written through the journal are numbered by
// their id without the top bit.
constexpr int journal_message_number(std::uint32_t id) { return static_cast<int>(id & 0x7FFFFFFFu); }

// The log: standard error unless a file is given.
class Log {
public:
    Log();
    ~Log();
    // Writes to the file from now on; false with the reason when it cannot
    // be opened or another run writes it.
    bool openFile(const std::string& path, std::string* error = nullptr);
    void write(Severity severity, std::string_view text);
    // The errno of the first line that could not be written; 0 when all were.
    int writeError() const { return writeError_; }
    // Highest severity written since the last reset.
    Severity worst() const { return worst_; }
    void resetWorst() { worst_ = Severity::Plain; }
    // From now on shows at most max error lines; the others are counted.
    void limitErrors(std::int64_t max);
    // Shows every error again; returns how many were not shown.
    std::int64_t endErrorLimit();
    // The line that write() makes of a text, without writing it.
    static std::string line(Severity severity, std::string_view text);
    // The log's file descriptor, for a line written by a signal handler
    // (every line is flushed as written, so nothing waits in a buffer).
    int descriptor() const { return ::fileno(file_); }
    // Also keeps every line in memory (for tests).
    void capture(bool on) { capturing_ = on; captured_.clear(); }
    const std::string& captured() const { return captured_; }

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    bool capturing_ = false;
    std::string captured_;
    Severity worst_ = Severity::Plain;
    int writeError_ = 0;
    std::int64_t errorLimit_ = -1;  // -1: no limit
    std::int64_t errorsShown_ = 0;
    std::int64_t errorsHidden_ = 0;
};

// Text for the log: bytes that are not printable UTF-8 (control characters
// other than tab and line end, broken sequences) are written as \xNN.
std::string printable_text(std::string_view text);

// The text of a host or kernel status word.
std::string status_text(std::uint32_t status);

}  // namespace tavro::platform
