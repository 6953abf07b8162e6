#include "platform/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "host/missing.h"
#include "platform/file_output.h"
#include "platform/options.h"

namespace tavro::platform {

namespace {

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

// The bytes of a file, read whole into memory: a copy, so that another
// process changing the file while it is read cannot pull it away.
class FileBytes {
public:
    // A pipe or a device is refused without waiting on it: it is opened
    // without blocking and looked at before anything is read.
    explicit FileBytes(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            error_ = errno == ENOENT ? "the file does not exist" : std::string("it cannot be read: ") + std::strerror(errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) error_ = "it is not a regular file";
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            bytes_.resize(static_cast<std::size_t>(st.st_size));
            std::size_t done = 0;
            ok_ = true;
            while (done < bytes_.size()) {
                const ssize_t n = ::read(fd, bytes_.data() + done, bytes_.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    ok_ = false;
                    error_ = std::string("it cannot be read: ") + std::strerror(errno);
                }
                if (n <= 0) break;  // the file shrank: keep what was read
                done += static_cast<std::size_t>(n);
            }
            bytes_.resize(done);
        }
        ::close(fd);
    }

    bool ok() const { return ok_; }
    // Why the file could not be read.
    const std::string& error() const { return error_; }
    std::string_view view() const { return bytes_; }

private:
    std::string bytes_;
    std::string error_;
    bool ok_ = false;
};

// Walks the fields of a CSV text: quoted fields with doubled quotes, CRLF or
// LF line ends, and a UTF-8 byte-order mark at the start.
class CsvCursor {
public:
    explicit CsvCursor(std::string_view text) : text_(text) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    int line() const { return line_; }
    int column() const { return static_cast<int>(pos_ - lineStart_) + 1; }

    // Reads one field into out (unquoted); sets endOfRecord when the field
    // ended its line. False on an unterminated quote.
    bool field(std::string_view* out, std::string* scratch, bool* endOfRecord) {
        const char* p = text_.data() + pos_;
        const char* end = text_.data() + text_.size();
        if (p < end && *p == '"') {
            scratch->clear();
            ++p;
            for (;;) {
                const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                if (q == nullptr) return false;
                for (const char* c = p; c < q; ++c) {
                    if (*c == '\n') {
                        ++line_;
                        lineStart_ = static_cast<std::size_t>(c + 1 - text_.data());
                    }
                }
                scratch->append(p, q);
                if (q + 1 < end && q[1] == '"') {
                    scratch->push_back('"');
                    p = q + 2;
                    continue;
                }
                p = q + 1;
                break;
            }
            *out = *scratch;
            // After the closing quote only a separator or a line end may come.
            if (p < end && *p == '\r') ++p;
            if (p < end && *p != ',' && *p != '\n') return false;
        } else {
            const char* q = p;
            while (q < end && *q != ',' && *q != '\n') ++q;
            const char* e = q;
            if (e > p && e[-1] == '\r') --e;
            *out = std::string_view(p, static_cast<std::size_t>(e - p));
            p = q;
        }
        if (p >= end) {
            *endOfRecord = true;
            pos_ = text_.size();
        } else if (*p == '\n') {
            *endOfRecord = true;
            ++line_;
            pos_ = static_cast<std::size_t>(p + 1 - text_.data());
            lineStart_ = pos_;
        } else {
            *endOfRecord = false;
            pos_ = static_cast<std::size_t>(p + 1 - text_.data());
        }
        return true;
    }

