// The columns of a CSV file being read: its schema, the header row that
// names them, their names and types as the schema sets them, and the notes
// for the log of what the read assumed of them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/table.h"

namespace tavro::platform::csv_read {

struct SchemaColumn {
    std::string name;
    bool character = false;
    int length = 8;
    std::string label;
    std::string format;
};

// Where the records begin: the header's names (as the file writes them,
// empty ones too), the separator of the fields, and the offset and line
// after it.
struct Header {
    std::vector<std::string> names;
    char separator = ',';
    std::uint64_t dataStart = 0;
    int dataLine = 1;
};

// Reads the schema at path: the data set's label and type into the table,
// the variables into columns; false with the error.
bool read_schema(const std::filesystem::path& path, Table* table, std::vector<SchemaColumn>* columns, TableError* error);

// Names the columns (names, settled from the header's) and applies the
// schema's types, lengths, labels and formats; schemaOf receives each
// column's schema entry or -1. The schema names a column as the header
// writes it. Names are matched without regard to case, through a hash of
// their upper-case forms: a header of many columns is checked in linear
// time.
bool set_up_columns(const Header& header, const std::vector<std::string>& names, const std::vector<SchemaColumn>& schema,
                    const std::filesystem::path& csv, Table* table, std::vector<int>* schemaOf, TableError* error);

// Which columns of the header the schema names: they keep their names.
std::vector<bool> named_by_schema(const Header& header, const std::vector<SchemaColumn>& schema);

// The integers of a numeric column that a number cannot hold exactly
// (inexact_integer): how many, the row of the last one counted (a record
// read again after its window grew takes its count back), and the first:
// its line, its text and the number it reads as.
struct InexactIntegers {
    std::int64_t count = 0;
    std::int64_t lastRow = -1;
    std::int64_t firstLine = 0;
    std::string firstText;
    double firstValue = 0;
};

// A value that a column met first: its file line (the chunk's cursor's
// line until the read places the chunk), its column in that line and its
// text; line 0 when it met none.
struct FirstValue {
    std::int64_t line = 0;
    int column = 0;
    std::string text;

    // Keeps the value when none is kept yet.
    void meet(std::int64_t atLine, int atColumn, std::string_view value) {
        if (line != 0) return;
        line = atLine;
        column = atColumn;
        text.assign(value);
    }
};

// What a numeric column reads a value that is not a plain number as.
enum class Finding : std::uint8_t { Missing, Infinite, Logical, DecimalComma };
inline constexpr std::size_t kFindingCount = 4;

// What a numeric column's values held beside plain numbers: how many of
// each Finding (words read as missing, infinite words read as missing,
// logical words read as 1 and 0, numbers with a decimal comma), the words
// met (bit k: kValueWords[k]), its first logical word and its first number
// with a decimal comma, and, in a file separated by semicolons, its first
// number with a decimal point. A record read again (after its window grew,
// or where the fast reading stopped in it) takes its count back first
// (takeBack, by the row of the last count); what it met first it meets
// again as it was.
struct NumericFindings {
    std::array<std::int64_t, kFindingCount> count{};
    std::uint32_t words = 0;
    std::int64_t lastRow = -1;
    Finding last = Finding::Missing;
    FirstValue firstLogical, firstComma, firstPoint;

    std::int64_t of(Finding f) const { return count[static_cast<std::size_t>(f)]; }
    void add(Finding f, std::int64_t row) {
        ++count[static_cast<std::size_t>(f)];
        lastRow = row;
        last = f;
    }
    void takeBack(std::int64_t row) {
        if (lastRow != row) return;
        --count[static_cast<std::size_t>(last)];
        lastRow = -1;
    }
    // Adds what a later part of the file found; its lines are the file's
    // lines less lineShift.
    void merge(const NumericFindings& later, std::int64_t lineShift);
};

// What the read assumed of the file, for the log: a separator other than
// the comma, the names given to its columns, the numbers written with a
// decimal comma, the words read as missing values in a numeric column,
// the infinite values read as missing, the logical values read as 1 and 0
// (findings, of the columns that were read as numbers), the bare NA read
// as missing in a character column (missingTexts) and the quoted ones kept
// as the text NA, and the integers that a numeric column reads inexactly (a
// character type in the schema beside the file, schema_path(path), keeps
// them as written).
std::vector<std::string> reading_notes(const std::string& path, char separator, const std::vector<std::string>& nameNotes,
                                       const Table& table, const std::vector<NumericFindings>& findings,
                                       const std::vector<std::int64_t>& missingTexts,
                                       const std::vector<InexactIntegers>& inexact);

}  // namespace tavro::platform::csv_read
