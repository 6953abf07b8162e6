// The log and the message catalogue: messages are keyed by (set, number) and
// carry a severity and a text with printf-style conversions over typed
// arguments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "host/anchor.h"

namespace tavro::platform {

enum class Severity { Plain, Note, Warning, Error };

// Formats a printf-style text over typed arguments. Conversions: %d %i %u %x
// %ld %lld %li (integers), %f %e %g (reals), %s and %v (text; %v a variable name), %c, %%; a '*' width
// takes an integer argument; "%*s" and "%.*s" take (length, text); "%Nz" and
// "%*z" set a severity level (1 note, 2 warning, 3 or more error) and print
// nothing. Missing arguments print as "?"; surplus ones are ignored.
std::string format_message(std::string_view format, const MsgArg* args, int count, int* level = nullptr);

// Prints arguments generically, for messages without a catalogue text.
std::string describe_args(const MsgArg* args, int count);

struct CatalogueEntry {
    Severity severity;
    const char* text;
};

class MessageCatalogue {
public:
    MessageCatalogue();
    void add(int set, int number, Severity severity, const char* text);
    const CatalogueEntry* find(int set, int number) const;
    // Formats a message; unknown numbers name the set, number and arguments.
    std::string format(int set, int number, const MsgArg* args, int count, Severity* severity) const;

private:
    // Set 174: the effect parser.
    void addEffectParserMessages();

    void add_level_messages();
    std::map<std::pair<int, int>, CatalogueEntry> entries_;
};

// The catalogue's messages of the EFFECT statement processing (set 174).
void add_constructed_effect_messages(MessageCatalogue* catalogue);
// The LAG design messages (set 174) and the detail-table captions (set 848).
void add_detail_table_messages(MessageCatalogue* catalogue);
// The catalogue's messages of the design library (sets 172, 174, 183 and 405).
void add_design_messages(MessageCatalogue* catalogue);
void add_fit_messages(MessageCatalogue* catalogue);
void add_robust_messages(MessageCatalogue* catalogue);
// Those of the best-subset score selection (sets 0, 210 and 405).
void add_score_selection_messages(MessageCatalogue* catalogue);
// Those of forward, backward and stepwise selection (sets 0 and 405).
void add_selection_messages(MessageCatalogue* catalogue);
// Those of the constructed-effect set-up (set 174).
void add_constructed_setup_messages(MessageCatalogue* catalogue);
// Those of the data pass of a BY group (set 405).
void add_data_pass_messages(MessageCatalogue* catalogue);
// Messages about odd input: names, types, censoring values, deletions.
void add_input_check_messages(MessageCatalogue* catalogue);

// Message sets of the host itself.
inline constexpr int kHostMessageSet = 9000;
// Host messages of utility files and the sort that ran out of something.
inline constexpr int kMsgScratchSpace = 13;
inline constexpr int kMsgScratchFileSize = 14;
inline constexpr int kMsgScratchWrite = 15;
inline constexpr int kMsgScratchRead = 16;
inline constexpr int kMsgSortMemory = 17;
// A step that ran out of memory, and BLAS threads cut to fit the memory limit.
inline constexpr int kMsgStepOutOfMemory = 18;
inline constexpr int kMsgBlasThreadsLimited = 19;
// Kernel-catalogue messages written through the journal, numbered by their
// id without the top bit.
inline constexpr int kJournalMessageSet = 9001;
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
