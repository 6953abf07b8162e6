#include "platform/table_columns.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/csv_conventions.h"
#include "platform/csv_cursor.h"
#include "platform/csv_source.h"
#include "platform/formats.h"
#include "platform/options.h"

namespace tavro::platform::csv_read {

namespace {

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

// The whole of a small file, such as a schema; false with why it could not
// be read.
bool read_whole(const std::filesystem::path& path, std::string* bytes, TableError* error) {
    const SourceFile file(path);
    if (!file.ok()) {
        *error = {path.string(), 0, 0, file.openError()};
        return false;
    }
    bytes->resize(static_cast<std::size_t>(file.size()));
    if (!file.read(0, bytes->data(), bytes->size()) || !file.unchanged()) {
        *error = {path.string(), 0, 0, file.readFault()};
        return false;
    }
    return true;
}

}  // namespace

bool read_schema(const std::filesystem::path& path, Table* table, std::vector<SchemaColumn>* columns, TableError* error) {
    std::string text;
    if (!read_whole(path, &text, error)) return false;
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        const auto [line, column] = line_and_column(text, e.byte > 0 ? e.byte - 1 : 0);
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

// Names the columns (names, settled from the header's) and applies the
// schema's types, lengths, labels and formats; schemaOf receives each
// column's schema entry or -1. The schema names a column as the header
// writes it. Names are matched without regard to case, through a hash of
// their upper-case forms: a header of many columns is checked in linear
// time.
bool set_up_columns(const Header& header, const std::vector<std::string>& names, const std::vector<SchemaColumn>& schema,
                    const std::filesystem::path& csv, Table* table, std::vector<int>* schemaOf, TableError* error) {
    const std::size_t n = names.size();
    table->columns.resize(n);
    schemaOf->assign(n, -1);
    std::unordered_map<std::string, std::size_t> columnOf, writtenOf;
    columnOf.reserve(n);
    writtenOf.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!columnOf.emplace(upper(names[i]), i).second) {
            *error = {csv.string(), 1, static_cast<int>(i) + 1, "the column name " + names[i] + " is repeated"};
            return false;
        }
        writtenOf.emplace(upper(header.names[i]), i);
        table->columns[i].name = names[i];
    }
    for (std::size_t s = 0; s < schema.size(); ++s) {
        const auto it = writtenOf.find(upper(schema[s].name));
        if (it == writtenOf.end()) {
            *error = {schema_path(csv).string(), 0, 0, "the schema names " + schema[s].name + ", which the file does not have"};
            return false;
        }
        (*schemaOf)[it->second] = static_cast<int>(s);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if ((*schemaOf)[i] < 0) continue;
        const SchemaColumn& s = schema[static_cast<std::size_t>((*schemaOf)[i])];
        Column& c = table->columns[i];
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
                          "the format " + s.format + " does not suit the " + (c.character ? "character" : "numeric") + " variable " +
                              s.name};
                return false;
            }
            c.formatGiven = true;
        }
    }
    return true;
}

// Which columns of the header the schema names: they keep their names.
std::vector<bool> named_by_schema(const Header& header, const std::vector<SchemaColumn>& schema) {
    std::unordered_set<std::string> named;
    for (const SchemaColumn& s : schema) named.insert(upper(s.name));
    std::vector<bool> fixed(header.names.size());
    for (std::size_t i = 0; i < fixed.size(); ++i) fixed[i] = named.count(upper(header.names[i])) != 0;
    return fixed;
}

std::vector<std::string> reading_notes(const std::string& path, char separator, const std::vector<std::string>& nameNotes,
                                       const Table& table, const std::vector<NumericFindings>& findings,
                                       const std::vector<std::int64_t>& missingTexts,
                                       const std::vector<InexactIntegers>& inexact) {
    std::vector<std::string> notes;
    if (separator != ',') {
        notes.push_back("The header of " + path + " holds no comma; its fields are read as separated by " +
                        (separator == '\t' ? "tabs." : "semicolons."));
    }
    notes.insert(notes.end(), nameNotes.begin(), nameNotes.end());
    if (std::string note = decimal_comma_note(path, table, findings); !note.empty()) notes.push_back(std::move(note));
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const Column& c = table.columns[i];
        if (!c.character) numeric_word_notes(path, c, findings[i], &notes);
        if (!c.character && inexact[i].count > 0) {
            const InexactIntegers& x = inexact[i];
            char value[400];
            const auto end = std::to_chars(value, value + sizeof value, x.firstValue, std::chars_format::fixed, 0).ptr;
            notes.push_back("The numeric variable " + c.name + " of " + path +
                            " holds integers beyond 2^53 that a number cannot hold exactly (" + values_text(x.count) +
                            "; the first, " + x.firstText + " on line " + std::to_string(x.firstLine) + ", reads as " +
                            std::string(value, end) + "): values that differ may read as equal. To read them as texts, give " +
                            c.name + " the type character in the schema " + schema_path(path).string() + ".");
        }
        if (c.character) text_na_notes(path, c, table.rows, missingTexts[i], &notes);
    }
    return notes;
}
}  // namespace tavro::platform::csv_read
