// Files as R, Python and spreadsheets write them: the decimal mark that each
// separator allows, the logical words and the notes that pair each with its
// number, and the infinities. Each file is read on one thread and on
// several in small chunks, which must agree. What R reads is R's own:
// read.csv, read.delim and read.csv2 (R 4) read "58,765" as a text in a
// comma or tab file and as 58.765 in a semicolon file, and read.csv2 reads
// "47.000" as a text; write.csv writes Inf and -Inf, Python's csv module and
// pandas write inf and -inf.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/missing.h"
#include "platform/table.h"
#include "support/table_reads.h"
#include "support/temp_folder.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using platform::Table;
using platform::TableError;
using testing_support::expect_same_read;
using testing_support::number_at;

// What a column must read as: numbers (text empty), or a text column made
// so by its value text on line.
struct ColumnRead {
    std::vector<double> numbers;
    std::string text;
    std::int64_t line = 0;
};

ColumnRead numbers(std::vector<double> values) { return {std::move(values), {}, 0}; }
ColumnRead text(std::string value, std::int64_t line) { return {{}, std::move(value), line}; }

// Writes text to file and reads it on one thread, with its notes, checking
// that reads on four threads in chunks of a few bytes give the same table
// and notes.
bool read_in_any_chunks(const fs::path& file, const std::string& text, Table* t, std::vector<std::string>* notes) {
    std::ofstream(file, std::ios::binary) << text;
    TableError e;
    const bool ok = platform::read_table(file, t, &e, {}, notes);
    EXPECT_TRUE(ok) << e.message();
    for (const std::size_t chunk : {1, 3, 7, 64}) {
        SCOPED_TRACE(chunk);
        Table many;
        TableError e2;
        std::vector<std::string> chunkedNotes;
        const bool ok2 = platform::read_table(file, &many, &e2, {4, chunk}, &chunkedNotes);
        expect_same_read(ok, *t, e, ok2, many, e2);
        EXPECT_EQ(chunkedNotes, *notes);
    }
    return ok;
}

void expect_columns(const Table& t, const std::vector<ColumnRead>& want) {
    ASSERT_EQ(t.columns.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const platform::Column& c = t.columns[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.character, !want[i].text.empty());
        if (!want[i].text.empty()) {
            EXPECT_EQ(c.textValue, want[i].text);
            EXPECT_EQ(c.textLine, want[i].line);
            continue;
        }
        for (std::size_t r = 0; r < want[i].numbers.size(); ++r) {
            const double v = number_at(t, i, static_cast<std::int64_t>(r)), w = want[i].numbers[r];
            EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(w)) << "row " << r << ": " << v << " for " << w;
        }
    }
}

// A semicolon file of rows rows whose x has decimal points and whose y has
// one decimal comma, late in the file: whether the file is written with
// decimal commas does not depend on where the chunks fall.
std::string late_comma_file(int rows) {
    std::string csv = "x;y\n";
    for (int r = 0; r < rows; ++r) csv += std::to_string(r) + ".25;" + (r == rows - 3 ? "7,5" : std::to_string(r)) + "\n";
    return csv;
}

