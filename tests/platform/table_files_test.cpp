// CSV tables: reading, type inference, malformed files, R, pandas and
// spreadsheet conventions, chunked reads and writing.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/missing.h"
#include "host/services.h"
#include "platform/decimal_field.h"
#include "platform/large_buffer.h"
#include "platform/table.h"
#include "support/current_folder.h"
#include "support/module_fixture.h"
#include "support/table_reads.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using platform::Table;
using platform::TableError;
using testing_support::expect_same_read;
using testing_support::number_at;
using testing_support::read_both_ways;
using testing_support::text_at;

using testing_support::temp_dir;
using testing_support::write_file;

class Tables : public ::testing::Test {
protected:
    Tables() { testing_support::current_folder = &folder_.path(); }
    ~Tables() override { testing_support::current_folder = nullptr; }

private:
    testing_support::TempFolder folder_{"tavro_tables"};
};

TEST_F(Tables, InfersTypesAndReadsQuotedFields) {
    const fs::path p = write_file("mixed.csv",
                                  "\xEF\xBB\xBFid,name,score,flag\r\n"
                                  "1,\"Smith, J\",2.5,.\r\n"
                                  "2,\"say \"\"hi\"\"\",,.A\r\n"
                                  "3,,1e3,._\r\n");
    fs::remove(platform::schema_path(p));
    Table t;
    TableError e;
    ASSERT_TRUE(platform::read_table(p, &t, &e)) << e.message();
    EXPECT_EQ(t.name, "MIXED");
    ASSERT_EQ(t.rows, 3);
    ASSERT_EQ(t.columns.size(), 4u);
    EXPECT_FALSE(t.columns[0].character);
    EXPECT_TRUE(t.columns[1].character);
    EXPECT_EQ(t.columns[1].length, 8);  // the longest value
    EXPECT_EQ(text_at(t, 1, 0), "Smith, J");
    EXPECT_EQ(text_at(t, 1, 1), "say \"hi\"");
    EXPECT_EQ(text_at(t, 1, 2), "        ");
    ASSERT_FALSE(t.columns[2].character);  // read numbers only from numeric columns
    ASSERT_FALSE(t.columns[3].character);
    EXPECT_EQ(number_at(t, 2, 0), 2.5);
    EXPECT_TRUE(is_missing(number_at(t, 2, 1)));
    EXPECT_EQ(number_at(t, 2, 2), 1000.0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(number_at(t, 3, 0)), kMissingBits);
    EXPECT_EQ(missing_code(number_at(t, 3, 1)), 'A');
    EXPECT_EQ(missing_code(number_at(t, 3, 2)), '_');
    EXPECT_EQ(t.find("SCORE"), 2);
}

TEST_F(Tables, NumbersReadAsParseNumberReadsTheirFields) {
    // Plain decimals are read straight from the line; every other number
    // through its field. A CR before a separator or line end is not part of
    // the field.
    const char* texts[] = {"1.5", "-0", "-.5", ".5", "1.", "007", "1e3", "12345678901234567890", "9007199254740993",
                           "9007199254740992", "0.1234567890123456789012", " 3", "4 ", "+5", "", ".", ".A", "-1.25"};
    const char* ends[] = {",1\n", "\r,1\n", ",1\r\n", "\r,1\r\n"};
    std::string csv = "x,y\n";
    int k = 0;
    for (const char* t : texts) {
        for (const char* e : ends) csv += std::string(t) + e;
        ++k;
    }
    const fs::path p = write_file("numbers.csv", csv);
    fs::remove(platform::schema_path(p));
    Table t;
    TableError e;
    ASSERT_TRUE(platform::read_table(p, &t, &e)) << e.message();
    ASSERT_FALSE(t.columns[0].character);
    ASSERT_EQ(t.rows, 4 * k);
    for (int i = 0; i < k; ++i) {
        double want = 0;
        ASSERT_TRUE(platform::parse_number(texts[i], &want)) << texts[i];
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(number_at(t, 0, 4 * i + j)),
                      std::bit_cast<std::uint64_t>(want))
                << texts[i] << " " << j;
        }
    }
}

TEST_F(Tables, AColumnThatTurnsOutToBeTextKeepsEveryValue) {
    const fs::path p = write_file("late.csv", "a,b\n1,10\n2,20\n3,x\n4,40\n");
    fs::remove(platform::schema_path(p));
    Table t;
    TableError e;
    ASSERT_TRUE(platform::read_table(p, &t, &e)) << e.message();
    ASSERT_TRUE(t.columns[1].character);
    EXPECT_EQ(t.columns[1].length, 2);
    EXPECT_EQ(text_at(t, 1, 0), "10");
    EXPECT_EQ(text_at(t, 1, 2), "x ");
    EXPECT_EQ(text_at(t, 1, 3), "40");
    EXPECT_FALSE(t.columns[0].character);
    EXPECT_EQ(t.columns[1].textLine, 4);
    EXPECT_EQ(t.columns[0].textLine, 0);

    // The line is the file's, past blank lines and quoted line ends; a
    // schema's character column has none.
    const fs::path q = write_file("lines.csv", "a,b,c\n1,2,t\n\n\"p\nq\",3,u\n4,z,v\n");
    write_file("lines.schema.json", R"({"variables":[{"name":"c","type":"character","length":1}]})");
    ASSERT_TRUE(platform::read_table(q, &t, &e)) << e.message();
    EXPECT_EQ(t.columns[0].textLine, 4);
    EXPECT_EQ(t.columns[1].textLine, 6);
    EXPECT_TRUE(t.columns[2].character);
    EXPECT_EQ(t.columns[2].textLine, 0);
}

