#include "platform/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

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
    explicit FileBytes(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            bytes_.resize(static_cast<std::size_t>(st.st_size));
            std::size_t done = 0;
            ok_ = true;
            while (done < bytes_.size()) {
                const ssize_t n = ::read(fd, bytes_.data() + done, bytes_.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // the file shrank: keep what was read
                done += static_cast<std::size_t>(n);
            }
            bytes_.resize(done);
        }
        ::close(fd);
    }

    bool ok() const { return ok_; }
    std::string_view view() const { return bytes_; }

private:
    std::string bytes_;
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

bool read_schema(const std::filesystem::path& path, Table* table, std::vector<SchemaColumn>* columns, TableError* error) {
    std::ifstream in(path);
    if (!in) return false;
    try {
        const nlohmann::json j = nlohmann::json::parse(in);
        table->label = j.value("label", "");
        table->type = j.value("type", "");
        for (const auto& v : j.at("variables")) {
            SchemaColumn c;
            c.name = v.at("name").get<std::string>();
            const std::string type = v.value("type", "numeric");
            if (type != "numeric" && type != "character") throw std::runtime_error("type of " + c.name + " is " + type);
            c.character = type == "character";
            c.length = v.value("length", c.character ? 8 : 8);
            if (c.length < 1 || c.length > 32767 || (!c.character && c.length != 8)) {
                throw std::runtime_error("length of " + c.name + " is not valid");
            }
            c.label = v.value("label", "");
            c.format = v.value("format", "");
            columns->push_back(std::move(c));
        }
    } catch (const std::exception& e) {
        *error = {path.string(), 0, 0, std::string("the schema is not valid: ") + e.what()};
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
        *error = {csv.string(), 0, 0, "the file does not exist or cannot be read"};
        return false;
    }
    Table table;
    table.name = upper(csv.stem().string());
    std::vector<SchemaColumn> schema;
    const bool haveSchema = std::filesystem::exists(schema_path(csv));
    if (haveSchema && !read_schema(schema_path(csv), &table, &schema, error)) return false;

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
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (same_name(header[k], header[i])) {
                *error = {csv.string(), 1, static_cast<int>(i) + 1, "the column name " + header[i] + " is repeated"};
                return false;
            }
        }
        table.columns[i].name = header[i];
    }
    std::vector<int> schemaOf(n, -1);
    if (haveSchema) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t s = 0; s < schema.size(); ++s) {
                if (same_name(schema[s].name, header[i])) schemaOf[i] = static_cast<int>(s);
            }
        }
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

    // The schema's order holds when it names every column.
    if (haveSchema && schema.size() == n) {
        // Every column is found before any is moved.
        std::vector<int> order;
        std::vector<bool> taken(n, false);
        order.reserve(n);
        for (const SchemaColumn& s : schema) {
            const int k = table.find(s.name);
            if (k < 0) {
                *error = {schema_path(csv).string(), 0, 0, "the schema names " + s.name + ", which the file does not have"};
                return false;
            }
            if (taken[static_cast<std::size_t>(k)]) {
                *error = {schema_path(csv).string(), 0, 0, "the schema names " + s.name + " twice"};
                return false;
            }
            taken[static_cast<std::size_t>(k)] = true;
            order.push_back(k);
        }
        std::vector<Column> ordered;
        ordered.reserve(n);
        for (const int k : order) ordered.push_back(std::move(table.columns[static_cast<std::size_t>(k)]));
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
        v["format"] = c.format.name();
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
