// The conventions of CSV files as R, Python and spreadsheets write them, in
// one place: the words that stand for missing, infinite and logical values
// in a column of numbers, the NA that marks a missing text, the decimal
// comma of files separated by semicolons and what it makes of a number with
// a point, what a numeric column met of them, and the notes that tell the
// log what was read so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/table.h"

namespace tavro::platform::csv_read {

// ---------------------------------------------------------------- words

// What a word stands for: a missing value (NA as R writes it, NaN and nan
// as other tools write a float's NaN), an infinite value (read as a missing
// value: no fit can use one), or a logical value, read as 1 or 0.
enum class WordKind : std::uint8_t { Missing, Infinite, Logical };

struct ValueWord {
    std::string_view text;
    WordKind kind;
    double number;  // a logical value's: 1 or 0
};

// The word R writes for a missing value. In a numeric column it is a
// missing value; in a text column a bare NA is a missing value and a quoted
// one the text NA (R quotes a text NA), so a writer quotes the text NA.
inline constexpr std::string_view kNotAvailable = "NA";

// The words, each as it must be written (no blanks, this case): R's write.csv
// writes NA, NaN, Inf, -Inf, TRUE and FALSE; Python (pandas' to_csv, the csv
// module) writes nan, inf, -inf, True and False.
inline constexpr ValueWord kValueWords[] = {
    {kNotAvailable, WordKind::Missing, 0}, {"NaN", WordKind::Missing, 0},    {"nan", WordKind::Missing, 0},
    {"Inf", WordKind::Infinite, 0},        {"-Inf", WordKind::Infinite, 0},  {"inf", WordKind::Infinite, 0},
    {"-inf", WordKind::Infinite, 0},       {"TRUE", WordKind::Logical, 1},   {"FALSE", WordKind::Logical, 0},
    {"True", WordKind::Logical, 1},        {"False", WordKind::Logical, 0},
};
inline constexpr std::size_t kValueWordCount = std::size(kValueWords);

// The index in kValueWords of field f, or -1 when it is none of them.
inline int value_word(std::string_view f) {
    if (f.size() < 2 || f.size() > 5) return -1;
    for (std::size_t k = 0; k < kValueWordCount; ++k) {
        if (f == kValueWords[k].text) return static_cast<int>(k);
    }
    return -1;
}

// ---------------------------------------------------------------- separators

// The separator of the header row at the start of text: a comma when the
// row holds one outside quotes, else a tab (a spreadsheet's text export, R's
// write.table with sep="\t"), else a semicolon (R's write.csv2, the
// spreadsheets of most of Europe) when one stands outside quotes, else a
// comma (a file of one column).
char header_separator(std::string_view text);

// ---------------------------------------------------------------- decimal marks

// Whether a file whose fields are separated by separator may write numbers
// with a decimal comma: only a file separated by semicolons, as R's
// write.csv2 and the spreadsheets of most of Europe write them. In a file
// separated by commas or tabs "58,765" is a text, as read.csv and read.delim
// read it.
inline constexpr bool reads_decimal_commas(char separator) { return separator == ';'; }

// How a field reads as a number written with a decimal comma.
enum class CommaNumber : std::uint8_t { No, Read, TooLarge };

// Reads field f when it is a number whose decimal mark is a comma ("58,765",
// "-0,5", "1,5e-10"): one comma, no point, and with the comma as a point a
// number that parse_number reads (not a missing value); TooLarge when that
// number is too large for a double. value: the number read (Read).
CommaNumber read_comma_number(std::string_view f, double* value);

// ---------------------------------------------------------------- findings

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
// with a decimal comma, and, in a file that may hold decimal commas, its
// first number with a decimal point. A record read again (after its window
// grew, or where the fast reading stopped in it) takes its count back first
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

// ---------------------------------------------------------------- numbers of two kinds

// The decimal comma that makes the file one written with decimal commas:
// the first number with a decimal comma of the first column that holds one,
// among the columns for which numeric is true; nullptr when none holds one.
const FirstValue* file_decimal_comma(const std::vector<NumericFindings>& findings, const std::vector<bool>& numeric);

// The value that makes a column text although each of its values reads as a
// number on its own, as R reads such a column: its first logical word when
// values beside the logical ones are numbers (values: the column's, with
// what f found in them); else, in a file written with decimal commas
// (decimalCommas), its first number with a decimal point, which is then no
// decimal mark (47.000 is a spreadsheet's forty-seven thousand, and
// read.csv2 reads it as a text). nullptr when the column stays numeric.
const FirstValue* two_kinds_value(const NumericFindings& f, const Column::Numbers& values, bool decimalCommas);

// ---------------------------------------------------------------- notes

// The note on the numbers read with a decimal comma, naming the numeric
// columns of the table that hold them and the first of the first; empty when
// there are none.
std::string decimal_comma_note(const std::string& path, const Table& table, const std::vector<NumericFindings>& findings);

// Appends to notes those on a numeric column's words: the logical ones, each
// with the number it reads as, those read as missing values, and the
// infinite ones read as missing.
void numeric_word_notes(const std::string& path, const Column& c, const NumericFindings& f, std::vector<std::string>* notes);

// Appends to notes those on the NA of a text column of rows rows: the bare
// ones read as missing values (missing of them), and the quoted ones kept
// as the text NA.
void text_na_notes(const std::string& path, const Column& c, std::int64_t rows, std::int64_t missing, std::vector<std::string>* notes);

// "1 value", "2 values".
std::string values_text(std::int64_t n);

// Items as a list: "a", "a and b", "a, b and c".
std::string and_list(const std::vector<std::string>& items);

}  // namespace tavro::platform::csv_read