TEST_F(Tables, MalformedFilesNameTheFileLineAndColumn) {
    struct Case {
        const char* text;
        int line;
        const char* what;
    };
    const Case cases[] = {
        {"a,b\n1,2\n3\n", 3, "fields"},
        {"a,b\n1,2,3\n", 2, "more fields"},
        {"a,b\n1,\"open\n", 2, "not closed"},
        {"a,b\n1,\"x\"y\n", 2, "not closed"},
        {"a,A\n1,2\n", 1, "repeated"},
        {"", 1, "header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path p = write_file("bad.csv", c.text);
        Table t;
        TableError e;
        EXPECT_FALSE(read_both_ways(p, &t, &e));
        EXPECT_EQ(e.line, c.line) << e.message();
        EXPECT_NE(e.message().find(c.what), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("bad.csv"), std::string::npos);
    }
    Table t;
    TableError e;
    EXPECT_FALSE(platform::read_table(temp_dir() / "absent.csv", &t, &e));

    // A schema that says numeric refuses a text value.
    const fs::path p = write_file("typed.csv", "a\n1\nx\n");
    write_file("typed.schema.json", R"({"variables":[{"name":"a","type":"numeric"}]})");
    EXPECT_FALSE(read_both_ways(p, &t, &e));
    EXPECT_EQ(e.line, 3);
    EXPECT_NE(e.message().find("not a number"), std::string::npos);

    // A schema whose names do not match the file's columns one for one, or
    // whose values are out of range or of the wrong type.
    const fs::path two = write_file("two.csv", "num,txt\n1,abc\n");
    const std::pair<const char*, const char*> schemas[] = {
        {R"({"variables":[{"name":"num"},{"name":""}]})", "variable 2 has no name"},
        {R"({"variables":[{"name":"num"},{"name":"NUM"}]})", "the variable NUM is named twice"},
        {R"({"variables":[{"name":"num"},{"name":"other"}]})", "the schema names other, which the file does not have"},
        {R"({"variables":[{"name":"txt","type":"character","length":4294967304}]})", "the length of txt must be"},
        {R"({"variables":[{"name":"txt","type":"character","length":-3}]})", "the length of txt must be"},
        {R"({"variables":[{"name":"txt","type":"character","length":2.5}]})", "the length of txt must be"},
        {R"({"variables":[{"name":"num","length":4}]})", "the length of num must be 8"},
        {R"({"variables":[{"name":"num","format":"$20."}]})", "the format $20. does not suit the numeric variable num"},
        {R"({"variables":[{"name":"txt","type":"character","format":"8.2"}]})", "does not suit the character variable"},
        {R"({"variables":[{"name":7}]})", "variable 1 has no name"},
        {R"({"variables":{}})", "it has no array of variables"},
        {R"([1, 2])", "it must be a JSON object"},
        {R"({"variables":[{"name":"num","length":2147483e308}]})", "the schema holds a number too large for a double"},
        {"{\"variables\": [\n  {\"name\": \"num\",}\n]}", "two.schema.json, line 2, column 18: the schema is not valid JSON"},
    };
    for (const auto& [schema, what] : schemas) {
        write_file("two.schema.json", schema);
        EXPECT_FALSE(read_both_ways(two, &t, &e)) << schema;
        EXPECT_NE(e.message().find(what), std::string::npos) << e.message();
        EXPECT_EQ(e.message().find("json.exception"), std::string::npos) << e.message();
    }
}

// Files as R and spreadsheets write them: an empty first name (row names),
// names that are not valid names, NA for a missing value, fields separated
// by semicolons or tabs. Each read says in its notes what it assumed, the
// same on one thread as in chunks.
TEST_F(Tables, FilesAsRAndSpreadsheetsWriteThem) {
    // Where the fast reading of whole records stops short of the file's end,
    // part way through a record (here the third, after its second field),
    // the record is read again: its values count once.
    std::string tail = "a,id,b\n";
    for (int r = 0; r < 5; ++r) tail += "NA,9007199254740993,1\n";
    struct Case {
        const char* text;
        std::vector<std::string> names;
        std::string types;  // N numeric, C character, a column each
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"\"\",\"ph.ecog\",\"wt loss\",\"ph_ecog\"\n\"1\",1,NA,2\n\"2\",NA,NA,3\n",
         {"VAR1", "ph_ecog1", "wt_loss", "ph_ecog"},
         "NNNN",
         {"Columns of FILE that have no name are read as: column 1 as VAR1.",
          "Column names of FILE that are not valid variable names are read under VALIDVARNAME=V7 as: 'ph.ecog' as ph_ecog1, "
          "'wt loss' as wt_loss.",
          "NA in the numeric variable ph_ecog1 of FILE is read as a missing value (1 value).",
          "NA in the numeric variable wt_loss of FILE is read as a missing value (2 values)."}},
        // A bare NA is a missing value in a text column too (a factor's, as
        // write.csv writes it), also where a text after it makes the
        // column text; a quoted one is the text NA.
        {"id,grp,x\n1,NA,NA\n2,b,3\n3,NA,x\n4,\"NA\",\"NA\"\n",
         {"id", "grp", "x"},
         "NCC",
         {"NA in the character variable grp of FILE is read as a missing value (2 values).",
          "The character variable grp of FILE holds the text NA in quotes (1 value); it is read as a value, not as a missing "
          "value.",
          "NA in the character variable x of FILE is read as a missing value (1 value).",
          "The character variable x of FILE holds the text NA in quotes (1 value); it is read as a value, not as a missing "
          "value."}},
        // NaN as most tools write a float's NaN, nan as Python's csv module
        // does; the infinities as R and Python write them are missing too.
        {"a,b,c\nNaN,Inf,1\nnan,-inf,NA\nNA,inf,\"NaN\"\n1,-Inf,2\n",
         {"a", "b", "c"},
         "NNN",
         {"NA, NaN and nan in the numeric variable a of FILE are read as missing values (3 values).",
          "The numeric variable b of FILE holds infinite values (Inf, -Inf, inf and -inf, 4 values); they are read as "
          "missing values.",
          "NA and NaN in the numeric variable c of FILE are read as missing values (2 values)."}},
        // R's logical values and Python's are 1 and 0, with missing values;
        // beside a number or a text they stay texts.
        {"r,py,num,txt\nTRUE,True,1,TRUE\nFALSE,False,TRUE,x\nNA,,0,FALSE\n",
         {"r", "py", "num", "txt"},
         "NNCC",
         {"The logical values TRUE and FALSE of r in FILE are read as the numbers 1 and 0 (2 values).",
          "NA in the numeric variable r of FILE is read as a missing value (1 value).",
          "The logical values True and False of py in FILE are read as the numbers 1 and 0 (2 values)."}},
        // Decimal commas in a file separated by semicolons, as write.csv2
        // writes it; beside a decimal point the column is text, and in a
        // file separated by commas "1,5" is text.
        {"\"a\";\"b\";\"c\";\"d\"\n58,765;-0,25;1,5;1\n1;1e-3;1.234;,\n2,5e-3;NA;1;\n",
         {"a", "b", "c", "d"},
         "NNCC",
         {"The header of FILE holds no comma; its fields are read as separated by semicolons.",
          "Numbers with a decimal comma are read in a and b of FILE, as R's read.csv2 reads them (58,765 on line 2 reads "
          "as 58.765).",
          "NA in the numeric variable b of FILE is read as a missing value (1 value)."}},
        {"a,b\n\"1,5\",1\n", {"a", "b"}, "CN", {}},
        {"time;status;age\n5;1;NA\n3;0;60\n",
         {"time", "status", "age"},
         "NNN",
         {"The header of FILE holds no comma; its fields are read as separated by semicolons.",
          "NA in the numeric variable age of FILE is read as a missing value (1 value)."}},
        {"time\tstatus\t\"a;b\"\n5\t1\t2\n",
         {"time", "status", "a_b"},
         "NNN",
         {"The header of FILE holds no comma; its fields are read as separated by tabs.",
          "Column names of FILE that are not valid variable names are read under VALIDVARNAME=V7 as: 'a;b' as a_b."}},
        // A semicolon within quotes, or a single column, is no separator.
        {"\"a;b\"\n1\n", {"a_b"}, "N", {"Column names of FILE that are not valid variable names are read under "
                                           "VALIDVARNAME=V7 as: 'a;b' as a_b."}},
        // Integers beyond 2^53 that no double holds, ids as databases write
        // them, are read as the nearest double with a note; 2^53 itself, a
        // decimal of many digits and an exponent are not such integers.
        {"id,x\n9007199254740992,1\n9007199254740993,2\n-9007199254740995,3\n\"12345678901234567890\",4\n"
         "0.1000000000000000055511151231257827,5\n1e20,6\n0009007199254740992,7\n",
         {"id", "x"},
         "NN",
         {"The numeric variable id of FILE holds integers beyond 2^53 that a number cannot hold exactly (3 values; the "
          "first, 9007199254740993 on line 3, reads as 9007199254740992): values that differ may read as equal. To read "
          "them as texts, give id the type character in the schema SCHEMA."}},
        {tail.c_str(),
         {"a", "id", "b"},
         "NNN",
         {"NA in the numeric variable a of FILE is read as a missing value (5 values).",
          "The numeric variable id of FILE holds integers beyond 2^53 that a number cannot hold exactly (5 values; the "
          "first, 9007199254740993 on line 2, reads as 9007199254740992): values that differ may read as equal. To read "
          "them as texts, give id the type character in the schema SCHEMA."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path p = write_file("r.csv", c.text);
        Table one, many;
        TableError e;
        std::vector<std::string> notes, chunkedNotes;
        ASSERT_TRUE(platform::read_table(p, &one, &e, {}, &notes)) << e.message();
        ASSERT_TRUE(platform::read_table(p, &many, &e, {4, 3}, &chunkedNotes)) << e.message();
        expect_same_read(true, one, e, true, many, e);
        EXPECT_EQ(notes, chunkedNotes);
        ASSERT_EQ(one.columns.size(), c.names.size());
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(one.columns[i].name, c.names[i]);
            EXPECT_EQ(one.columns[i].character, c.types[i] == 'C') << c.names[i];
        }
        std::vector<std::string> expected;
        for (std::string n : c.notes) {
            n.replace(n.find("FILE"), 4, p.string());
            if (const auto at = n.find("SCHEMA"); at != std::string::npos) n.replace(at, 6, platform::schema_path(p).string());
            expected.push_back(n);
        }
        EXPECT_EQ(notes, expected);
    }
    // The missing values NA stands for, and the texts of a column that
    // turned to text: a bare NA blank, a quoted one the text NA.
    write_file("r.csv", "id,grp,x\n1,NA,NA\n2,b,3\n3,NA,x\n4,\"NA\",\"NA\"\n");
    Table t;
    TableError e;
    ASSERT_TRUE(read_both_ways(temp_dir() / "r.csv", &t, &e)) << e.message();
    EXPECT_EQ(text_at(t, 2, 0), "  ");
    EXPECT_EQ(text_at(t, 2, 1), "3 ");
    EXPECT_EQ(text_at(t, 2, 3), "NA");
    EXPECT_EQ(text_at(t, 1, 0), "  ");
    EXPECT_EQ(text_at(t, 1, 3), "NA");
    EXPECT_EQ(t.columns[2].textValue, "x");
    EXPECT_EQ(t.columns[2].textLine, 4);
    // Logical values, decimal commas, and the value that made a column
    // of numbers of two kinds text.
    write_file("r.csv", "r,num\nTRUE,1\nFALSE,TRUE\nNA,0\n");
    ASSERT_TRUE(read_both_ways(temp_dir() / "r.csv", &t, &e)) << e.message();
    EXPECT_EQ(number_at(t, 0, 0), 1.0);
    EXPECT_EQ(number_at(t, 0, 1), 0.0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(number_at(t, 0, 2)), kMissingBits);
    EXPECT_EQ(text_at(t, 1, 1), "TRUE");
    EXPECT_EQ(t.columns[1].textValue, "TRUE");
    EXPECT_EQ(t.columns[1].textLine, 3);
    write_file("r.csv", "a;c\n58,765;1,5\n-0,25;1.234\n2,5e-3;1\n");
    ASSERT_TRUE(read_both_ways(temp_dir() / "r.csv", &t, &e)) << e.message();
    EXPECT_EQ(number_at(t, 0, 0), 58.765);
    EXPECT_EQ(number_at(t, 0, 1), -0.25);
    EXPECT_EQ(number_at(t, 0, 2), 2.5e-3);
    EXPECT_EQ(text_at(t, 1, 0), "1,5  ");
    EXPECT_EQ(t.columns[1].textValue, "1.234");
    EXPECT_EQ(t.columns[1].textLine, 3);
    // Where the schema makes it numeric, a decimal point beside decimal
    // commas is an error at the point's value, and a logical value is no
    // number.
    write_file("r.schema.json", R"({"variables":[{"name":"c","type":"numeric"}]})");
    EXPECT_FALSE(read_both_ways(temp_dir() / "r.csv", &t, &e));
    EXPECT_EQ(e.message(), (temp_dir() / "r.csv").string() +
                               ", line 3, column 7: the value '1.234' of c has a decimal point in a file whose numbers have "
                               "a decimal comma (1,5 on line 2)");
    write_file("r.csv", "a;c\n1;TRUE\n");
    EXPECT_FALSE(read_both_ways(temp_dir() / "r.csv", &t, &e));
    EXPECT_NE(e.message().find("line 2, column 3: the value 'TRUE' of c is not a number"), std::string::npos) << e.message();
    fs::remove(temp_dir() / "r.schema.json");
    write_file("r.csv", "a,b\nNA,1\nNA,NA\n");
    ASSERT_TRUE(read_both_ways(temp_dir() / "r.csv", &t, &e)) << e.message();
    EXPECT_FALSE(t.columns[0].character);
    EXPECT_TRUE(is_missing(number_at(t, 0, 0)) && is_missing(number_at(t, 0, 1)));
    EXPECT_EQ(number_at(t, 1, 0), 1.0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(number_at(t, 1, 1)), kMissingBits);

    // A column that the schema names keeps its name; under ANY a name is
    // kept as written and the note says that statements cannot name it.
    write_file("r.csv", "\"ph.ecog\",\"wt loss\"\n1,2\n");
    write_file("r.schema.json", R"({"variables":[{"name":"PH.ECOG"}]})");
    std::vector<std::string> notes;
    ASSERT_TRUE(platform::read_table(temp_dir() / "r.csv", &t, &e, {}, &notes)) << e.message();
    EXPECT_EQ(t.columns[0].name, "ph.ecog");
    EXPECT_EQ(t.columns[1].name, "wt_loss");
    fs::remove(temp_dir() / "r.schema.json");
    ASSERT_TRUE(platform::read_table(temp_dir() / "r.csv", &t, &e, {1, 0, platform::NameRule::Any}, &notes)) << e.message();
    EXPECT_EQ(t.columns[1].name, "wt loss");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("kept under VALIDVARNAME=ANY, and statements cannot name them: 'ph.ecog', 'wt loss'."),
              std::string::npos)
        << notes[0];
}