TEST(CsvConventions, DecimalMarksFollowTheSeparator) {
    const testing_support::TempFolder dir("tavro_csv_marks");
    struct Case {
        const char* what;
        std::string text;
        std::vector<ColumnRead> columns;
    };
    const Case cases[] = {
        // A decimal comma is read in a file separated by semicolons only.
        {"comma file", "a,b\n\"58,765\",1\n1.5,2\n", {text("58,765", 2), numbers({1, 2})}},
        {"tab file", "a\tb\n58,765\t1\n1.5\t2\n", {text("58,765", 2), numbers({1, 2})}},
        {"semicolon file, decimal commas",
         "a;b\n58,765;1\n-0,5;2\n2,5e-3;3\n",
         {numbers({58.765, -0.5, 2.5e-3}), numbers({1, 2, 3})}},
        // pandas' to_csv(sep=';'): no decimal comma anywhere, points are
        // decimal points.
        {"semicolon file, decimal points", "a;b\n58.765;1\n1.5;2\n", {numbers({58.765, 1.5}), numbers({1, 2})}},
        // A spreadsheet's thousands marks beside decimal commas in another
        // column: 47.000 is no decimal, so income is text (read.csv2).
        {"semicolon file, thousands marks",
         "age;income\n42,3;47.000\n64,3;368\n68,9;48.500\n",
         {numbers({42.3, 64.3, 68.9}), text("47.000", 2)}},
        {"semicolon file, a late decimal comma", late_comma_file(300), {text("0.25", 2), numbers({0, 1, 2})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "marks.csv";
        Table t;
        std::vector<std::string> notes;
        ASSERT_TRUE(read_in_any_chunks(file, c.text, &t, &notes));
        expect_columns(t, c.columns);
    }
    // Where the schema makes such a column numeric, the read stops at the
    // point, naming the file's decimal comma.
    const fs::path file = dir / "marks.csv";
    std::ofstream(file, std::ios::binary) << "age;income\n42,3;47.000\n64,3;368\n";
    std::ofstream(dir / "marks.schema.json") << R"({"variables":[{"name":"income","type":"numeric"}]})";
    Table t;
    TableError e;
    EXPECT_FALSE(testing_support::read_both_ways(file, &t, &e));
    EXPECT_EQ(e.message(), file.string() +
                               ", line 2, column 6: the value '47.000' of income has a decimal point in a file whose numbers "
                               "have a decimal comma (42,3 on line 2)");
}

TEST(CsvConventions, LogicalWordsAreReadAsTheirOwnNumbers) {
    const testing_support::TempFolder dir("tavro_csv_logical");
    const double na = missing_value();
    struct Case {
        const char* text;
        std::vector<double> numbers;
        std::vector<std::string> notes;  // FILE: the file's path
    };
    const Case cases[] = {
        {"v\nFALSE\nTrue\nFALSE\n",
         {0, 1, 0},
         {"The logical values FALSE and True of v in FILE are read as the numbers 0 and 1 (3 values)."}},
        {"v\nTRUE\nNA\nTRUE\n",
         {1, na, 1},
         {"The logical value TRUE of v in FILE is read as the number 1 (2 values).",
          "NA in the numeric variable v of FILE is read as a missing value (1 value)."}},
        {"v\nFalse\nTRUE\nTrue\nFALSE\n",
         {0, 1, 1, 0},
         {"The logical values TRUE, FALSE, True and False of v in FILE are read as the numbers 1, 0, 1 and 0 (4 values)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path file = dir / "logical.csv";
        Table t;
        std::vector<std::string> notes;
        ASSERT_TRUE(read_in_any_chunks(file, c.text, &t, &notes));
        expect_columns(t, {numbers(c.numbers)});
        std::vector<std::string> want;
        for (std::string n : c.notes) want.push_back(n.replace(n.find("FILE"), 4, file.string()));
        EXPECT_EQ(notes, want);
    }
}

TEST(CsvConventions, InfinitiesAsRAndPythonWriteThemAreMissingValues) {
    const testing_support::TempFolder dir("tavro_csv_infinities");
    const double na = missing_value();
    // R's write.csv (Inf, -Inf) and Python's (inf, -inf), bare or quoted, in
    // a file of numbers only (read a record at a time) and beside a text
    // (read a field at a time).
    for (const char* tail : {"", ",t"}) {
        SCOPED_TRACE(tail);
        std::string csv = std::string("x,y") + tail + "\n";
        int row = 0;
        for (const char* x : {"Inf", "-Inf", "inf", "-inf", "\"Inf\"", "2.5"})
            csv += std::string(x) + "," + std::to_string(++row) + (*tail != '\0' ? ",a" : "") + "\n";
        const fs::path file = dir / "inf.csv";
        Table t;
        std::vector<std::string> notes;
        ASSERT_TRUE(read_in_any_chunks(file, csv, &t, &notes));
        std::vector<ColumnRead> want = {numbers({na, na, na, na, na, 2.5}), numbers({1, 2, 3, 4, 5, 6})};
        if (*tail != '\0') want.push_back(text("a", 2));
        expect_columns(t, want);
        EXPECT_EQ(notes, std::vector<std::string>{"The numeric variable x of " + file.string() +
                                                  " holds infinite values (Inf, -Inf, inf and -inf, 5 values); they are read "
                                                  "as missing values."});
    }
    // Other spellings are no words of R's or Python's: the column is text.
    for (const char* word : {"+Inf", "INF", "Infinity", "-infinity"}) {
        SCOPED_TRACE(word);
        const fs::path file = dir / "inf.csv";
        Table t;
        std::vector<std::string> notes;
        ASSERT_TRUE(read_in_any_chunks(file, std::string("x,y\n1,1\n") + word + ",2\n", &t, &notes));
        expect_columns(t, {text(word, 3), numbers({1, 2})});
    }
}

}  // namespace
}  // namespace tavro
