/*
 * Guards the files a run reads against being overwritten by its own log, HTML and JSON output.
 * check_run_files compares each output path with the program file, with the outputs listed before
 * it and with the data sets found by scanning the statements for name=value texts; it returns a
 * message for the first clash, or an empty string. protect_run_files hands the same paths and role
 * names to DataSets. Empty paths are passed over in both.
 */
#include "platform/run_files.h"

#include <array>
#include <cctype>
#include <utility>

#include "platform/file_output.h"

namespace tavro::platform {

namespace {

// Points into the RunFiles it was made from, which has to outlive it.
struct NamedFile {
    const std::filesystem::path* path;
    const char* role;
};

std::array<NamedFile, 3> written_files(const RunFiles& files) {
    return {{{&files.log, "the log file"}, {&files.html, "the HTML file"}, {&files.json, "the JSON file"}}};
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// The value after an '=' at text[i] (a quoted text or a name), or empty;
// quoted is set for a quoted text. Comparisons (<=, >=, ^=, ~=, ==) have no
// value.
std::string value_after_equals(std::string_view text, std::size_t i, bool* quoted) {
    // Only the character before is looked at; the first '=' of "==" gets no value because the
    // second is not a name character.
    if (i > 0 && std::string_view("<>^~=!").find(text[i - 1]) != std::string_view::npos) return {};
    std::size_t k = i + 1;
    while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
    if (k >= text.size()) return {};
    *quoted = text[k] == '\'' || text[k] == '"';
    if (*quoted) {
        // The text ends at the next quote of the same kind; without one there is no value.
        const std::size_t end = text.find(text[k], k + 1);
        return end == std::string_view::npos ? std::string() : std::string(text.substr(k + 1, end - k - 1));
    }
    std::size_t end = k;
    while (end < text.size() && is_name_char(text[end])) ++end;
    // A value starting with a digit, as in alpha=0.05, is a number and not a data-set name.
    if (end == k || std::isdigit(static_cast<unsigned char>(text[k]))) return {};
    return std::string(text.substr(k, end - k));
}

// The first data-set name of the statement whose CSV or schema is path, or
// empty; *what receives "" for the CSV, "the schema of " for the schema.
std::string names_file(std::string_view text, const DataSets& dataSets, const std::filesystem::path& path, std::string* what) {
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        // An '=' inside quotes is skipped, so a title such as 'data=a' names nothing. For
        // data='a.csv' the value is read at the '=', before the loop reaches the quote.
        if (c == '\'' || c == '"') quote = c;
        if (c != '=') continue;
        bool quoted = false;
        const std::string value = value_after_equals(text, i, &quoted);
        if (value.empty()) continue;
        for (const std::filesystem::path& csv : dataSets.paths(value, quoted)) {
            if (same_file(csv, path)) {
                what->clear();
                return value;
            }
            if (same_file(schema_path(csv), path)) {
                *what = "the schema of ";
                return value;
            }
        }
    }
    return {};
}

}  // namespace

std::string check_run_files(const RunFiles& files, const Program& program, const DataSets& dataSets) {
    const auto written = written_files(files);
    for (std::size_t i = 0; i < written.size(); ++i) {
        const std::filesystem::path& path = *written[i].path;
        // A device or a pipe is written in place and replaces nothing.
        if (path.empty() || exists_not_regular(path)) continue;
        const std::string what = std::string(written[i].role) + " " + path.string();
        if (!files.program.empty() && same_file(path, files.program)) return what + " is the program file";
        // Looking only at earlier entries reports each pair once: if HTML and log share a path,
        // the HTML file "is also the log file".
        for (std::size_t k = 0; k < i; ++k) {
            if (!written[k].path->empty() && same_file(*written[k].path, path)) return what + " is also " + written[k].role;
        }
        for (const ProgramItem& item : program.items) {
            for (const SourceStatement& s : item.statements) {
                std::string part;
                const std::string name = names_file(s.text, dataSets, path, &part);
                if (!name.empty()) {
                    return what + " is " + part + "the data set " + name + " named at line " + std::to_string(s.line) +
                           "; writing it would destroy the data";
                }
            }
        }
    }
    return {};
}

void protect_run_files(const RunFiles& files, DataSets* dataSets) {
    if (!files.program.empty()) dataSets->protect(files.program, "the program file");
    for (const NamedFile& f : written_files(files)) {
        if (!f.path->empty()) dataSets->protect(*f.path, f.role);
    }
}

}  // namespace tavro::platform