TEST_F(Tables, NumbersPastTheRangeOfADoubleAndLoneCarriageReturns) {
    Table t;
    TableError e;
    const fs::path big = write_file("big.csv", "a,b\n1,2\n3,1e309\n");
    EXPECT_FALSE(read_both_ways(big, &t, &e));
    EXPECT_EQ(e.line, 3);
    EXPECT_EQ(e.column, 3);
    EXPECT_NE(e.message().find("the value 1e309 of b is too large for a number"), std::string::npos) << e.message();
    write_file("big.csv", "a\n-1e999\n");
    EXPECT_FALSE(read_both_ways(big, &t, &e));

    // Too small: the denormal or zero that strtod gives, and the column stays
    // numeric.
    const fs::path small = write_file("small.csv", "a\n1e-999\n4.9e-324\n1e-310\n");
    ASSERT_TRUE(read_both_ways(small, &t, &e)) << e.message();
    ASSERT_FALSE(t.columns[0].character);
    EXPECT_EQ(number_at(t, 0, 0), 0.0);
    EXPECT_EQ(number_at(t, 0, 1), std::strtod("4.9e-324", nullptr));
    EXPECT_EQ(number_at(t, 0, 2), std::strtod("1e-310", nullptr));

    const fs::path cr = write_file("cr.csv", "time,status\r5,1\r3,0\r");
    EXPECT_FALSE(read_both_ways(cr, &t, &e));
    EXPECT_NE(e.message().find("line 1, column 12: a line ends in a carriage return alone"), std::string::npos)
        << e.message();
}

