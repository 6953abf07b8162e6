// The in-memory form of a data set: columns of doubles or of blank-padded
// fixed-width text, with names, labels and formats; read from and written to
// CSV with a sidecar schema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/huge_pages.h"
#include "platform/column_names.h"
#include "platform/formats.h"

namespace tavro::platform {

struct Column {
    std::string name;
    bool character = false;
    std::int32_t length = 8;  // bytes: 8 for numbers, the width of a text
    std::string label;
    FormatSpec format;
    bool formatGiven = false;
    // A column without a schema that was read as text: the file line of the
    // value that made it text (0 otherwise), and that value: its first value
    // that is neither a number nor a missing value, or else the first value
    // that makes its numbers of two kinds (a logical word beside numbers, a
    // decimal point in a file written with decimal commas).
    std::int64_t textLine = 0;
    std::string textValue;
    // One per row. Storage reserved for whole huge pages (huge_page_count)
    // starts on a 2 MiB boundary; any other is placed as usual.
    using Numbers = std::vector<double, HugePageAllocator<double>>;
    Numbers numbers;
    std::vector<char> text;       // length bytes per row, blank-padded

    std::string_view textAt(std::int64_t row) const {
        return {text.data() + row * length, static_cast<std::size_t>(length)};
    }
};

// A column of an output data set that copies a variable of another data
// set: its name, type, length, label and format, without rows.
Column copied_definition(const Column& from);

struct Table {
    std::string name;   // upper-case member name
    std::string label;
    std::string type;   // for example "EST"
    std::vector<Column> columns;
    std::int64_t rows = 0;

    // Index of a column by name (case-insensitive), or -1.
    int find(std::string_view name) const;
};

// A problem with a file: its path, and the line and column where it lies
// (0 when not known).
struct TableError {
    std::string path;
    int line = 0;
    int column = 0;
    std::string what;

    std::string message() const;
};

// How a table is read: the threads that parse it (the caller's included),
// and the bytes each takes at a time (0: chosen by the file's size; small
// values serve tests of the cuts between chunks).
struct TableReadSettings {
    int threads = 1;
    std::size_t chunkBytes = 0;
    NameRule names = NameRule::V7;  // VALIDVARNAME=, for the names of the header
    std::size_t longestName = 32;   // bytes of a valid name (VARNAMELEN=)
};

// Reads a CSV file with a header row. With a schema beside it
// (NAME.schema.json), its types, lengths, formats, labels and order hold;
// without one, a column is numeric when every non-empty value is a number or
// a missing value (".", ".A" ... ".Z", "._", and NA, NaN or nan as R and
// Python write them), read as missing values too: Inf, -Inf, inf and -inf;
// a column whose values are the logical words TRUE and FALSE, or True and
// False, is numeric too, of 1 and 0 (beside other numbers they are texts).
// A bare NA is a missing value in a text column too; a quoted "NA" there
// is the text NA. Fields are separated by commas, or by tabs or semicolons
// when the header holds one of those and no comma; in a file separated by
// semicolons a number may have a decimal comma (58,76), but a column that
// mixes decimal commas and decimal points is text. Column names are settled by
// settle_column_names; a column that the schema names (as the header writes
// it) keeps its name. False with the error on any problem; nothing partial is returned.
// The result and the error do not depend on the threads or the chunks.
// notes, when given, receives what the read assumed, for the log.
bool read_table(const std::filesystem::path& csv, Table* table, TableError* error,
                const TableReadSettings& settings = {}, std::vector<std::string>* notes = nullptr);

// Whether two column names are the same, whatever their case.
bool same_name(std::string_view a, std::string_view b);

// How a table is written: the threads that format its rows (the caller's
// included), and the rows each formats at a time (0: chosen by the width of
// a row; small values serve tests of the cuts between slices). The bytes
// written do not depend on either.
struct TableWriteSettings {
    int threads = 1;
    std::int64_t sliceRows = 0;
};

// Writes the table as CSV with its schema, each to a temporary name first and
// renamed into place when both are whole; a CSV path that names a device or
// a pipe is written in place, without a schema. The rows are formatted in
// slices and written as they are made: the CSV never lies whole in memory.
bool write_table(const std::filesystem::path& csv, const Table& table, TableError* error,
                 const TableWriteSettings& settings = {});

class StagedFile;

// Puts in place a CSV file written already (its header and every row of
// the table's data set) into staged, with the table's schema beside it, as
// write_table puts what it writes; writeError: the errno of a write into
// staged that failed (0: none), which fails it with that reason.
bool put_written_table(const std::filesystem::path& csv, const Table& table, StagedFile* staged, int writeError,
                       TableError* error);

// The entries of folder named name whatever the case of its ASCII letters,
// in the order of their names (a data set's CSV and schema are found so);
// when the folder cannot be listed, name itself if it exists. An empty
// folder is the current one, whose entries are given by their bare names.
std::vector<std::filesystem::path> files_whatever_case(const std::filesystem::path& folder, const std::string& name);

// The files beside a CSV path that are its schema, NAME.schema.json
// whatever the case of its name: none, one, or more (an error to read).
std::vector<std::filesystem::path> schema_paths(const std::filesystem::path& csv);

// The schema path of a CSV path: the one of schema_paths, or else
// NAME.schema.json beside it, as the CSV's name writes NAME.
std::filesystem::path schema_path(const std::filesystem::path& csv);

// The text that lists two or more files whose names differ only in case
// ("A, B and C differ only in the case of their names").
std::string names_differing_in_case(const std::vector<std::filesystem::path>& files);

}  // namespace tavro::platform
