// Values read from CSV files, each through its column's type: a column that
// was expected to hold numbers but was read as text fails the test that reads
// it, naming the column, instead of reading past its values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/missing.h"
#include "platform/table.h"
#include "support/temp_folder.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using platform::Table;
using platform::TableError;

Table read_csv(const std::string& name, const std::string& text) {
    const testing_support::TempFolder dir("tavro_table_values");
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    fs::remove(platform::schema_path(p));
    Table t;
    TableError e;
    EXPECT_TRUE(platform::read_table(p, &t, &e)) << e.message();
    return t;
}

// The number in a column's row, after checking that the column exists, holds
// numbers and has the row.
::testing::AssertionResult number_at(const Table& t, const char* column, std::int64_t row, double* value) {
    const int k = t.find(column);
    if (k < 0) return ::testing::AssertionFailure() << "no column " << column;
    const platform::Column& c = t.columns[static_cast<std::size_t>(k)];
    if (c.character) return ::testing::AssertionFailure() << "column " << column << " was read as text";
    if (row < 0 || row >= static_cast<std::int64_t>(c.numbers.size())) {
        return ::testing::AssertionFailure() << "column " << column << " has no row " << row;
    }
    *value = c.numbers[static_cast<std::size_t>(row)];
    return ::testing::AssertionSuccess();
}

// Numbers in every form the reader takes, and the missing values, each read
// only once its column is known to be numeric.
TEST(TableValues, NumbersAreReadThroughTheirColumnsType) {
    const Table t = read_csv("forms.csv", "a,b,c\n1e3,-0.25,.\n+4,1.5E-2,.Z\n.5,,7\n");
    ASSERT_EQ(t.rows, 3);
    struct Case {
        const char* column;
        std::int64_t row;
        double value;  // the missing value stands for itself
        char missingCode;
    };
    const double M = missing_value();
    const Case cases[] = {
        {"a", 0, 1000, 0}, {"a", 1, 4, 0},       {"a", 2, 0.5, 0}, {"b", 0, -0.25, 0},
        {"b", 1, 0.015, 0}, {"b", 2, M, '.'},    {"c", 0, M, '.'}, {"c", 1, M, 'Z'}, {"c", 2, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " row " + std::to_string(c.row));
        double v = 0;
        ASSERT_TRUE(number_at(t, c.column, c.row, &v));
        if (c.missingCode != 0) {
            EXPECT_TRUE(is_missing(v));
            if (c.missingCode != '.') {
                EXPECT_EQ(missing_code(v), c.missingCode);
            }
        } else {
            EXPECT_EQ(v, c.value);
        }
    }
}

// A column with one value that is not a number is text: reading it as a
// number is a failure the test reports.
TEST(TableValues, AColumnReadAsTextIsReportedNotRead) {
    const Table t = read_csv("turned.csv", "a,b\n1,2\n3,x\n");
    double v = 0;
    EXPECT_TRUE(number_at(t, "a", 1, &v));
    EXPECT_EQ(v, 3);
    const ::testing::AssertionResult b = number_at(t, "b", 0, &v);
    EXPECT_FALSE(b);
    EXPECT_STREQ(b.message(), "column b was read as text");
    EXPECT_FALSE(number_at(t, "a", 2, &v));
    EXPECT_FALSE(number_at(t, "zz", 0, &v));
}

}  // namespace
}  // namespace tavro
