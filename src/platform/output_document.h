// What the output system has rendered: tables, factoids, matrices, graphs
// and notes as plain records, in the order they were emitted. The listing,
// HTML and JSON renderers all read the same records.
#pragma once

#include "host/huge_pages.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "host/whole_value.h"
#include "platform/formats.h"
#include "platform/table.h"

namespace tavro::platform {

// One value of a rendered row.
struct Cell {
    enum class Kind { Missing, Number, Integer, Text };
    Kind kind = Kind::Missing;
    double number = 0.0;
    std::int64_t integer = 0;
    std::string text;

    static Cell missing() { return {}; }
    static Cell of(double v) { return v != v ? Cell{} : Cell{Kind::Number, v, 0, {}}; }
    static Cell of_integer(std::int64_t v) { return Cell{Kind::Integer, 0.0, v, {}}; }
    static Cell of_text(std::string t) { return Cell{Kind::Text, 0.0, 0, std::move(t)}; }
};

enum class Align { Left, Right, Center };

struct RenderedColumn {
    enum class Kind { Number, Integer, Text };
    std::string name;
    std::string label;     // the label the module gave, empty when none
    std::string header;    // what the renderers show above the column
    std::string generic;   // the generic column name, when given
    Kind kind = Kind::Number;
    int width = 0;         // text columns: their width
    FormatSpec format;     // number columns
    Align align = Align::Right;
    bool hidden = false;
    bool blankMissing = false;  // a missing value shows as an empty cell
    std::string spanEnd;   // the column begins a spanning header that ends at the column of this name
    // The least value the column's numbers can take (property "lowerBound":
    // 0 for a variance or a hazard); -infinity when they have none.
    double lowerBound = -std::numeric_limits<double>::infinity();
};

// One BY variable of a BY group: its name, its value (missing, a number or a
// text) and the value as the variable's format shows it; and the variable
// as the grouped data set defines it (copied_definition) with one row, the
// value as stored there (a special missing value kept), which a data set
// that the group's rows go to copies as it copies any variable.
struct ByValue {
    std::string name;
    Cell value;
    std::string formatted;
    Column variable;
};

// The BY group that items belong to: its number in the step (from 1; 0 for
// items outside BY groups), a number that no other BY group of the document
// shares (the renderers see a new group where it changes), and the values.
struct ByGroup {
    std::int64_t number = 0;
    std::int64_t serial = 0;
    std::vector<ByValue> values;

    // "name=value" for each variable, blank-separated: "sex=1 inst=3"; a
    // number whose formatted text reads back as another number is followed
    // by its whole value, "site=1.2345679E12 (1234567890123)", and a text
    // that the formatted one does not show whole (leading blanks, characters
    // past the format's width) by the whole text quoted, 'g=a (" a")', so
    // that groups that the format shows alike are told apart.
    std::string label() const {
        std::string out;
        for (const ByValue& v : values) {
            out += (out.empty() ? "" : " ") + v.name + "=" + v.formatted;
            if (v.value.kind == Cell::Kind::Number) out += whole_value_suffix(v.formatted, v.value.number);
            else if (v.value.kind == Cell::Kind::Text) out += whole_text_suffix(v.formatted, v.value.text);
        }
        return out;
    }
};

struct RenderedItem {
    enum class Kind { Table, Factoid, Matrix, Graph, Note };
    Kind kind = Kind::Table;
    std::string name;          // the data object's name
    std::string label;         // the data object's label
    std::string title;         // what the renderers show above the item
    std::string procTitle;     // the title lines at the time, '\n' between them
    std::string templatePath;
    std::vector<std::string> groupPath;  // names of the open groups, outermost first (the BY group's first)
    std::vector<std::string> groupLabels;
    ByGroup byGroup;
    std::int64_t step = 0;     // the procedure step that emitted it, from 0 in the document
    std::map<std::string, std::string> dynamics;  // template variables
    std::vector<RenderedColumn> columns;
    // Headers over runs of columns (first and last column index), shown
    // above the columns' own headers.
    struct Span {
        std::size_t first;
        std::size_t last;
        std::string label;
    };
    std::vector<Span> spans;
    std::vector<std::vector<Cell>> rows;
    // A table handed over a column at a time (numbers only, such as the
    // plot data of graphs; an integer column's values held as doubles)
    // keeps the values by column, rows left empty, while it is hidden;
    // expand_column_values turns them into rows.
    std::vector<UnsetVector<double>> columnValues;
    bool hidden = false;       // kept for graphs and data sets, not shown
    // Graphs: the rendered data tables they draw, by index into the document.
    std::vector<std::size_t> sources;
    std::string description;
    std::string text;          // notes: their text

    // Index of the column with the name, or -1.
    int column(const std::string& name) const {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].name == name) return static_cast<int>(i);
        return -1;
    }

    // The rows, in either form.
    std::size_t row_count() const { return columnValues.empty() ? rows.size() : columnValues.front().size(); }
    // The number in a row's column, in either form; NaN for a missing value,
    // a text or a cell the row lacks.
    double number_at(std::size_t row, std::size_t column) const {
        if (!columnValues.empty()) return column < columnValues.size() ? columnValues[column][row] : NAN;
        const std::vector<Cell>& r = rows[row];
        if (column >= r.size()) return NAN;
        if (r[column].kind == Cell::Kind::Number) return r[column].number;
        if (r[column].kind == Cell::Kind::Integer) return static_cast<double>(r[column].integer);
        return NAN;
    }
};

// Turns the column values of a table into its rows: integer cells in an
// integer column, as rows given one by one would hold.
inline void expand_column_values(RenderedItem& item) {
    if (item.columnValues.empty()) return;
    const std::size_t n = item.row_count();
    std::vector<bool> integer(item.columnValues.size(), false);
    for (std::size_t j = 0; j < integer.size() && j < item.columns.size(); ++j)
        integer[j] = item.columns[j].kind == RenderedColumn::Kind::Integer;
    item.rows.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<Cell>& row = item.rows[i];
        row.reserve(item.columnValues.size());
        for (std::size_t j = 0; j < item.columnValues.size(); ++j) {
            const double v = item.columnValues[j][i];
            row.push_back(integer[j] && v == v ? Cell::of_integer(static_cast<std::int64_t>(v)) : Cell::of(v));
        }
    }
    item.columnValues.clear();
}

struct OutputDocument {
    std::deque<RenderedItem> items;
    // Items not shown anywhere (hidden tables) are kept for graphs and data
    // sets; renderers skip them.
    std::size_t add(RenderedItem item) {
        items.push_back(std::move(item));
        return items.size() - 1;
    }
};

}  // namespace tavro::platform