TEST_F(Tables, AHeaderOfManyColumnsIsCheckedInLinearTime) {
    std::string header, row;
    const int n = 300000;
    for (int i = 0; i < n; ++i) {
        header += (i > 0 ? ",c" : "c") + std::to_string(i);
        row += i > 0 ? ",1" : "1";
    }
    const fs::path wide = write_file("wide.csv", header + "\n" + row + "\n");
    Table t;
    TableError e;
    ASSERT_TRUE(platform::read_table(wide, &t, &e)) << e.message();
    EXPECT_EQ(t.columns.size(), static_cast<std::size_t>(n));
    write_file("wide.csv", header + ",C17\n" + row + ",1\n");
    EXPECT_FALSE(platform::read_table(wide, &t, &e));
    EXPECT_NE(e.message().find("the column name C17 is repeated"), std::string::npos) << e.message();
}

TEST_F(Tables, ChunkedParallelReadsEqualTheSingleThreadedRead) {
    // Rows built from fields that straddle any cut between chunks: quoted
    // line ends and commas, CRLF, blank lines, a column that turns to text
    // late, and faults placed deep in the file.
    const char* fields[] = {"1.5", "", ".", ".B", "\"a,\nb\"", "\"say \"\"x\"\"\"", "-3e2", "\"\r\n\"", "7", "  pad  "};
    auto build = [&](int rows, int flipAt, const std::string& fault, int faultAt) {
        std::string text = "\xEF\xBB\xBFid,num,txt,late\r\n";
        for (int r = 0; r < rows; ++r) {
            if (r % 37 == 5) text += "\n\r\n";
            if (r == faultAt) {
                text += fault;
                continue;
            }
            text += std::to_string(r) + "," + (r % 3 == 0 ? "2.25" : ".") + "," + fields[r % 10] + "," + (r == flipAt ? "x" : "4") +
                    (r % 2 == 0 ? "\r\n" : "\n");
        }
        return text;
    };
    struct Case {
        int flipAt;
        const char* fault;
        int faultAt;
        const char* schema;
    };
    const Case cases[] = {
        {250, "", -1, nullptr},
        {-1, "", -1, nullptr},
        {3, "", -1, nullptr},
        {-1, "9,1,\"open\n,4\n", 200, nullptr},
        {-1, "9,1,\"x\"y,4\n", 260, nullptr},
        {-1, "9,1,2\n", 150, nullptr},
        {-1, "9,1,2,3,4\n", 290, nullptr},
        {-1, "9,one,2,3\n", 220, R"({"variables":[{"name":"num","type":"numeric"}]})"},
        {120, "", -1, R"({"variables":[{"name":"txt","type":"character","length":3}]})"},
        // A number too large for a double is an error in a numeric column
        // only: after the column has turned to text it is a text.
        {-1, "9,1,2,1e309\n", 280, nullptr},
        {250, "9,1,2,1e309\n", 280, nullptr},
        {-1, "9,-1e999,2,3\n", 240, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " at " + std::to_string(c.faultAt) + " flip " + std::to_string(c.flipAt));
        const fs::path p = write_file("chunks.csv", build(300, c.flipAt, c.fault, c.faultAt));
        fs::remove(platform::schema_path(p));
        if (c.schema != nullptr) write_file("chunks.schema.json", c.schema);
        Table one;
        TableError e1;
        const bool ok1 = platform::read_table(p, &one, &e1);
        for (const std::size_t chunk : {1, 2, 3, 5, 8, 13, 64, 700}) {
            SCOPED_TRACE(chunk);
            Table many;
            TableError e2;
            const bool ok2 = platform::read_table(p, &many, &e2, {4, chunk});
            expect_same_read(ok1, one, e1, ok2, many, e2);
        }
    }
}

// Values as R and Python write them read alike in any chunks: a column's
// kind (numbers, logical values, decimal commas, text) and the value that
// made it text are settled over the whole file, and the notes count each
// value once.
TEST_F(Tables, RAndPythonValuesReadAlikeInAnyChunks) {
    for (const char separator : {',', ';'}) {
        SCOPED_TRACE(separator);
        const std::string sep(1, separator);
        std::string text = "flag" + sep + "late" + sep + "fac" + sep + "x\n";
        for (int r = 0; r < 200; ++r) {
            const char* flag = r % 3 == 0 ? "TRUE" : r % 3 == 1 ? "FALSE" : "NA";
            const char* late = r == 150 ? "1" : r % 2 != 0 ? "True" : "False";
            const char* fac = r % 5 == 0 ? "NA" : r % 7 == 0 ? "\"NA\"" : "\"II\"";
            std::string x = std::to_string(r) + (separator == ';' ? ",5" : ".5");
            if (separator == ';' && r == 170) x = "2.5";
            if (separator == ',' && r % 4 == 0) x = r % 8 == 0 ? "nan" : "-Inf";
            text += flag + sep + late + sep + fac + sep + x + (r % 2 == 0 ? "\r\n" : "\n");
        }
        const fs::path p = write_file("values.csv", text);
        Table one;
        TableError e1;
        std::vector<std::string> notes;
        ASSERT_TRUE(platform::read_table(p, &one, &e1, {}, &notes)) << e1.message();
        EXPECT_EQ(std::string(one.columns[0].character ? "C" : "N") + (one.columns[1].character ? "C" : "N") +
                      (one.columns[2].character ? "C" : "N") + (one.columns[3].character ? "C" : "N"),
                  separator == ',' ? "NCCN" : "NCCC");
        EXPECT_EQ(one.columns[1].textValue, "False");
        EXPECT_EQ(one.columns[1].textLine, 2);
        if (separator == ';') {
            EXPECT_EQ(one.columns[3].textValue, "2.5");
            EXPECT_EQ(one.columns[3].textLine, 172);
        }
        for (const std::size_t chunk : {1, 2, 3, 5, 8, 13, 64, 700}) {
            SCOPED_TRACE(chunk);
            Table many;
            TableError e2;
            std::vector<std::string> chunkedNotes;
            const bool ok = platform::read_table(p, &many, &e2, {4, chunk}, &chunkedNotes);
            expect_same_read(true, one, e1, ok, many, e2);
            EXPECT_EQ(chunkedNotes, notes);
        }
    }
}

