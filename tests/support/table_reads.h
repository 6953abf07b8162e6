// Reading CSV files in the tests of the table reader: a read on one thread
// against a read on several threads in small chunks, and the values of a
// table read looked up so that a column that is missing, of the other type
// or short fails the test naming it, rather than reading past its storage.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/table.h"

namespace tavro::testing_support {

// Two reads agree to the bit: the same rows, types, lengths and values, or
// the same error.
inline void expect_same_read(bool okA, const platform::Table& a, const platform::TableError& ea, bool okB, const platform::Table& b,
                             const platform::TableError& eb) {
    ASSERT_EQ(okA, okB) << ea.message() << " | " << eb.message();
    if (!okA) {
        EXPECT_EQ(ea.message(), eb.message());
        return;
    }
    ASSERT_EQ(a.rows, b.rows);
    ASSERT_EQ(a.columns.size(), b.columns.size());
    for (std::size_t i = 0; i < a.columns.size(); ++i) {
        const platform::Column& x = a.columns[i];
        const platform::Column& y = b.columns[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.character, y.character) << x.name;
        EXPECT_EQ(x.length, y.length) << x.name;
        EXPECT_EQ(x.textLine, y.textLine) << x.name;
        EXPECT_EQ(x.textValue, y.textValue) << x.name;
        ASSERT_EQ(x.numbers.size(), y.numbers.size()) << x.name;
        EXPECT_EQ(std::memcmp(x.numbers.data(), y.numbers.data(), x.numbers.size() * sizeof(double)), 0) << x.name;
        EXPECT_EQ(std::string(x.text.begin(), x.text.end()), std::string(y.text.begin(), y.text.end())) << x.name;
    }
}

// Reads p on one thread, and again on four in chunks of a few bytes, which
// must give the same; returns the first read's result.
inline bool read_both_ways(const std::filesystem::path& p, platform::Table* t, platform::TableError* e) {
    const bool ok = platform::read_table(p, t, e);
    platform::Table many;
    platform::TableError e2;
    const bool ok2 = platform::read_table(p, &many, &e2, {4, 3});
    expect_same_read(ok, *t, *e, ok2, many, e2);
    return ok;
}

// The column of t at index i, or nullptr with a failure naming what is
// missing when t has no such column or it does not hold row as the type
// asks (character: a text column).
inline const platform::Column* checked_column(const platform::Table& t, std::size_t i, std::int64_t row, bool character) {
    if (i >= t.columns.size()) {
        ADD_FAILURE() << "the table " << t.name << " has no column " << i << " (it has " << t.columns.size() << ")";
        return nullptr;
    }
    const platform::Column& c = t.columns[i];
    if (c.character != character) {
        ADD_FAILURE() << c.name << " was read as " << (c.character ? "text" : "numbers")
                      << (c.character ? " (its value '" + c.textValue + "' on line " + std::to_string(c.textLine) + ")" : "");
        return nullptr;
    }
    if (row < 0 || row >= t.rows ||
        (character ? c.text.size() < static_cast<std::size_t>((row + 1) * c.length) : c.numbers.size() <= static_cast<std::size_t>(row))) {
        ADD_FAILURE() << c.name << " has no row " << row << " (the table has " << t.rows << ")";
        return nullptr;
    }
    return &c;
}

// The number of column i of t at row; NaN, with a failure naming the
// column, when it is not there (checked_column).
inline double number_at(const platform::Table& t, std::size_t i, std::int64_t row) {
    const platform::Column* c = checked_column(t, i, row, false);
    return c != nullptr ? c->numbers[static_cast<std::size_t>(row)] : std::nan("");
}

// The text of column i of t at row, blank-padded to its length; empty, with
// a failure naming the column, when it is not there (checked_column).
inline std::string text_at(const platform::Table& t, std::size_t i, std::int64_t row) {
    const platform::Column* c = checked_column(t, i, row, true);
    return c != nullptr ? std::string(c->textAt(row)) : std::string();
}

}  // namespace tavro::testing_support
