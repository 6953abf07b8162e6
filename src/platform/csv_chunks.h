// Parsing one chunk of a CSV file's records: the fields of each record,
// read into numbers or texts by the modes of the columns, with what the
// numeric columns met beside plain numbers. The table reader (table_reader.cpp)
// cuts the file into chunks, parses them side by side and checks them in
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/csv_conventions.h"
#include "platform/csv_source.h"
#include "platform/table.h"
#include "platform/table_columns.h"

namespace tavro::platform::csv_read {

// How a column's values are kept while a chunk is parsed.
enum class Mode : std::uint8_t { Number, Text, Skip };

// What every chunk needs to know, fixed before the first is parsed.
struct ReadPlan {
    const SourceFile* file = nullptr;
    std::vector<std::string> names;
    std::vector<bool> typed;         // the schema fixes the type: a text in a numeric column is an error
    std::vector<Mode> modes;         // at the start
    char separator = ',';
    bool decimalCommas = false;  // numbers may have a decimal comma (reads_decimal_commas)
};

// The values of one column over consecutive rows, end to end. A bare NA
// is a missing value: an empty text, its index in missing.
struct TextRun {
    std::string bytes;
    std::vector<std::size_t> ends;     // where each value ends in bytes
    std::vector<std::size_t> missing;  // the values that were a bare NA, ascending

    std::string_view at(std::size_t k) const {
        const std::size_t from = k == 0 ? 0 : ends[k - 1];
        return std::string_view(bytes).substr(from, ends[k] - from);
    }
    // Keeps the first k values.
    void keep(std::size_t k) {
        ends.resize(k);
        bytes.resize(k == 0 ? 0 : ends[k - 1]);
        while (!missing.empty() && missing.back() >= k) missing.pop_back();
    }
    // Appends the values of a later run.
    void append(const TextRun& later) {
        const std::size_t shift = bytes.size(), values = ends.size();
        bytes += later.bytes;
        for (const std::size_t e : later.ends) ends.push_back(shift + e);
        for (const std::size_t k : later.missing) missing.push_back(values + k);
    }
};

// What parsing a chunk found. Offsets are the file's; lines are the
// cursor's, counted from 1 at the window's first line.
struct ChunkOutcome {
    std::uint64_t start = 0;  // the first record (after blank lines)
    std::uint64_t stop = 0;   // the first record start at or past the chunk's end
    int startLine = 0, stopLine = 0;
    std::int64_t rows = 0;
    std::vector<Mode> modes;                  // each column's at the end
    std::vector<std::int64_t> textFrom;       // each column's first row with a text kept
    std::vector<FirstValue> textFirst;        // the value where a Number column turned to text
    std::vector<Column::Numbers> numbers;  // each Number column's values
    std::vector<TextRun> texts;               // each Text column's values from textFrom on
    std::vector<NumericFindings> findings;    // what each column's values held beside plain numbers
    std::vector<InexactIntegers> inexact;     // each column's integers read inexactly
    bool abandoned = false;  // a guessed start, given up when its window grew too large
    bool changed = false;    // the file had fewer bytes than it had
    bool failed = false;     // a malformed record: the error below
    int errorLine = 0, errorColumn = 0;
    std::string what;
};

// A thread's buffers for parsing, kept from chunk to chunk: the bytes of
// the chunk, and a quoted field's text.
struct ParseBuffers {
    Window window;
    std::string scratch;
};

// Where a chunk lies: its records start in [begin, end). With exact, begin
// is a record start (or blank lines before one); else the chunk starts after
// the first line end at or past begin - 1.
struct ChunkBounds {
    std::uint64_t begin = 0, end = 0;
    bool exact = false;
};

// Where a chunk's numbers go: with columns, straight at the ends of the
// table's columns, which hold every row before the chunk's, in place of the
// outcome's own; else into the outcome's number columns, with room made
// for expectedRows, the rows the chunk is foretold to hold, so that they do
// not grow by copies.
struct ChunkTarget {
    std::vector<Column>* columns = nullptr;
    std::size_t expectedRows = 0;
};

// Parses the records of a chunk into outcome, each column as modes says
// (one a column of the plan). buffers: the calling thread's, kept from
// chunk to chunk.
void parse_chunk(const ReadPlan& plan, const std::vector<Mode>& modes, const ChunkBounds& bounds, ParseBuffers* buffers,
                 ChunkOutcome* outcome, const ChunkTarget& target = {});

}  // namespace tavro::platform::csv_read