TEST_F(Tables, RecordsInALongFileReadAsTheyDoAlone) {
    // Records deep inside a file of plain numbers (where fields are found
    // many bytes at a time) read as they do alone in a small file: the same
    // values to the bit, the same texts, and the same errors, lines counted
    // on. The digit runs test where the fast reading of a field hands it on.
    const char* snippets[] = {
        "1.5,-2.25\n", "-0,+5\n", "1.,-.5\n", ".,\n", ".A, 3\n", "1e3,4 \n", "1.5\r,2\r\n", "\"7\",8\n",
        "1,2\n\n\r\n3,4\n", "99999999.99999999,9007199254740993\n", "12345678.12345678,-9007199254740992\n",
        "0.1234567890123456789,123456789.5\n", "1.7976931348623157e308,4.9e-324\n", "-12345678,1.2.3\n",
        "x,1\n", "1\n", "1,2,3\n", "1,1e999\n", "1,\"open\n",
    };
    std::string padding;
    constexpr int kPadding = 60;
    for (int r = 0; r < kPadding; ++r) padding += std::to_string(r) + ".25,-" + std::to_string(r * 7) + ".125\n";
    for (const char* snippet : snippets) {
        SCOPED_TRACE(snippet);
        Table alone, inside;
        TableError e1, e2;
        const bool ok1 = platform::read_table(write_file("alone.csv", std::string("a,b\n") + snippet), &alone, &e1);
        const fs::path p = write_file("inside.csv", "a,b\n" + padding + snippet + padding);
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{7}, std::size_t{300}}) {
            const bool ok2 = platform::read_table(p, &inside, &e2, {chunk == 0 ? 1 : 4, chunk});
            ASSERT_EQ(ok1, ok2) << e1.message() << " | " << e2.message() << " chunk " << chunk;
            if (!ok1) {
                EXPECT_EQ(e2.line, e1.line + kPadding);
                EXPECT_EQ(e2.column, e1.column);
                EXPECT_EQ(e2.what, e1.what);
                continue;
            }
            ASSERT_EQ(inside.rows, alone.rows + 2 * kPadding);
            for (std::size_t i = 0; i < 2; ++i) {
                const platform::Column& x = alone.columns[i];
                const platform::Column& y = inside.columns[i];
                ASSERT_EQ(x.character, y.character);
                EXPECT_EQ(y.textLine, x.textLine == 0 ? 0 : x.textLine + kPadding);
                for (std::int64_t r = 0; r < alone.rows; ++r) {
                    const std::int64_t at = r + kPadding;
                    if (x.character) {
                        EXPECT_EQ(platform::strip_blanks(y.textAt(at)), platform::strip_blanks(x.textAt(r)));
                    } else {
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(y.numbers[static_cast<std::size_t>(at)]),
                                  std::bit_cast<std::uint64_t>(x.numbers[static_cast<std::size_t>(r)]));
                    }
                }
            }
        }
    }
}

// The pages of a column read are present as far as its values reach, and
// no further than the 2 MiB page that holds its last value (where a huge
// page maps the rest of that page anyway): the room reserved past the rows
// foretold, and spread past them, stays untouched, on one thread and on
// several, whatever the chunks.
TEST_F(Tables, AReadColumnHoldsOnlyThePagesOfItsValues) {
    // Columns must come as fresh mappings, or pages an earlier table left
    // present would count against this one: the allocator otherwise raises
    // its mapping threshold after each large free and serves later columns
    // from memory it keeps.
    ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 1 << 20), 1);
    constexpr std::int64_t kRows = 700000;  // 5.6 MB a column: whole 2 MiB pages inside it
    std::string text = "a,b\n";
    for (std::int64_t r = 0; r < kRows; ++r) text += std::to_string(r % 1000) + "," + std::to_string(r % 7) + ".5\n";
    const fs::path p = write_file("pages.csv", text);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::uintptr_t kUnit = std::uintptr_t{2} << 20;
    for (const platform::TableReadSettings settings : {platform::TableReadSettings{1, 0}, platform::TableReadSettings{4, 0},
                                                       platform::TableReadSettings{4, 100000}}) {
        SCOPED_TRACE(std::to_string(settings.threads) + " threads, chunks of " + std::to_string(settings.chunkBytes));
        Table t;
        TableError e;
        ASSERT_TRUE(platform::read_table(p, &t, &e, settings)) << e.message();
        ASSERT_EQ(t.rows, kRows);
        for (const platform::Column& c : t.columns) {
            const auto begin = reinterpret_cast<std::uintptr_t>(c.numbers.data());
            const std::uintptr_t last = begin + c.numbers.size() * sizeof(double);
            const std::uintptr_t room = (begin + c.numbers.capacity() * sizeof(double)) & ~(page - 1);
            const std::uintptr_t from = std::max((last + page - 1) & ~(page - 1), ((last - 1) & ~(kUnit - 1)) + kUnit);
            if (room <= from) continue;  // the room ends inside the last value's 2 MiB page
            std::vector<unsigned char> in((room - from) / page);
            ASSERT_EQ(::mincore(reinterpret_cast<void*>(from), room - from, in.data()), 0);
            EXPECT_EQ(std::count_if(in.begin(), in.end(), [](unsigned char b) { return (b & 1) != 0; }), 0) << c.name;
        }
    }
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Tables, RoundTripIsExact) {
    Table t;
    t.name = "OUT";
    t.label = "Estimates";
    t.type = "EST";
    platform::Column x;
    x.name = "x";
    x.label = "A value, with \"quotes\"";
    ASSERT_TRUE(platform::parse_format("8.3", &x.format));
    x.formatGiven = true;
    x.numbers = {0.1, -1.0 / 3.0, 1e-300, missing_value(), missing_value('Z'), missing_value('_'), 12345678901234567.0, 1.0};
    platform::Column s;
    s.name = "Name";
    s.character = true;
    s.length = 6;
    s.text.assign(6 * 8, ' ');
    // The text NA is written quoted: bare, it would read as a missing value.
    const char* words[] = {"a,b", "\"q\"", "", "  lead", "x", "line", "zz", "NA"};
    for (int i = 0; i < 8; ++i) std::memcpy(s.text.data() + 6 * i, words[i], std::strlen(words[i]));
    ASSERT_TRUE(platform::parse_format("$6.", &s.format));
    s.formatGiven = true;
    t.columns = {x, s};
    t.rows = 8;

    const fs::path p = temp_dir() / "roundtrip.csv";
    TableError e;
    ASSERT_TRUE(platform::write_table(p, t, &e)) << e.message();
    EXPECT_FALSE(fs::exists(p.string() + ".tmp" + std::to_string(::getpid())));
    EXPECT_NE(file_bytes(p).find("\n1,\"NA\"\n"), std::string::npos) << file_bytes(p);
    Table back;
    ASSERT_TRUE(read_both_ways(p, &back, &e)) << e.message();
    EXPECT_EQ(back.label, t.label);
    EXPECT_EQ(back.type, "EST");
    ASSERT_EQ(back.rows, 8);
    ASSERT_EQ(back.columns.size(), 2u);
    EXPECT_EQ(back.columns[0].label, x.label);
    EXPECT_EQ(back.columns[0].format.name(), "8.3");
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(number_at(back, 0, i)),
                  std::bit_cast<std::uint64_t>(x.numbers[static_cast<std::size_t>(i)]))
            << i;
    }
    EXPECT_TRUE(back.columns[1].character);
    EXPECT_EQ(back.columns[1].length, 6);
    EXPECT_EQ(back.columns[1].format.name(), "$6.");
    EXPECT_EQ(std::string(back.columns[1].text.data(), back.columns[1].text.size()),
              std::string(s.text.data(), s.text.size()));
}