    // Skips lines that hold nothing at all.
    void skipBlankLines() {
        while (pos_ < text_.size() && (text_[pos_] == '\n' || (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n'))) {
            pos_ += text_[pos_] == '\r' ? 2 : 1;
            ++line_;
            lineStart_ = pos_;
        }
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t lineStart_ = 0;
    int line_ = 1;
};

struct SchemaColumn {
    std::string name;
    bool character = false;
    int length = 8;
    std::string label;
    std::string format;
};

// The line and column (from 1) of a byte offset in a text.
std::pair<int, int> line_and_column(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const int line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1);
    return {line, static_cast<int>(column) + 1};
}

// A text member of a JSON object: false when it is there and not a text.
bool text_member(const nlohmann::json& object, const char* key, std::string* out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
}

// A variable's length: a whole number of 1 to 32767 bytes, 8 for a number.
bool length_member(const nlohmann::json& variable, bool character, int* length) {
    const auto it = variable.find("length");
    if (it == variable.end()) return true;
    if (!it->is_number_integer()) return false;
    const bool inRange = it->is_number_unsigned() ? it->get<std::uint64_t>() <= 32767 : it->get<std::int64_t>() >= 1 && it->get<std::int64_t>() <= 32767;
    if (!inRange) return false;
    *length = static_cast<int>(it->get<std::int64_t>());
    return *length >= 1 && (character || *length == 8);
}

// Reads one variable of a schema; false with what is wrong with it.
bool schema_variable(const nlohmann::json& v, std::size_t number, const std::vector<SchemaColumn>& before, SchemaColumn* c,
                     std::string* what) {
    const std::string which = "variable " + std::to_string(number);
    if (!v.is_object()) return *what = which + " is not a JSON object", false;
    if (!text_member(v, "name", &c->name) || c->name.empty()) return *what = which + " has no name", false;
    for (const SchemaColumn& other : before) {
        if (same_name(other.name, c->name)) return *what = "the variable " + c->name + " is named twice", false;
    }
    std::string type = "numeric";
    if (!text_member(v, "type", &type) || (type != "numeric" && type != "character")) {
        return *what = "the type of " + c->name + " must be numeric or character", false;
    }
    c->character = type == "character";
    if (!length_member(v, c->character, &c->length)) {
        return *what = "the length of " + c->name + " must be " + (c->character ? "a whole number of 1 to 32767" : "8"), false;
    }
    if (!text_member(v, "label", &c->label) || !text_member(v, "format", &c->format)) {
        return *what = "the label and the format of " + c->name + " must be texts", false;
    }
    return true;
}

bool read_schema(const std::filesystem::path& path, Table* table, std::vector<SchemaColumn>* columns, TableError* error) {
    FileBytes file(path);
    if (!file.ok()) {
        *error = {path.string(), 0, 0, file.error()};
        return false;
    }
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(file.view());
    } catch (const nlohmann::json::parse_error& e) {
        const auto [line, column] = line_and_column(file.view(), e.byte > 0 ? e.byte - 1 : 0);
        *error = {path.string(), line, column, "the schema is not valid JSON"};
        return false;
    } catch (const nlohmann::json::out_of_range&) {
        *error = {path.string(), 0, 0, "the schema holds a number too large for a double"};
        return false;
    }
    std::string what;
    const auto variables = j.is_object() ? j.find("variables") : j.end();
    if (!j.is_object() || !text_member(j, "label", &table->label) || !text_member(j, "type", &table->type)) {
        what = "it must be a JSON object whose label and type are texts";
    } else if (variables == j.end() || !variables->is_array()) {
        what = "it has no array of variables";
    } else {
        for (std::size_t i = 0; i < variables->size() && what.empty(); ++i) {
            SchemaColumn c;
            if (schema_variable((*variables)[i], i + 1, *columns, &c, &what)) columns->push_back(std::move(c));
        }
    }
    if (!what.empty()) {
        *error = {path.string(), 0, 0, "the schema is not valid: " + what};
        return false;
    }
    return true;
}

void append_csv_text(std::string* out, std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // A leading byte-order mark is quoted, or a reader would take it for the
    // file's.
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos || (!text.empty() && text.front() == ' ') ||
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

bool read_table(const std::filesystem::path& csv, Table* out, TableError* error) {
    FileBytes file(csv);
    if (!file.ok()) {
        *error = {csv.string(), 0, 0, file.error()};
        return false;
    }
    Table table;
    table.name = upper(csv.stem().string());
    std::vector<SchemaColumn> schema;
    const bool haveSchema = std::filesystem::exists(schema_path(csv));
    if (haveSchema && !read_schema(schema_path(csv), &table, &schema, error)) return false;

    // A file whose lines end in a carriage return alone would read as one
    // long header row: it is refused.
    const std::string_view firstLine = file.view().substr(0, file.view().find('\n'));
    if (const std::size_t cr = firstLine.find('\r'); cr != std::string_view::npos && cr + 1 < firstLine.size()) {
        *error = {csv.string(), 1, static_cast<int>(cr) + 1,
                  "a line ends in a carriage return alone; only LF or CRLF line ends are read"};
        return false;
    }
    CsvCursor cursor(file.view());
    std::string scratch;
    std::vector<std::string> header;
    bool end = false;
    if (cursor.atEnd()) {
        *error = {csv.string(), 1, 0, "the file has no header row"};
        return false;
    }
    do {
        std::string_view f;
        if (!cursor.field(&f, &scratch, &end)) {
            *error = {csv.string(), cursor.line(), cursor.column(), "a quoted field is not closed"};
            return false;
        }
        std::string name(f);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        if (name.empty()) {
            *error = {csv.string(), 1, static_cast<int>(header.size()) + 1, "a column has no name"};
            return false;
        }
        header.push_back(name);
    } while (!end);

    const std::size_t n = header.size();
    table.columns.resize(n);
    // Names are matched without regard to case, through a hash of their
    // upper-case forms: a header of many columns is checked in linear time.
    std::unordered_map<std::string, std::size_t> columnOf;
    columnOf.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!columnOf.emplace(upper(header[i]), i).second) {
            *error = {csv.string(), 1, static_cast<int>(i) + 1, "the column name " + header[i] + " is repeated"};
            return false;
        }
        table.columns[i].name = header[i];
    }
    std::vector<int> schemaOf(n, -1);
    std::vector<std::size_t> columnOfSchema(schema.size());
    for (std::size_t s = 0; s < schema.size(); ++s) {
        const auto it = columnOf.find(upper(schema[s].name));
        if (it == columnOf.end()) {
            *error = {schema_path(csv).string(), 0, 0, "the schema names " + schema[s].name + ", which the file does not have"};
            return false;
        }
        schemaOf[it->second] = static_cast<int>(s);
        columnOfSchema[s] = it->second;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (schemaOf[i] < 0) continue;
        const SchemaColumn& s = schema[static_cast<std::size_t>(schemaOf[i])];
        Column& c = table.columns[i];
        c.character = s.character;
        c.length = s.character ? s.length : 8;
        c.label = s.label;
        if (!s.format.empty()) {
            if (!parse_format(s.format, &c.format)) {
                *error = {schema_path(csv).string(), 0, 0, "the format " + s.format + " of " + s.name + " is not known"};
                return false;
            }
            if ((c.format.kind == FormatSpec::Kind::Character) != c.character) {
                *error = {schema_path(csv).string(), 0, 0,
                          "the format " + s.format + " does not suit the " + (c.character ? "character" : "numeric") +
                              " variable " + s.name};
                return false;
            }
            c.formatGiven = true;
        }
    }

