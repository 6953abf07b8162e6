// Looking up the items, tables, rows and cells of a JSON rendering in a
// test. A lookup in a const JSON value of a key it lacks, or of an element
// past its end, reads past the value and may crash the test process; these
// fail the test naming what was missing, and give a null value, which a
// later get<>() refuses with an exception that gtest reports as a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace tavro::testing {

// A null value that missing lookups hand back.
inline const nlohmann::json& missing_json() {
    static const nlohmann::json none;
    return none;
}

// Member key of object; fails the test, naming it and what (the object),
// when object is not an object or has no such member.
inline const nlohmann::json& member(const nlohmann::json& object, const std::string& key, const std::string& what = "the item") {
    if (!object.is_object() || !object.contains(key)) {
        ADD_FAILURE() << what << " has no " << key;
        return missing_json();
    }
    return object[key];
}

// Element k of array; fails the test, naming it and what (the array), when
// array is not an array or is shorter.
inline const nlohmann::json& element(const nlohmann::json& array, std::size_t k, const std::string& what = "the array") {
    if (!array.is_array() || k >= array.size()) {
        ADD_FAILURE() << what << " has no element " << k << " (it has " << (array.is_array() ? array.size() : 0) << ")";
        return missing_json();
    }
    return array[k];
}

// Element j of row k of a table's rows (null, with a failure naming the
// table and the row, when either is missing).
inline const nlohmann::json& row_value(const nlohmann::json& table, std::size_t row, std::size_t j) {
    const std::string name = table.is_object() ? table.value("name", std::string("the table")) : std::string("the table");
    return element(element(member(table, "rows", name), row, name + " rows"), j, name + " row " + std::to_string(row));
}

// The cell of a table by row and column name (null, with a failure naming
// the table, the row or the column, when it is missing).
inline nlohmann::json table_cell(const nlohmann::json& table, std::size_t row, const std::string& column) {
    const std::string name = table.is_object() ? table.value("name", std::string("the table")) : std::string("the table");
    const nlohmann::json& columns = member(table, "columns", name);
    for (std::size_t j = 0; j < columns.size(); ++j) {
        if (columns[j].is_object() && columns[j].value("name", std::string()) == column)
            return element(element(member(table, "rows", name), row, name + " rows"), j, name + " row " + std::to_string(row));
    }
    ADD_FAILURE() << name << " has no column " << column;
    return nullptr;
}

// The description of a table's column by name (null, with a failure naming
// the column, when it is missing).
inline nlohmann::json table_column(const nlohmann::json& table, const std::string& column) {
    const std::string name = table.is_object() ? table.value("name", std::string("the table")) : std::string("the table");
    for (const nlohmann::json& c : member(table, "columns", name)) {
        if (c.is_object() && c.value("name", std::string()) == column) return c;
    }
    ADD_FAILURE() << name << " has no column " << column;
    return nullptr;
}

// The items of a document (its "items", none with a failure when it has
// none).
inline const nlohmann::json& document_items(const nlohmann::json& document) { return member(document, "items", "the document"); }

}  // namespace tavro::testing