TEST_F(Tables, AOneColumnMissingOrBlankValueKeepsItsRow) {
    Table t;
    t.name = "ONE";
    platform::Column c;
    c.name = "xbeta";
    c.numbers = {1.5, missing_value(), 2.5, missing_value()};
    t.columns = {c};
    t.rows = 4;
    const fs::path p = temp_dir() / "one.csv";
    TableError e;
    ASSERT_TRUE(platform::write_table(p, t, &e)) << e.message();
    Table back;
    ASSERT_TRUE(platform::read_table(p, &back, &e)) << e.message();
    ASSERT_EQ(back.rows, 4);
    EXPECT_TRUE(is_missing(number_at(back, 0, 3)));
    EXPECT_EQ(number_at(back, 0, 2), 2.5);

    platform::Column s;
    s.name = "label";
    s.character = true;
    s.length = 3;
    s.text.assign(3 * 3, ' ');
    s.text[3] = 'b';
    t.columns = {s};
    t.rows = 3;
    ASSERT_TRUE(platform::write_table(p, t, &e)) << e.message();
    ASSERT_TRUE(platform::read_table(p, &back, &e)) << e.message();
    ASSERT_EQ(back.rows, 3);
    EXPECT_EQ(text_at(back, 0, 1), "b  ");
    EXPECT_EQ(text_at(back, 0, 2), "   ");

    // A first name that begins with a byte-order mark is not taken for the
    // file's own.
    t.columns[0].name = "\xEF\xBB\xBF" "d";
    ASSERT_TRUE(platform::write_table(p, t, &e)) << e.message();
    ASSERT_TRUE(platform::read_table(p, &back, &e)) << e.message();
    EXPECT_EQ(back.columns[0].name, t.columns[0].name);

    // Nor is a semicolon or a tab in a name or a text taken for a
    // separator.
    for (const char* text : {"a;b", "a\tb"}) {
        t.columns[0].name = text;
        const std::string three = std::string(text) + text + text;
        t.columns[0].text.assign(three.begin(), three.end());
        ASSERT_TRUE(platform::write_table(p, t, &e)) << e.message();
        ASSERT_TRUE(platform::read_table(p, &back, &e)) << e.message();
        ASSERT_EQ(back.columns.size(), 1u);
        EXPECT_EQ(back.columns[0].name, text);
        EXPECT_EQ(text_at(back, 0, 2), text);
    }
}

TEST_F(Tables, WrittenCellsAreExactAndDoNotDependOnThreadsOrSlices) {
    // Every kind of cell: shortest round-trip numbers (negative zero, the
    // least normal, an integer past 2^53), the ordinary and special missing
    // values, texts that are quoted and one that is not.
    Table t;
    t.name = "CELLS";
    platform::Column x;
    x.name = "x";
    x.numbers = {0.1, -1.0 / 3.0, 1e-300, missing_value(), missing_value('Z'), missing_value('_'), 12345678901234567.0,
                 -0.0, -2.2250738585072014e-308};
    platform::Column s;
    s.name = "Name";
    s.character = true;
    s.length = 6;
    const char* words[] = {"a,b", "\"q\"", "", "  lead", "x", "line", "zz", "a;b", "\xEF\xBB\xBFx"};
    for (const char* w : words) {
        std::string cell(w);
        cell.resize(6, ' ');
        s.text.insert(s.text.end(), cell.begin(), cell.end());
    }
    t.columns = {x, s};
    t.rows = 9;
    const fs::path p = temp_dir() / "cells.csv";
    TableError e;
    ASSERT_TRUE(platform::write_table(p, t, &e)) << e.message();
    EXPECT_EQ(file_bytes(p),
              "x,Name\n0.1,\"a,b\"\n-0.3333333333333333,\"\"\"q\"\"\"\n1e-300,\n,\"  lead\"\n.Z,x\n._,line\n"
              "12345678901234568,zz\n-0,\"a;b\"\n-2.2250738585072014e-308,\"\xEF\xBB\xBFx\"\n");

    // A larger table cut into slices of every size, formatted on threads,
    // gives the same bytes, row order included; so does a table of no rows.
    std::mt19937_64 random(41);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Table big;
    big.name = "BIG";
    big.columns = {x, s, x};
    big.rows = 2000;
    for (platform::Column* c : {&big.columns[0], &big.columns[2]}) {
        c->numbers.resize(2000);
        for (double& v : c->numbers) v = uniform(random) < -0.9 ? missing_value() : std::ldexp(uniform(random), 60 - random() % 120);
    }
    big.columns[1].text.assign(6 * 2000, ' ');
    for (std::size_t r = 0; r < 2000; ++r) {
        const std::string w = words[r % 9];
        std::memcpy(big.columns[1].text.data() + 6 * r, w.data(), w.size());
    }
    for (const Table* table : {&big, &t}) {
        ASSERT_TRUE(platform::write_table(p, *table, &e)) << e.message();
        const std::string alone = file_bytes(p);
        for (const platform::TableWriteSettings settings : {platform::TableWriteSettings{1, 1}, {3, 1}, {4, 7}, {8, 0}, {2, 5000}}) {
            ASSERT_TRUE(platform::write_table(p, *table, &e, settings)) << e.message();
            EXPECT_EQ(file_bytes(p), alone) << table->name << " threads " << settings.threads << ", slices of " << settings.sliceRows;
        }
    }
    Table empty = t;
    empty.rows = 0;
    ASSERT_TRUE(platform::write_table(p, empty, &e, {4, 1})) << e.message();
    EXPECT_EQ(file_bytes(p), "x,Name\n");

    // Columns of data's few decimals take a shorter route to their text, left
    // at a column's first value of many digits and taken again in the next
    // slice: runs of either kind, in two columns out of step, give
    // std::to_chars's text on any threads.
    Table mixed;
    mixed.name = "MIXED";
    mixed.columns = {x, x};
    mixed.rows = 3000;
    std::string expected = "x,x\n";
    for (platform::Column& c : mixed.columns) c.numbers.resize(3000);
    for (std::size_t r = 0; r < 3000; ++r) {
        for (std::size_t k = 0; k < 2; ++k) {
            const bool few = (r / (k == 0 ? 700 : 450)) % 2 == 0;
            const double v = few ? static_cast<double>(static_cast<std::int64_t>(random() % 20000000) - 10000000) / 1e6
                                 : uniform(random) * 1e3;
            mixed.columns[k].numbers[r] = v;
            char cell[64];
            expected.append(cell, std::to_chars(cell, cell + sizeof cell, v).ptr);
            expected += k == 0 ? ',' : '\n';
        }
    }
    for (const platform::TableWriteSettings settings : {platform::TableWriteSettings{1, 0}, {1, 300}, {3, 256}}) {
        ASSERT_TRUE(platform::write_table(p, mixed, &e, settings)) << e.message();
        EXPECT_EQ(file_bytes(p), expected) << "threads " << settings.threads << ", slices of " << settings.sliceRows;
    }

    // The numbers' decimals are found a block of rows at a time, column by
    // column, ahead of the rows: a text column ahead of the numbers, missing
    // values inside a run of few decimals, and slices and blocks that end
    // part way still give each cell its own value's text.
    Table block;
    block.name = "BLOCK";
    block.columns = {s, x, x};
    block.rows = 150;
    block.columns[0].text.assign(6 * 150, 'w');
    block.columns[1].numbers.clear();
    block.columns[2].numbers.clear();
    expected = "Name,x,x\n";
    for (std::size_t r = 0; r < 150; ++r) {
        const double few = r % 7 == 3 ? missing_value() : static_cast<double>(static_cast<std::int64_t>(random() % 2000000) - 1000000) / 1e4;
        const double many = uniform(random) * 1e-3;
        block.columns[1].numbers.push_back(few);
        block.columns[2].numbers.push_back(many);
        char cell[64];
        expected += "wwwwww,";
        if (r % 7 != 3) expected.append(cell, std::to_chars(cell, cell + sizeof cell, few).ptr);
        expected += ',';
        expected.append(cell, std::to_chars(cell, cell + sizeof cell, many).ptr);
        expected += '\n';
    }
    for (const platform::TableWriteSettings settings : {platform::TableWriteSettings{1, 0}, {1, 50}, {3, 70}}) {
        ASSERT_TRUE(platform::write_table(p, block, &e, settings)) << e.message();
        EXPECT_EQ(file_bytes(p), expected) << "threads " << settings.threads << ", slices of " << settings.sliceRows;
    }
}