    // Columns that a schema makes character, or that turn out not to be
    // numeric, keep their texts here until the lengths are known.
    std::vector<std::vector<std::string>> texts(n);
    std::vector<bool> numeric(n, true);
    std::vector<bool> flipped(n, false);  // turned to text after some rows
    for (std::size_t i = 0; i < n; ++i) numeric[i] = !table.columns[i].character;
    const auto bytes = file.view().size();
    const std::size_t estimate = bytes / (n * 4 + 1) + 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (numeric[i]) table.columns[i].numbers.reserve(estimate);
    }

    std::int64_t rows = 0;
    cursor.skipBlankLines();
    while (!cursor.atEnd()) {
        const int line = cursor.line();
        for (std::size_t i = 0; i < n; ++i) {
            std::string_view f;
            const int column = cursor.column();
            if (!cursor.field(&f, &scratch, &end)) {
                *error = {csv.string(), cursor.line(), cursor.column(), "a quoted field is not closed"};
                return false;
            }
            if (end && i + 1 < n) {
                *error = {csv.string(), line, column, "the row has " + std::to_string(i + 1) + " fields where the header has " +
                                                          std::to_string(n)};
                return false;
            }
            if (!end && i + 1 == n) {
                *error = {csv.string(), line, cursor.column(), "the row has more fields than the header"};
                return false;
            }
            Column& c = table.columns[i];
            if (numeric[i]) {
                double v;
                if (parse_number(f, &v)) {
                    c.numbers.push_back(v);
                    continue;
                }
                if (number_too_large(f)) {
                    *error = {csv.string(), line, column, "the value " + std::string(f) + " of " + c.name + " is too large for a number"};
                    return false;
                }
                if (schemaOf[i] >= 0) {
                    *error = {csv.string(), line, column, "the value '" + std::string(f) + "' of " + c.name + " is not a number"};
                    return false;
                }
                // Not numeric after all: keep the texts seen so far.
                numeric[i] = false;
                flipped[i] = rows > 0;
                texts[i].assign(static_cast<std::size_t>(rows), std::string());
                c.numbers.clear();
                c.numbers.shrink_to_fit();
            }
            texts[i].emplace_back(f);
        }
        ++rows;
        cursor.skipBlankLines();
    }

