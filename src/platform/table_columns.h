// The columns of a CSV file being read: its schema, the header row that
// names them, their names and types as the schema sets them, and the notes
// for the log of what the read assumed of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/csv_conventions.h"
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