TEST_F(Tables, AFailedWriteSaysWhyOnAnyNumberOfThreads) {
    // The rows are written while workers format the next: a write refused
    // after the first slices (the file size limit) still fails the table
    // with its reason, and leaves no file.
    Table t;
    t.name = "BIGGER";
    platform::Column x;
    x.name = "x";
    x.numbers.assign(400000, 0.125);
    t.columns = {x};
    t.rows = 400000;
    const fs::path p = temp_dir() / "bigger.csv";
    fs::remove(p);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (const platform::TableWriteSettings settings : {platform::TableWriteSettings{1, 0}, {4, 0}, {4, 1000}}) {
        TableError e;
        EXPECT_FALSE(platform::write_table(p, t, &e, settings)) << settings.threads;
        EXPECT_NE(e.message().find(std::strerror(EFBIG)), std::string::npos) << e.message();
        EXPECT_FALSE(fs::exists(p));
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
}

TEST_F(Tables, AStreamIsWrittenInOrderAndItsFailureIsAnError) {
    // A regular file's slices are placed at their offsets by the workers; a
    // pipe cannot be, and takes them in order from the one writing thread:
    // the same bytes on any threads. A stream that refuses a write part way
    // (a reader gone) fails the table with its reason.
    Table t;
    t.name = "STREAM";
    platform::Column x;
    x.name = "x";
    std::mt19937_64 random(7);
    for (int r = 0; r < 5000; ++r) x.numbers.push_back(static_cast<double>(random() % 1000003) / 7.0);
    t.columns = {x, x};
    t.rows = 5000;
    const fs::path file = temp_dir() / "stream.csv", pipe = temp_dir() / "stream.pipe";
    TableError e;
    ASSERT_TRUE(platform::write_table(file, t, &e, {4, 3})) << e.message();
    const std::string expected = file_bytes(file);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const platform::TableWriteSettings settings : {platform::TableWriteSettings{1, 0}, {4, 3}, {8, 0}}) {
        std::string got;
        std::thread reader([&] { got = file_bytes(pipe); });
        const bool written = platform::write_table(pipe, t, &e, settings);
        reader.join();
        ASSERT_TRUE(written) << e.message();
        EXPECT_EQ(got, expected) << "threads " << settings.threads << ", slices of " << settings.sliceRows;
    }
    // A reader that goes away after the first slices: the write fails
    // there, on any threads, rather than end as if the stream were whole.
    const auto oldSignal = std::signal(SIGPIPE, SIG_IGN);
    for (const platform::TableWriteSettings settings : {platform::TableWriteSettings{1, 0}, {4, 3}}) {
        std::thread reader([&] {
            const int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
            char head[4096];
            for (std::size_t got = 0; fd >= 0 && got < 10000;) {
                const ssize_t n = ::read(fd, head, sizeof head);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (fd >= 0) ::close(fd);
        });
        EXPECT_FALSE(platform::write_table(pipe, t, &e, settings)) << settings.threads;
        reader.join();
        EXPECT_NE(e.message().find(std::strerror(EPIPE)), std::string::npos) << e.message();
    }
    std::signal(SIGPIPE, oldSignal);
    fs::remove(pipe);
}

TEST_F(Tables, NamesAndLabelsThatAreNotUtf8AreAnErrorWhenWritten) {
    // The schema is JSON: a Latin-1 name or label cannot go into it.
    const fs::path p = temp_dir() / "latin1.csv";
    for (int field = 0; field < 3; ++field) {
        Table t;
        t.name = "LATIN1";
        platform::Column c;
        c.name = field == 0 ? "caf\xe9" : "x";
        c.label = field == 1 ? "\xc3" : "label";
        c.numbers = {1.0};
        t.label = field == 2 ? "\xed\xa0\x80" : "";  // an encoded surrogate
        t.columns = {c};
        t.rows = 1;
        TableError e;
        EXPECT_FALSE(platform::write_table(p, t, &e)) << field;
        EXPECT_NE(e.message().find("not valid UTF-8"), std::string::npos) << e.message();
        EXPECT_FALSE(fs::exists(p));
    }
}

TEST(Formats, ShortDecimalsReadExactly) {
    // The short-decimal path must give the same double as the general reader.
    std::mt19937_64 gen(7);
    for (int i = 0; i < 200000; ++i) {
        const int intDigits = static_cast<int>(gen() % 9), fracDigits = static_cast<int>(gen() % 12);
        std::string text = (gen() % 2) != 0 ? "-" : "";
        for (int k = 0; k < intDigits; ++k) text += static_cast<char>('0' + gen() % 10);
        if (intDigits == 0) text += '0';
        if (fracDigits > 0) text += '.';
        for (int k = 0; k < fracDigits; ++k) text += static_cast<char>('0' + gen() % 10);
        double fast = 0, general = 0;
        ASSERT_TRUE(platform::parse_number(text, &fast)) << text;
        std::from_chars(text.data(), text.data() + text.size(), general);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(general)) << text;
    }
    // Inside a record, with bytes after the field: runs of digits of every
    // length up to past eight on each side of the point, ended by a
    // separator, a line end or bytes just outside the digits.
    for (int i = 0; i < 200000; ++i) {
        const int intDigits = static_cast<int>(gen() % 11), fracDigits = static_cast<int>(gen() % 11);
        std::string text = (gen() % 2) != 0 ? "-" : "";
        for (int k = 0; k < intDigits; ++k) text += static_cast<char>('0' + gen() % 10);
        if (fracDigits > 0 || intDigits == 0) text += '.';
        for (int k = 0; k < fracDigits; ++k) text += static_cast<char>('0' + gen() % 10);
        const std::string_view after[] = {",7,8.25,9\n", "\n0.5,1,2,3,4,5,6", "/9999999999999999", ":;", "\xff\xfa" "12345678901234"};
        const std::string record = text + std::string(after[gen() % 5]) + "0000000000000000";
        double fast = 0, general = 0;
        const char* stop = platform::read_short_decimal(record.data(), record.data() + record.size(), &fast);
        std::string digits;
        for (const char c : text) {
            if (c >= '0' && c <= '9') digits += c;
        }
        // Beyond 2^53 the general reader takes the field.
        if (digits.empty() || digits.size() > 19 || std::stoull(digits) > (std::uint64_t{1} << 53)) {
            ASSERT_EQ(stop, nullptr) << text;
            continue;
        }
        ASSERT_EQ(stop, record.data() + text.size()) << text;
        std::from_chars(text.data(), text.data() + text.size(), general);
        if (text.back() == '.') general = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(general)) << text;
    }
    // A field whose end is known reads as the same short decimal, or is
    // left to the general reader when read_short_decimal leaves it.
    for (int i = 0; i < 200000; ++i) {
        const int intDigits = static_cast<int>(gen() % 18), fracDigits = static_cast<int>(gen() % 18);
        std::string text = (gen() % 2) != 0 ? "-" : "";
        for (int k = 0; k < intDigits; ++k) text += static_cast<char>('0' + gen() % 10);
        if (fracDigits > 0 || intDigits == 0 || gen() % 4 == 0) text += '.';
        for (int k = 0; k < fracDigits; ++k) text += static_cast<char>('0' + gen() % 10);
        if (gen() % 8 == 0) text[gen() % text.size()] = "e+-.x/:,"[gen() % 8];
        const std::string record = text + ",7.5,8\n" + std::string(platform::kDecimalFieldReach, '9');
        double field = 0, shortDecimal = 0;
        const bool read = platform::read_decimal_field(record.data(), record.data() + text.size(), &field);
        const char* stop = platform::read_short_decimal(record.data(), record.data() + record.size(), &shortDecimal);
        ASSERT_EQ(read, stop == record.data() + text.size()) << text;
        if (read) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(field), std::bit_cast<std::uint64_t>(shortDecimal)) << text;
        }
    }
    // Hard cases against strtod: long mantissas, halfway cases, exponents,
    // denormals, -0, a leading +, blanks, integers past 2^53.
    const char* hard[] = {"0.1", "-0", "-0.0", "+1.5", " 2.5 ", "9007199254740992", "9007199254740993", "9007199254740995",
                          "99999999.99999999", "12345678.12345678", "0.30000000000000004", "1.00000000000000011102230246251565404236316680908203125",
                          "1.000000000000000111022302462515654042363166809082031251", "123456789012345678901234567890", "1e23",
                          "8.5e-1", "1.7976931348623157e308", "4.9e-324", "2.4703282292062327e-324", "2.2250738585072011e-308",
                          "-.5", "5.", "0.000000000000000000000000001"};
    for (const char* text : hard) {
        std::string t = std::string(platform::strip_blanks(text));
        if (t.front() == '+') t.erase(0, 1);
        const double want = std::strtod(t.c_str(), nullptr);
        double got = 0;
        ASSERT_TRUE(platform::parse_number(text, &got)) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << text;
        const std::string padded = std::string(text) + std::string(platform::kDecimalFieldReach, '0');
        if (platform::read_decimal_field(padded.data(), padded.data() + std::strlen(text), &got)) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << text;
        }
    }
    for (const char* text : {"1e5", "0.1234567890123456789", "123456789012345678", "1.", "-.5", "+2.5"}) {
        double fast = 0, general = 0;
        ASSERT_TRUE(platform::parse_number(text, &fast)) << text;
        std::string_view t(text);
        if (t.front() == '+') t.remove_prefix(1);
        std::from_chars(t.data(), t.data() + t.size(), general);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(general)) << text;
    }
}