    // Recover the texts of columns that turned out not to be numeric.
    std::vector<std::size_t> recover;
    for (std::size_t i = 0; i < n; ++i) {
        if (flipped[i]) recover.push_back(i);
    }
    if (!recover.empty()) {
        CsvCursor again(file.view());
        std::string_view f;
        do again.field(&f, &scratch, &end);
        while (!end);
        again.skipBlankLines();
        for (std::int64_t r = 0; r < rows; ++r) {
            std::size_t next = 0;
            for (std::size_t i = 0; i < n; ++i) {
                again.field(&f, &scratch, &end);
                if (next < recover.size() && recover[next] == i) {
                    if (texts[i][static_cast<std::size_t>(r)].empty()) texts[i][static_cast<std::size_t>(r)] = std::string(f);
                    ++next;
                }
            }
            again.skipBlankLines();
        }
    }

    for (std::size_t i = 0; i < n; ++i) {
        Column& c = table.columns[i];
        if (numeric[i]) {
            c.character = false;
            c.length = 8;
        } else {
            c.character = true;
            c.numbers.clear();
            if (schemaOf[i] < 0) {
                std::size_t longest = 1;
                for (const std::string& t : texts[i]) {
                    std::size_t len = t.size();
                    while (len > 0 && t[len - 1] == ' ') --len;
                    longest = std::max(longest, len);
                }
                c.length = static_cast<std::int32_t>(std::min<std::size_t>(longest, 32767));
            }
            c.text.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(c.length), ' ');
            for (std::int64_t r = 0; r < rows; ++r) {
                const std::string& t = texts[i][static_cast<std::size_t>(r)];
                if (static_cast<std::int32_t>(t.size()) > c.length) {
                    std::size_t len = t.size();
                    while (len > static_cast<std::size_t>(c.length) && t[len - 1] == ' ') --len;
                    if (len > static_cast<std::size_t>(c.length)) {
                        *error = {csv.string(), 0, static_cast<int>(i) + 1,
                                  "a value of " + c.name + " is longer than its length " + std::to_string(c.length)};
                        return false;
                    }
                }
                std::memcpy(c.text.data() + r * c.length, t.data(), std::min<std::size_t>(t.size(), static_cast<std::size_t>(c.length)));
            }
        }
        if (!c.formatGiven) c.format = default_format(c.character, c.length);
    }

    // The schema's order holds when it names every column (its names are
    // distinct and each is a column of the file).
    if (haveSchema && schema.size() == n) {
        std::vector<Column> ordered;
        ordered.reserve(n);
        for (const std::size_t k : columnOfSchema) ordered.push_back(std::move(table.columns[k]));
        table.columns = std::move(ordered);
    }
    table.rows = rows;
    *out = std::move(table);
    return true;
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
