#include "platform/table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host/missing.h"
#include "platform/file_output.h"
#include "platform/options.h"

namespace tavro::platform {

namespace {

void append_csv_text(std::string* out, std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // A leading byte-order mark is quoted, or a reader would take it for the
    // file's; so are tabs and semicolons, or a reader would take them for
    // the separator of a header without commas.
    const bool quote = text.find_first_of(",\"\r\n\t;") != std::string_view::npos || (!text.empty() && text.front() == ' ') ||
                       text.substr(0, 3) == "\xEF\xBB\xBF";
    if (!quote) {
        out->append(text);
        return;
    }
    out->push_back('"');
    for (char c : text) {
        if (c == '"') out->push_back('"');
        out->push_back(c);
    }
    out->push_back('"');
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

int Table::find(std::string_view wanted) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (same_name(columns[i].name, wanted)) return static_cast<int>(i);
    }
    return -1;
}

std::string TableError::message() const {
    std::string s = path;
    if (line > 0) s += ", line " + std::to_string(line);
    if (column > 0) s += ", column " + std::to_string(column);
    return s + ": " + what;
}

std::filesystem::path schema_path(const std::filesystem::path& csv) {
    std::filesystem::path p = csv;
    p.replace_extension(".schema.json");
    return p;
}

bool write_table(const std::filesystem::path& csv, const Table& table, TableError* error) {
    std::string body;
    body.reserve(static_cast<std::size_t>(table.rows) * table.columns.size() * 10 + 256);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0) body.push_back(',');
        append_csv_text(&body, table.columns[i].name);
    }
    body.push_back('\n');
    for (std::int64_t r = 0; r < table.rows; ++r) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i > 0) body.push_back(',');
            const Column& c = table.columns[i];
            if (c.character) {
                const std::size_t at = body.size();
                append_csv_text(&body, c.textAt(r));
                if (body.size() == at && table.columns.size() == 1) body += "\"\"";
            } else {
                const double v = c.numbers[static_cast<std::size_t>(r)];
                // The ordinary missing value is an empty field, or "." when
                // it is the only field: an empty line would be skipped (a
                // blank text alone is written "" for the same reason).
                if (!(is_missing(v) && missing_code(v) == kOrdinaryMissingCode)) body += exact_number_text(v);
                else if (table.columns.size() == 1) body.push_back('.');
            }
        }
        body.push_back('\n');
    }

    nlohmann::json schema;
    schema["name"] = table.name;
    if (!table.label.empty()) schema["label"] = table.label;
    if (!table.type.empty()) schema["type"] = table.type;
    schema["variables"] = nlohmann::json::array();
    for (const Column& c : table.columns) {
        nlohmann::json v;
        v["name"] = c.name;
        v["type"] = c.character ? "character" : "numeric";
        v["length"] = c.length;
        // A format that does not suit the variable's type could not be read
        // back: the type's default stands in for it.
        const bool suits = (c.format.kind == FormatSpec::Kind::Character) == c.character;
        v["format"] = (suits ? c.format : default_format(c.character, c.length)).name();
        if (!c.label.empty()) v["label"] = c.label;
        schema["variables"].push_back(v);
    }
    // The schema is JSON: a name or label that is not UTF-8 cannot go into it.
    std::string schemaText;
    try {
        schemaText = schema.dump(2) + "\n";
    } catch (const nlohmann::json::type_error&) {
        *error = {csv.string(), 0, 0, "cannot be written: a name or label is not valid UTF-8 text"};
        return false;
    }
    // Both files are written whole under temporary names before either
    // replaces what was there. A CSV that goes to a device or a pipe is a
    // stream, with no schema beside it.
    std::vector<FileContent> files{{csv, body}};
    if (!exists_not_regular(csv) || std::filesystem::is_directory(csv)) files.insert(files.begin(), {schema_path(csv), schemaText});
    FileWriteError failed;
    if (!replace_files(files, &failed)) {
        *error = {failed.path.string(), 0, 0, "cannot be written: " + failed.reason};
        return false;
    }
    return true;
}

}  // namespace tavro::platform