TEST(Formats, NumbersAndTexts) {
    struct Case {
        const char* format;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {"BEST12.", 3.14159265358979, "3.1415926536"},
        {"BEST12.", 1e20, "        1E20"},
        {"BEST12.", -2.5, "        -2.5"},
        {"BEST8.", 123456789.0, "1.2346E8"},
        {"8.3", 2.5, "   2.500"},
        {"5.1", 123456.0, "1.2E5"},
        {"PVALUE6.4", 0.00001, "<.0001"},
        {"PVALUE6.4", 0.0312, "0.0312"},
        {"DATE9.", 0, "01JAN1960"},
        {"DATE9.", 22281, "01JAN2021"},
        {"TIME8.", 3723, " 1:02:03"},
        {"BEST6.", 0, "     0"},
        {"8.3", -0.0, "   0.000"},
        {"D10.4", -0.0, "         0"},
        {"8.3", -1e-9, "  -0.000"},
    };
    for (const Case& c : cases) {
        platform::FormatSpec f;
        ASSERT_TRUE(platform::parse_format(c.format, &f)) << c.format;
        EXPECT_EQ(platform::format_number(c.value, f), c.expected) << c.format << " " << c.value;
    }
    platform::FormatSpec f;
    ASSERT_TRUE(platform::parse_format("6.", &f));
    EXPECT_EQ(platform::format_number(missing_value('C'), f), "    .C");
    EXPECT_FALSE(platform::parse_format("NOSUCH5.", &f));
    EXPECT_FALSE(platform::parse_format("8", &f));
    EXPECT_FALSE(platform::parse_format("0.", &f));  // a w.d format needs a width
    EXPECT_FALSE(platform::parse_format("0.2", &f));
    // Every accepted format reads back from its name.
    for (const char* text : {"BEST0.", "$0.", "12.", "PVALUE.", "D10.3", "TIME8.2", "DATE.", "E10."}) {
        platform::FormatSpec again;
        ASSERT_TRUE(platform::parse_format(text, &f)) << text;
        ASSERT_TRUE(platform::parse_format(f.name(), &again)) << text << " " << f.name();
        EXPECT_EQ(again.name(), f.name());
    }
}

}  // namespace
}  // namespace tavro
