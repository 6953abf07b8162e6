#include "host/output_keys.h"
#include "platform/output_objects.h"

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "host/missing.h"
#include "host/whole_value.h"
#include "platform/host.h"
#include "platform/output_render.h"
#include "platform/output_templates.h"

namespace tavro::platform {

namespace {

OutputSystem* g_output = nullptr;

// The most title lines that the manager keeps.
constexpr std::int64_t kTitleLines = 10;

// The group-path name of a BY group: this and the group's number.
constexpr const char* kByGroupName = "ByGroup";

// Failures of the output methods (facility 0x10).
constexpr std::uint32_t kBadItems = 0x80008002u;
constexpr std::uint32_t kNotMade = 0x80008003u;
constexpr std::uint32_t kWrongState = 0x80008004u;

std::int32_t fail(std::uint32_t status) { return static_cast<std::int32_t>(status); }

PlatformObject* self(OutputObject* o) { return static_cast<PlatformObject*>(o); }

// ---------------------------------------------------------------- items

const OutputAttr* find_item(const OutputAttr* items, std::int64_t count, std::uint16_t key) {
    for (std::int64_t i = 0; i < count; ++i) {
        if (items[i].key == key) return &items[i];
    }
    return nullptr;
}

std::string item_text(const OutputAttr& a) {
    switch (a.type) {
    case kAttrChar: return std::string(1, static_cast<char>(a.value));
    case kAttrInt32: return std::to_string(a.value);
    case kAttrDouble: return exact_number_text(std::bit_cast<double>(a.value));
    case kAttrCountedText:
        return a.pointer == nullptr ? std::string() : std::string(static_cast<const char*>(a.pointer), static_cast<std::size_t>(a.length));
    default: return a.pointer == nullptr ? std::string() : std::string(static_cast<const char*>(a.pointer));
    }
}

std::string text_of(const OutputAttr* items, std::int64_t count, std::uint16_t key) {
    const OutputAttr* a = find_item(items, count, key);
    return a != nullptr ? item_text(*a) : std::string();
}

std::int64_t integer_of(const OutputAttr* items, std::int64_t count, std::uint16_t key, std::int64_t absent) {
    const OutputAttr* a = find_item(items, count, key);
    if (a == nullptr) return absent;
    return a->type == kAttrFlag ? a->length : a->value;
}

// An item that hands in an object or an address: the pointer word, else the
// value word.
void* address_of(const OutputAttr& a) {
    return a.pointer != nullptr ? a.pointer : reinterpret_cast<void*>(static_cast<std::intptr_t>(a.value));
}

// The platform object an item hands in.
PlatformObject* object_of(const OutputAttr& a) { return self(static_cast<OutputObject*>(address_of(a))); }

// The table o is, or null when o is null or an object of another kind.
PlatformObject* as_table(OutputObject* o) {
    PlatformObject* t = self(o);
    return t != nullptr && t->kind == "table" ? t : nullptr;
}

// The table an item hands in, or null when there is no item or it hands in
// no table.
PlatformObject* table_of(const OutputAttr* a) { return a != nullptr ? as_table(object_of(*a)) : nullptr; }

// The data set an item hands in.
DataSetObject* data_set_of(const OutputAttr& a) {
    return static_cast<DataSetObject*>(static_cast<DataSet*>(address_of(a)));
}

Cell item_cell(const OutputAttr& a) {
    switch (a.type) {
    case kAttrInt32: return Cell::of_integer(a.value);
    case kAttrDouble: return Cell::of(std::bit_cast<double>(a.value));
    default: return Cell::of_text(item_text(a));
    }
}

// Template variables: pairs of 311 (name) and 287 (value), also inside a
// counted array of further items (174).
void collect_dynamics(const OutputAttr* items, std::int64_t count, std::map<std::string, std::string>* out) {
    std::string name;
    for (std::int64_t i = 0; i < count; ++i) {
        const OutputAttr& a = items[i];
        if (a.key == out::kVariableName) name = item_text(a);
        else if (a.key == out::kValue && !name.empty()) {
            (*out)[name] = item_text(a);
            name.clear();
        } else if (a.key == out::kGraphVariables && a.pointer != nullptr) {
            collect_dynamics(static_cast<const OutputAttr*>(a.pointer), a.length, out);
        }
    }
}

std::string trim_right(std::string_view s) {
    const auto nul = s.find('\0');
    if (nul != std::string_view::npos) s = s.substr(0, nul);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// ---------------------------------------------------------------- data sets

Column new_column(const std::string& name, const std::string& label, bool character, std::int32_t width) {
    Column col;
    col.name = name;
    col.label = label;
    col.character = character;
    col.length = character ? std::max(1, width) : 8;
    col.format = default_format(col.character, col.length);
    return col;
}

// Widens a text column to length bytes a row, padding the rows it holds.
void widen(Column& col, std::int32_t length, std::int64_t rows) {
    if (!col.character || length <= col.length) return;
    std::vector<char> text(static_cast<std::size_t>(rows * length), ' ');
    for (std::int64_t i = 0; i < rows; ++i)
        std::copy_n(col.text.data() + i * col.length, col.length, text.data() + i * length);
    col.text = std::move(text);
    col.length = length;
}

void append_cell(Column& col, const Cell& cell) {
    if (col.character) {
        std::string text = cell.kind == Cell::Kind::Text ? cell.text : std::string();
        text.resize(static_cast<std::size_t>(col.length), ' ');
        col.text.insert(col.text.end(), text.begin(), text.end());
    } else {
        double v = missing_value();
        if (cell.kind == Cell::Kind::Number) v = cell.number;
        else if (cell.kind == Cell::Kind::Integer) v = static_cast<double>(cell.integer);
        col.numbers.push_back(v);
    }
}

bool same_name(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

// Appends to a column that copies a variable the value of the variable's
// first row, as stored (a special missing value kept, a text cut or padded
// to the column's length).
void append_copied_value(Column& to, const Column& from) {
    if (!to.character) {
        to.numbers.push_back(from.character || from.numbers.empty() ? missing_value() : from.numbers.front());
        return;
    }
    const std::size_t kept = from.character ? std::min(from.text.size(), static_cast<std::size_t>(to.length)) : 0;
    to.text.insert(to.text.end(), from.text.begin(), from.text.begin() + static_cast<std::ptrdiff_t>(kept));
    to.text.resize(to.text.size() + static_cast<std::size_t>(to.length) - kept, ' ');
}

// Adds to a data-set table that has columns already those of `wanted` (a
// later item's columns, in its order) that it lacks: the columns of a later
// BY group's own levels or clusters. Each goes after the column that comes
// before it in `wanted` (the first after the `lead` leading columns), with
// an empty cell (missing, or blanks) in every row the table holds: the
// data set's columns are the union of its items', and no item's values are
// dropped. find(name) gives the index of the table's column of that name,
// by the caller's rule of matching names, or -1.
template <class Find>
void add_missing_columns(Table& t, std::size_t lead, std::vector<Column> wanted, Find find) {
    std::size_t at = lead;
    for (Column& c : wanted) {
        if (const int j = find(c.name); j >= 0) {
            at = static_cast<std::size_t>(j) + 1;
            continue;
        }
        for (std::int64_t i = 0; i < t.rows; ++i) append_cell(c, Cell{});
        t.columns.insert(t.columns.begin() + static_cast<std::ptrdiff_t>(at), std::move(c));
        ++at;
    }
}

// Appends the rows of a rendered table to a data-set table, making its
// columns on first use: the BY variables of the item's BY group first (so
// that the rows of the groups stay apart), each copied from the grouped
// data set with its value as every output data set copies a variable;
// then the item's columns; the columns of a later item that the table
// lacks are added (add_missing_columns). Without withBy the BY variables
// are left out.
void append_rows(Table& t, const RenderedItem& item, bool withBy = true) {
    static const std::vector<ByValue> kNone;
    const std::vector<ByValue>& by = withBy ? item.byGroup.values : kNone;
    if (t.columns.empty()) {
        for (const ByValue& b : by)
            if (item.column(b.name) < 0) t.columns.push_back(copied_definition(b.variable));
        for (const RenderedColumn& c : item.columns)
            t.columns.push_back(new_column(c.name, c.label, c.kind == RenderedColumn::Kind::Text, c.width));
    } else {
        // The columns of the item's own, after the leading BY variables.
        std::size_t lead = 0;
        while (lead < t.columns.size() && item.column(t.columns[lead].name) < 0 &&
               std::any_of(by.begin(), by.end(), [&](const ByValue& b) { return same_name(b.name, t.columns[lead].name); }))
            ++lead;
        std::vector<Column> wanted;
        for (const RenderedColumn& c : item.columns)
            wanted.push_back(new_column(c.name, c.label, c.kind == RenderedColumn::Kind::Text, c.width));
        add_missing_columns(t, lead, std::move(wanted), [&](const std::string& name) {
            for (std::size_t j = 0; j < t.columns.size(); ++j)
                if (t.columns[j].name == name) return static_cast<int>(j);
            return -1;
        });
    }
    // Room for the new rows at once: a large table (a posterior sample)
    // fills its columns without moving them.
    const std::size_t adding = item.row_count();
    for (Column& col : t.columns)
        if (!col.character && col.numbers.capacity() < col.numbers.size() + adding)
            col.numbers.reserve(std::max(col.numbers.size() + adding, 2 * col.numbers.capacity()));
    // Each data-set column's column in the item, else its BY value, found once.
    std::vector<int> source(t.columns.size());
    std::vector<const ByValue*> byValue(t.columns.size(), nullptr);
    for (std::size_t j = 0; j < t.columns.size(); ++j) {
        source[j] = item.column(t.columns[j].name);
        for (const ByValue& b : by)
            if (source[j] < 0 && same_name(b.name, t.columns[j].name)) byValue[j] = &b;
    }
    for (std::size_t i = 0; i < item.row_count(); ++i) {
        for (std::size_t j = 0; j < t.columns.size(); ++j) {
            const int k = source[j];
            Cell cell;
            if (byValue[j] != nullptr) {
                append_copied_value(t.columns[j], byValue[j]->variable);
                continue;
            }
            if (k >= 0 && !item.columnValues.empty()) cell = Cell::of(item.number_at(i, static_cast<std::size_t>(k)));
            else if (k >= 0 && static_cast<std::size_t>(k) < item.rows[i].size()) cell = item.rows[i][static_cast<std::size_t>(k)];
            append_cell(t.columns[j], cell);
        }
        ++t.rows;
    }
}

// Appends the rows of a data set's table to another, matching columns by
// name and making them on first use; the columns of a later table that the
// first lacks are added (add_missing_columns).
void append_table(Table& t, const Table& from) {
    std::vector<Column> wanted;
    for (const Column& c : from.columns) wanted.push_back(new_column(c.name, c.label, c.character, c.length));
    if (t.columns.empty()) t.columns = std::move(wanted);
    else add_missing_columns(t, 0, std::move(wanted), [&](const std::string& name) { return t.find(name); });
    for (Column& col : t.columns) {
        const int k = from.find(col.name);
        const Column* c = k >= 0 ? &from.columns[static_cast<std::size_t>(k)] : nullptr;
        if (c != nullptr && c->character) widen(col, c->length, t.rows);
        for (std::int64_t i = 0; i < from.rows; ++i) {
            Cell cell;
            if (c != nullptr && c->character) cell = Cell::of_text(trim_right(c->textAt(i)));
            else if (c != nullptr) cell = Cell::of(c->numbers[static_cast<std::size_t>(i)]);
            append_cell(col, cell);
        }
    }
    t.rows += from.rows;
}

// ---------------------------------------------------------------- methods

// 4: close. Groups leave the open-group list; factoids are emitted.
std::int32_t close_object(OutputObject* object, void*, std::int64_t, std::int64_t, OutputAttr*, MethodEntry*) {
    PlatformObject* o = self(object);
    if (o->closed) return 0;
    o->closed = true;
    OutputSystem& out = OutputSystem::active();
    if (o->kind == "group") {
        auto it = std::find(out.groups.begin(), out.groups.end(), o);
        if (it != out.groups.end()) out.groups.erase(it, out.groups.end());
    } else if (o->kind == "factoid") {
        RenderedItem item;
        item.kind = RenderedItem::Kind::Factoid;
        item.name = o->name;
        item.label = o->label;
        item.templatePath = o->templatePath;
        item.title = o->caption;
        RenderedColumn caption;
        caption.name = "Label";
        caption.kind = RenderedColumn::Kind::Text;
        RenderedColumn value;
        value.name = "Value";
        value.kind = RenderedColumn::Kind::Text;
        for (auto& [text, cell] : o->facts) {
            caption.width = std::max(caption.width, static_cast<int>(text.size()));
            if (cell.kind == Cell::Kind::Text) value.width = std::max(value.width, static_cast<int>(cell.text.size()));
            item.rows.push_back({Cell::of_text(text), cell});
        }
        item.columns = {caption, value};
        out.emit(std::move(item));
    }
    return 0;
}

// 147: create a child object (143 domain, 146 class, 144 result cell, 138
// name, 296 label, 310 second label, 339 template path, 336 and others).
std::int32_t create_child(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items,
                          MethodEntry*) {
    const OutputAttr* result = find_item(items, count, out::kResultCell);
    if (result == nullptr || result->pointer == nullptr) return fail(kBadItems);
    // The domain and class are matched without regard to case ("KVT", "Data").
    const auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    std::string kind = lower(text_of(items, count, out::kObjectClass));
    const std::string domain = lower(text_of(items, count, out::kDomain));
    const std::string name = text_of(items, count, out::kName);
    if (kind.empty() && domain == "template") kind = name;
    if (kind != "manager" && kind != "data" && kind != "factoid" && kind != "title") return fail(kNotMade);
    OutputSystem& out = OutputSystem::active();
    PlatformObject* child = out.make(domain, kind);
    child->name = name;
    child->label = text_of(items, count, out::kLabel);
    child->label2 = text_of(items, count, out::kDescription);
    child->templatePath = text_of(items, count, out::kTemplate);
    child->caption = text_of(items, count, out::kCaption);
    for (std::int64_t i = 0; i < count; ++i) {
        const OutputAttr& a = items[i];
        if (a.type == kAttrInt32 || a.type == kAttrFlag) child->attributes[a.key] = a.type == kAttrFlag ? a.length : a.value;
    }
    self(object)->children.push_back(child);
    *static_cast<OutputObject**>(result->pointer) = child;
    return 0;
}

// 439: a title. On the manager, the title lines shown above what follows:
// 442 clears the lines from that one on; a text (577) sets line 441 (1 when
// absent) and clears the lines below it. Line numbers lie in 1 to
// kTitleLines (others count as the nearest).
std::int32_t set_title(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    const OutputAttr* t = find_item(items, count, out::kText);
    if (t != nullptr) self(object)->label = item_text(*t);
    if (self(object)->kind != "manager") return 0;
    std::vector<std::string>& lines = OutputSystem::active().titles;
    auto line_of = [](std::int64_t n) { return static_cast<std::size_t>(std::clamp<std::int64_t>(n, 1, kTitleLines)); };
    if (const OutputAttr* clear = find_item(items, count, out::kClearTitles)) lines.resize(std::min(lines.size(), line_of(clear->value) - 1));
    if (t != nullptr) {
        lines.resize(line_of(integer_of(items, count, out::kTitleLine, 1)));
        lines.back() = self(object)->label;
    }
    return 0;
}

// 358: a footnote (577, a text handle).
std::int32_t footnote(OutputObject*, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    const OutputAttr* t = find_item(items, count, out::kText);
    if (t == nullptr) return fail(kBadItems);
    RenderedItem item;
    item.kind = RenderedItem::Kind::Note;
    item.text = item_text(*t);
    OutputSystem::active().emit(std::move(item));
    return 0;
}

// 300: open a group (138 name, 296 label or 288 path text, 144 result cell).
std::int32_t open_group(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    OutputSystem& out = OutputSystem::active();
    PlatformObject* g = out.make("kvt", "group");
    g->name = text_of(items, count, out::kName);
    g->label = text_of(items, count, out::kLabel);
    if (g->label.empty()) g->label = text_of(items, count, out::kPath);
    self(object)->children.push_back(g);
    out.groups.push_back(g);
    if (const OutputAttr* result = find_item(items, count, out::kResultCell); result != nullptr && result->pointer != nullptr)
        *static_cast<OutputObject**>(result->pointer) = g;
    return 0;
}

// 338: add a column (103 type, 138 name, 296 label, 289 width, 285 storage,
// 339 generic or template column name, 2224 variable descriptor, 270, 272).
std::int32_t add_column(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    PlatformObject* o = self(object);
    if (o->columnsEnded) return fail(kWrongState);
    BoundColumn c;
    c.type = static_cast<std::int32_t>(integer_of(items, count, out::kColumnType, kColumnDouble));
    c.name = text_of(items, count, out::kName);
    c.label = text_of(items, count, out::kLabel);
    c.generic = text_of(items, count, out::kTemplate);
    c.width = static_cast<std::int32_t>(integer_of(items, count, out::kWidth, 0));
    if (const OutputAttr* d = find_item(items, count, out::kVariable)) {
        const auto* v = static_cast<const VariableDescriptor*>(address_of(*d));
        if (v == nullptr) return fail(kBadItems);
        // The column's own name and label win over the variable's.
        if (c.name.empty()) c.name = std::string(v->name, static_cast<std::size_t>(v->nameLength));
        if (c.label.empty() && v->label != nullptr)
            c.label = std::string(v->label, static_cast<std::size_t>(std::max(0, v->labelLength)));
        // A column type given beside the variable holds (its storage is
        // laid out for that type); else the variable's type.
        if (find_item(items, count, out::kColumnType) == nullptr) {
            c.type = v->type == kVariableCharacter ? kColumnText : kColumnDouble;
            c.width = v->type == kVariableCharacter ? v->length : 0;
        }
    }
    if (c.name.empty()) c.name = c.generic;
    const OutputAttr* s = find_item(items, count, out::kStorage);
    if (s == nullptr || c.name.empty()) return fail(kBadItems);
    c.storage = address_of(*s);
    if (c.type == kColumnChar) c.width = 1;
    if (c.type == kColumnText && c.width < 0) return fail(kBadItems);
    for (std::uint16_t key : {out::kColumnAttribute270, out::kColumnAttribute272}) {
        if (const OutputAttr* a = find_item(items, count, key)) c.attributes[key] = a->value;
    }
    collect_dynamics(items, count, &c.properties);
    o->columns.push_back(std::move(c));
    return 0;
}

// 298: end of columns.
std::int32_t end_columns(OutputObject* object, void*, std::int64_t, std::int64_t, OutputAttr*, MethodEntry*) {
    self(object)->columnsEnded = true;
    return 0;
}

// 316: a property of a data object (311 name, 287 value).
std::int32_t set_property(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    collect_dynamics(items, count, &self(object)->properties);
    return 0;
}

// The table that rows given to o go to: o itself when it is a table, else
// the table made from the data object o (null when there is none).
PlatformObject* rows_table(PlatformObject* o) { return as_table(o) != nullptr ? o : o->activeTable; }

// 329: add a row, read from every bound column now. On a data object the row
// goes to the table made from it; on a table, to the table.
std::int32_t add_row(OutputObject* object, void*, std::int64_t, std::int64_t, OutputAttr*, MethodEntry*) {
    PlatformObject* o = self(object);
    PlatformObject* table = rows_table(o);
    PlatformObject* data = as_table(o) != nullptr ? o->source : o;
    if (data == nullptr || !data->columnsEnded) return fail(kWrongState);
    if (table != nullptr && !table->columnValues.empty()) return fail(kWrongState);
    std::vector<Cell> row = read_row(*data);
    if (table != nullptr) table->rows.push_back(std::move(row));
    else data->rows.push_back(std::move(row));
    return 0;
}

// The table that rows by columns go to and the item of their column
// pointers (2830: length the column count, value the row count), its
// columns one per column of the data object; a status when the object
// takes no rows by columns (no table, columns not ended, rows added one by
// one, a column neither a double nor an integer) or the item is wrong.
std::int32_t by_columns(OutputObject* object, OutputAttr* items, std::int64_t count, PlatformObject*& table,
                        const OutputAttr*& values) {
    PlatformObject* o = self(object);
    table = rows_table(o);
    PlatformObject* data = as_table(o) != nullptr ? o->source : o;
    if (table == nullptr || data == nullptr || !data->columnsEnded || !table->rows.empty()) return fail(kWrongState);
    values = find_item(items, count, out::kColumnValues);
    if (values == nullptr || values->pointer == nullptr || values->value < 0 ||
        values->length != static_cast<std::int64_t>(data->columns.size()))
        return fail(kBadItems);
    for (const BoundColumn& c : data->columns)
        if (c.type != kColumnDouble && c.type != kColumnInt32 && c.type != kColumnInt64) return fail(kBadItems);
    table->columnValues.resize(data->columns.size());
    return 0;
}

// 330: add rows by columns, the plot data of a graph in one call (2830: the
// address of one pointer per column to its values, length the column count,
// value the row count; 2831, optional, the rows the table will hold in all,
// whose room it takes now). Every column of the data object is numeric (an
// integer column's values given as doubles); the rows go to the table made
// from it, which takes its rows one way only.
std::int32_t add_column_values(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    PlatformObject* table = nullptr;
    const OutputAttr* values = nullptr;
    if (const std::int32_t status = by_columns(object, items, count, table, values); status != 0) return status;
    const auto* columns = static_cast<const double* const*>(values->pointer);
    const auto n = static_cast<std::size_t>(values->value);
    const std::int64_t inAll = integer_of(items, count, out::kRowsInAll, 0);
    for (std::size_t j = 0; j < table->columnValues.size(); ++j) {
        if (n > 0 && columns[j] == nullptr) return fail(kBadItems);
        if (inAll > 0 && table->columnValues[j].capacity() < static_cast<std::size_t>(inAll))
            reserve_in_huge_pages(table->columnValues[j], static_cast<std::size_t>(inAll));
        table->columnValues[j].insert(table->columnValues[j].end(), columns[j], columns[j] + n);
    }
    return 0;
}

// 331: room for rows by columns, which the caller fills (2830: the address
// of one pointer per column, which receives where the column's new rows
// start; length the column count, value the row count). The columns grow
// by that many rows, not cleared and in huge pages, so that the caller's
// workers write them with no copy and clear their pages side by side;
// every new row is to be written before the table is emitted. Every column
// of the data object is numeric; the table takes its rows one way only.
std::int32_t add_column_room(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    PlatformObject* table = nullptr;
    const OutputAttr* room = nullptr;
    if (const std::int32_t status = by_columns(object, items, count, table, room); status != 0) return status;
    auto* starts = static_cast<double**>(room->pointer);
    const auto n = static_cast<std::size_t>(room->value);
    for (std::size_t j = 0; j < table->columnValues.size(); ++j) {
        UnsetVector<double>& c = table->columnValues[j];
        const std::size_t at = c.size();
        if (c.capacity() < at + n) reserve_in_huge_pages(c, at + n);
        c.resize(at + n);
        starts[j] = c.data() + at;
    }
    return 0;
}

// The data set that the object of a name is routed to (286), or null.
DataSet* routed_data_set(const OutputSystem& out, const std::string& name) {
    const auto r = out.routes.find(upper(name));
    return r != out.routes.end() ? r->second : nullptr;
}

// 332: whether the rows of a hidden table of this data object reach any
// reader (144: an int32 cell that receives 1 or 0): the document when it is
// read, or the data set that the object's name is routed to. A caller whose
// rows would reach no one may leave them out and still emit the table and
// the graphs over it, which the listing shows by name only.
std::int32_t hidden_rows_read(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    const OutputAttr* cell = find_item(items, count, out::kResultCell);
    if (cell == nullptr || cell->pointer == nullptr) return fail(kBadItems);
    const OutputSystem& out = OutputSystem::active();
    const bool read = out.documentRead || routed_data_set(out, self(object)->name) != nullptr;
    *static_cast<std::int32_t*>(cell->pointer) = read ? 1 : 0;
    return 0;
}

// 299: end of rows (no item, 291 = 1 or 300 = 1).
std::int32_t end_rows(OutputObject* object, void*, std::int64_t, std::int64_t, OutputAttr*, MethodEntry*) {
    PlatformObject* o = self(object);
    PlatformObject* table = rows_table(o);
    if (table != nullptr) table->rowsEnded = true;
    o->rowsEnded = true;
    return 0;
}

// 164: a fact of a factoid (296 caption, 287 value).
std::int32_t add_fact(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    const OutputAttr* value = find_item(items, count, out::kValue);
    if (value == nullptr) return fail(kBadItems);
    self(object)->facts.emplace_back(text_of(items, count, out::kLabel), item_cell(*value));
    return 0;
}

// 422: a table from a data object and a template (key 0: the result cell,
// then the data object; 339 template path; 311/287 template variables; 2640
// hidden; 784 a cell that receives the table's handle).
std::int32_t make_table(OutputObject*, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    const OutputAttr* zero[2] = {nullptr, nullptr};
    int n = 0;
    for (std::int64_t i = 0; i < count && n < 2; ++i) {
        if (items[i].key == 0) zero[n++] = &items[i];
    }
    if (n < 2) return fail(kBadItems);
    PlatformObject* data = object_of(*zero[1]);
    if (data == nullptr || data->kind != "data" || !data->columnsEnded) return fail(kWrongState);
    OutputSystem& out = OutputSystem::active();
    PlatformObject* t = out.make("kvt", "table");
    t->source = data;
    t->name = data->name;
    t->label = data->label;
    t->templatePath = text_of(items, count, out::kTemplate);
    t->hidden = integer_of(items, count, out::kHidden, 0) != 0;
    collect_dynamics(items, count, &t->dynamics);
    // Rows the data object took before any table was made from it are the
    // new table's first rows.
    t->rows = std::move(data->rows);
    data->rows.clear();
    data->activeTable = t;
    if (zero[0]->pointer != nullptr) *static_cast<OutputObject**>(zero[0]->pointer) = t;
    if (const OutputAttr* cell = find_item(items, count, out::kTable); cell != nullptr && cell->pointer != nullptr)
        *static_cast<OutputObject**>(cell->pointer) = t;
    return 0;
}

// The table's item: a copy of its rows (the table keeps them for those who
// read it later), its values by column moved in.
RenderedItem table_item(PlatformObject& t) {
    RenderedItem item;
    item.kind = RenderedItem::Kind::Table;
    item.name = t.name;
    item.label = t.label;
    item.templatePath = t.templatePath;
    item.dynamics = t.dynamics;
    item.columns = rendered_columns(*t.source);
    item.rows = t.rows;
    item.columnValues = std::move(t.columnValues);
    item.hidden = t.hidden;
    return item;
}

// Emits a table once; later calls give the same item.
std::size_t emit_table(PlatformObject* t) {
    if (t->rendered >= 0) return static_cast<std::size_t>(t->rendered);
    OutputSystem& out = OutputSystem::active();
    RenderedItem item = table_item(*t);
    if (out.dataSetOnly > 0) item.hidden = true;
    // Only a table that is not shown keeps its values by column.
    if (!item.hidden) expand_column_values(item);
    // A routed table's data set is produced when the table is emitted, with
    // its rows or with none.
    if (DataSet* routed = routed_data_set(out, item.name)) {
        item.byGroup = out.byGroup();
        append_rows(static_cast<DataSetObject*>(routed)->table, item);
        static_cast<DataSetObject*>(routed)->produced = true;
        t->deliveredTo = routed;
    }
    // A table for the data sets only keeps no rows in a document that no
    // one reads: its data set has them.
    if (out.dataSetOnly > 0 && !out.documentRead) {
        std::vector<std::vector<Cell>>().swap(item.rows);
        std::vector<UnsetVector<double>>().swap(item.columnValues);
    }
    t->rendered = static_cast<std::int64_t>(out.emit(std::move(item)));
    if (t->source != nullptr && t->source->activeTable == t) t->source->activeTable = nullptr;
    return static_cast<std::size_t>(t->rendered);
}

// 428: emit the table given as key 0; a text under key 378 follows it as
// the table's note.
std::int32_t close_table(OutputObject*, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    PlatformObject* t = table_of(find_item(items, count, out::kFirstItem));
    if (t == nullptr) return fail(kBadItems);
    emit_table(t);
    if (const OutputAttr* note = find_item(items, count, out::kTableNote); note != nullptr && note->pointer != nullptr) {
        RenderedItem item;
        item.kind = RenderedItem::Kind::Note;
        item.text = item_text(*note);
        OutputSystem::active().emit(std::move(item));
    }
    return 0;
}

// An item of the kind with the name (138), label (296) and template (339)
// that the items give.
RenderedItem named_item(RenderedItem::Kind kind, const OutputAttr* items, std::int64_t count) {
    RenderedItem item;
    item.kind = kind;
    item.name = text_of(items, count, out::kName);
    item.label = text_of(items, count, out::kLabel);
    item.templatePath = text_of(items, count, out::kTemplate);
    return item;
}

// 2826: a graph (138 name, 296 label, 310 description, 339 template, 2829
// its data tables, template variables as 311/287 pairs and under 174).
std::int32_t make_graph(OutputObject*, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    RenderedItem item = named_item(RenderedItem::Kind::Graph, items, count);
    item.description = text_of(items, count, out::kDescription);
    collect_dynamics(items, count, &item.dynamics);
    const OutputAttr* sources = find_item(items, count, out::kGraphTables);
    if (sources == nullptr) return fail(kBadItems);
    std::vector<OutputObject*> tables;
    if (sources->type == kAttrObject) tables.push_back(object_of(*sources));
    else if (sources->pointer != nullptr) {
        auto* list = static_cast<OutputObject**>(sources->pointer);
        tables.assign(list, list + std::max<std::int64_t>(0, sources->length));
    }
    for (OutputObject* o : tables) {
        PlatformObject* t = as_table(o);
        if (t == nullptr) return fail(kBadItems);
        item.sources.push_back(emit_table(t));
    }
    if (auto d = item.dynamics.find("title1"); d != item.dynamics.end()) item.title = d->second;
    OutputSystem::active().emit(std::move(item));
    return 0;
}

// 388: a matrix table from a packed symmetric matrix (339 template, 138
// name, 296 label, 389 the matrix, 390 rows, 391 columns, 408 and 398 the row
// and column labels: fixed-width names with the width in the length word, or
// an array of texts when it is 0; 267 a caption).
std::int32_t make_matrix(OutputObject*, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    const OutputAttr* m = find_item(items, count, out::kMatrix);
    const std::int64_t rows = integer_of(items, count, out::kMatrixRows, 0);
    const std::int64_t cols = integer_of(items, count, out::kMatrixColumns, 0);
    if (m == nullptr || m->pointer == nullptr || rows <= 0 || cols <= 0) return fail(kBadItems);
    const auto* packed = static_cast<const double*>(m->pointer);
    auto labels = [&](std::uint16_t key, std::int64_t n) {
        std::vector<std::string> out;
        const OutputAttr* a = find_item(items, count, key);
        for (std::int64_t i = 0; i < n; ++i) {
            if (a == nullptr || a->pointer == nullptr) out.push_back(std::to_string(i + 1));
            else if (a->length > 0)
                out.push_back(trim_right({static_cast<const char*>(a->pointer) + i * a->length, static_cast<std::size_t>(a->length)}));
            else out.push_back(static_cast<const char* const*>(a->pointer)[i]);
        }
        return out;
    };
    const std::vector<std::string> rowNames = labels(out::kRowLabels, rows);
    const std::vector<std::string> colNames = labels(out::kColumnLabels, cols);
    RenderedItem item = named_item(RenderedItem::Kind::Matrix, items, count);
    item.title = text_of(items, count, out::kCaption);
    RenderedColumn head;
    head.name = "RowName";
    head.kind = RenderedColumn::Kind::Text;
    for (const std::string& r : rowNames) head.width = std::max(head.width, static_cast<int>(r.size()));
    item.columns.push_back(head);
    for (const std::string& c : colNames) {
        RenderedColumn col;
        col.name = c;
        item.columns.push_back(col);
    }
    // "rb": a full matrix stored by rows; otherwise the packed lower triangle.
    const bool byRows = text_of(items, count, out::kMatrixStorage) == "rb";
    for (std::int64_t i = 0; i < rows; ++i) {
        std::vector<Cell> row{Cell::of_text(rowNames[static_cast<std::size_t>(i)])};
        for (std::int64_t j = 0; j < cols; ++j) {
            const std::int64_t a = std::max(i, j), b = std::min(i, j);
            row.push_back(Cell::of(byRows ? packed[i * cols + j] : packed[a * (a + 1) / 2 + b]));
        }
        item.rows.push_back(std::move(row));
    }
    OutputSystem::active().emit(std::move(item));
    return 0;
}

// 708: the data of an emitted table as a data set (784 the table, 321 the
// cell that receives the data set).
std::int32_t open_output_data(OutputObject*, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    const OutputAttr* source = find_item(items, count, out::kTable);
    const OutputAttr* cell = find_item(items, count, out::kDataSetCell);
    if (source == nullptr || cell == nullptr || cell->pointer == nullptr) return fail(kBadItems);
    PlatformObject* t = table_of(source);
    if (t == nullptr) return fail(kBadItems);
    const std::size_t index = emit_table(t);
    Table table;
    table.name = upper(t->name);
    append_rows(table, OutputSystem::active().document().items[index], false);  // the module reads the table's own columns
    DataSetObject* ds = Host::active().dataSets.openTable(std::move(table));
    OutputSystem::active().fetched[ds] = t;
    *static_cast<DataSet**>(cell->pointer) = ds;
    return 0;
}

// 494: releases a data set that 708 gave (321): its rows are freed and it
// reads as empty from then on. Any other address (a data set not fetched,
// one released already, the cell in place of the data set) is refused
// before anything is written through it.
std::int32_t release_output_data(OutputObject*, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    const OutputAttr* ds = find_item(items, count, out::kDataSetCell);
    if (ds == nullptr) return fail(kBadItems);
    DataSetObject* d = data_set_of(*ds);
    if (d == nullptr) return 0;
    if (OutputSystem::active().fetched.erase(d) == 0) return fail(kBadItems);
    d->closed = true;
    Table empty;
    empty.name = d->table.name;
    d->table = std::move(empty);
    return 0;
}

// 318: the data set (321) whose rows the data object carries.
std::int32_t take_source(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    const OutputAttr* ds = find_item(items, count, out::kDataSetCell);
    DataSetObject* d = ds != nullptr ? data_set_of(*ds) : nullptr;
    if (d == nullptr) return fail(kBadItems);
    self(object)->sourceData = d;
    return 0;
}

// 323: the rows of the object's source data set go to the data set that the
// object's name, else the source's, is routed to; nothing when neither is
// routed. Rows that a routed table delivered when it was emitted are not
// delivered again: a data set that 708 made of that table is its rows.
std::int32_t carry_source(OutputObject* object, void*, std::int64_t, std::int64_t, OutputAttr*, MethodEntry*) {
    PlatformObject* o = self(object);
    DataSetObject* source = o->sourceData;
    if (source == nullptr) return fail(kWrongState);
    OutputSystem& out = OutputSystem::active();
    DataSet* routed = routed_data_set(out, o->name.empty() ? source->table.name : o->name);
    if (routed == nullptr || routed == source) return 0;
    auto& to = static_cast<DataSetObject*>(routed)->table;
    static_cast<DataSetObject*>(routed)->produced = true;
    const auto f = out.fetched.find(source);
    if (f == out.fetched.end()) {
        append_table(to, source->table);
        return 0;
    }
    PlatformObject* table = f->second;
    if (table->deliveredTo == routed) return 0;
    append_rows(to, out.document().items[emit_table(table)]);
    table->deliveredTo = routed;
    return 0;
}

// The data set that a call names (307), given the label (296) where it has
// none; null when the call names none.
DataSetObject* labelled_data_set(std::int64_t count, OutputAttr* items) {
    const OutputAttr* ds = find_item(items, count, out::kDataSet);
    DataSetObject* d = ds != nullptr ? data_set_of(*ds) : nullptr;
    if (d != nullptr && d->table.label.empty()) d->table.label = text_of(items, count, out::kLabel);
    return d;
}

// 286: routes the object of a name to a data set (138 name, 296 label, 307
// the data set): the rows of every table of that name are added to it.
std::int32_t route(OutputObject*, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    const std::string name = text_of(items, count, out::kName);
    DataSetObject* d = name.empty() ? nullptr : labelled_data_set(count, items);
    if (d == nullptr) return fail(kBadItems);
    OutputSystem::active().routes[upper(name)] = d;
    return 0;
}

// 287: gives a data set (307) the label (296) where it has none; its rows
// come from its writer, not from a table.
std::int32_t label_data_set(OutputObject*, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    return labelled_data_set(count, items) != nullptr ? 0 : fail(kBadItems);
}

// 451: with the text "DS", tables go to data sets only; without items, that
// is undone.
std::int32_t data_set_only(OutputObject*, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    OutputSystem& out = OutputSystem::active();
    if (count > 0 && item_text(items[0]) == "DS") ++out.dataSetOnly;
    else if (out.dataSetOnly > 0) --out.dataSetOnly;
    return 0;
}

// 435: nothing to do for this system's renderers.
std::int32_t no_op(OutputObject*, void*, std::int64_t, std::int64_t, OutputAttr*, MethodEntry*) { return 0; }

}  // namespace

std::vector<Cell> read_row(const PlatformObject& data) {
    std::vector<Cell> row;
    row.reserve(data.columns.size());
    for (const BoundColumn& c : data.columns) {
        if (c.storage == nullptr) {
            row.push_back(Cell::missing());
            continue;
        }
        switch (c.type) {
        case kColumnChar: row.push_back(Cell::of_text(trim_right({static_cast<const char*>(c.storage), 1}))); break;
        case kColumnInt32: {
            std::int32_t v;
            std::memcpy(&v, c.storage, sizeof v);
            row.push_back(Cell::of_integer(v));
            break;
        }
        case kColumnInt64: {
            std::int64_t v;
            std::memcpy(&v, c.storage, sizeof v);
            row.push_back(Cell::of_integer(v));
            break;
        }
        case kColumnText:
            row.push_back(Cell::of_text(trim_right({static_cast<const char*>(c.storage), static_cast<std::size_t>(c.width)})));
            break;
        case kColumnTextHandle: {
            const char* text = *static_cast<const char* const*>(c.storage);
            row.push_back(Cell::of_text(text != nullptr ? text : ""));
            break;
        }
        default: {
            double v;
            std::memcpy(&v, c.storage, sizeof v);
            row.push_back(Cell::of(v));
            break;
        }
        }
    }
    return row;
}

std::vector<RenderedColumn> rendered_columns(const PlatformObject& data) {
    std::vector<RenderedColumn> out;
    for (const BoundColumn& c : data.columns) {
        RenderedColumn r;
        r.name = c.name;
        r.label = c.label;
        r.generic = c.generic;
        r.width = c.width;
        // "spans" names the first column of a spanning header, "spane" its last.
        if (auto s = c.properties.find("spans"); s != c.properties.end() && s->second == c.name) {
            if (auto e = c.properties.find("spane"); e != c.properties.end()) r.spanEnd = e->second;
        }
        if (auto b = c.properties.find("lowerBound"); b != c.properties.end()) r.lowerBound = std::strtod(b->second.c_str(), nullptr);
        switch (c.type) {
        case kColumnInt32:
        case kColumnInt64: r.kind = RenderedColumn::Kind::Integer; break;
        case kColumnChar:
        case kColumnText:
        case kColumnTextHandle: r.kind = RenderedColumn::Kind::Text; break;
        default: r.kind = RenderedColumn::Kind::Number; break;
        }
        out.push_back(std::move(r));
    }
    return out;
}

ClassBuilder::ClassBuilder(OutputClass* parent, std::int32_t mask) : heads_(static_cast<std::size_t>(mask) + 1, nullptr) {
    cls_.parent = parent;
    cls_.methods = heads_.data();
    cls_.mask = mask;
}

ClassBuilder& ClassBuilder::method(std::int32_t key, MethodRoutine routine, std::int32_t value, void* bound) {
    descriptors_.push_back(MethodDescriptor{routine, value});
    const auto index = static_cast<std::size_t>(static_cast<std::uint32_t>(key) & static_cast<std::uint32_t>(cls_.mask));
    entries_.push_back(MethodEntry{heads_[index], bound, &descriptors_.back(), key});
    heads_[index] = &entries_.back();
    return *this;
}

OutputSystem::OutputSystem()
    : base_(nullptr, 7),
      root_(base_.cls(), 15),
      manager_(base_.cls(), 63),
      group_(manager_.cls(), 7),
      data_(base_.cls(), 15),
      table_(base_.cls(), 7),
      factoid_(base_.cls(), 7),
      title_(base_.cls(), 7) {
    g_output = this;
    base_.method(out::kClose, &close_object);
    root_.method(out::kCreateChild, &create_child);
    manager_.method(out::kCreateChild, &create_child)
        .method(out::kTitle, &set_title)
        .method(out::kFootnote, &footnote)
        .method(out::kOpenGroup, &open_group)
        .method(out::kMakeTable, &make_table)
        .method(out::kEmitTable, &close_table)
        .method(out::kGraph, &make_graph)
        .method(out::kMatrixTable, &make_matrix)
        .method(out::kTableData, &open_output_data)
        .method(out::kReleaseTableData, &release_output_data)
        .method(out::kRouteToDataSet, &route)
        .method(out::kLabelDataSet, &label_data_set)
        .method(out::kDataSetsOnly, &data_set_only)
        .method(out::kRendererHint, &no_op);
    // A group is a manager for what is made inside it, and closes as a group.
    group_.method(out::kClose, &close_object);
    data_.method(out::kAddColumn, &add_column)
        .method(out::kEndColumns, &end_columns)
        .method(out::kAddRow, &add_row)
        .method(out::kAddColumnValues, &add_column_values)
        .method(out::kColumnRoom, &add_column_room)
        .method(out::kHiddenRowsRead, &hidden_rows_read)
        .method(out::kEndRows, &end_rows)
        .method(out::kSetProperty, &set_property)
        .method(out::kSourceDataSet, &take_source)
        .method(out::kCarrySource, &carry_source);
    table_.method(out::kAddRow, &add_row)
        .method(out::kAddColumnValues, &add_column_values)
        .method(out::kColumnRoom, &add_column_room)
        .method(out::kEndRows, &end_rows);
    factoid_.method(out::kAddFact, &add_fact).method(out::kEndRows, &end_rows);
    title_.method(out::kTitle, &set_title);
}

OutputSystem& OutputSystem::active() { return *g_output; }

OutputObject* OutputSystem::makeRoot() { return make("kvt", "root"); }

void OutputSystem::reset() {
    objects_.clear();
    groups.clear();
    routes.clear();
    fetched.clear();
    dataSetOnly = 0;
    endByGroup();
    ++step_;
}

PlatformObject* OutputSystem::make(std::string domain, std::string kind) {
    OutputClass* cls = base_.cls();
    if (kind == "root") cls = root_.cls();
    else if (kind == "manager") cls = manager_.cls();
    else if (kind == "group") cls = group_.cls();
    else if (kind == "data") cls = data_.cls();
    else if (kind == "table") cls = table_.cls();
    else if (kind == "factoid") cls = factoid_.cls();
    else if (kind == "title") cls = title_.cls();
    objects_.emplace_back();
    PlatformObject& o = objects_.back();
    o.cls = cls;
    o.domain = std::move(domain);
    o.kind = std::move(kind);
    return &o;
}

void OutputSystem::setListing(std::ostream* out, std::function<int()> lineSize) {
    listing_ = out;
    lineSize_ = std::move(lineSize);
}

std::size_t OutputSystem::emit(RenderedItem item) {
    for (const std::string& line : titles) item.procTitle += (item.procTitle.empty() ? "" : "\n") + line;
    item.byGroup = byGroup_;
    item.step = step_;
    if (byGroup_.number > 0) {
        item.groupPath.push_back(kByGroupName + std::to_string(byGroup_.number));
        item.groupLabels.push_back(byGroup_.label());
    }
    for (const PlatformObject* g : groups) {
        item.groupPath.push_back(g->name);
        item.groupLabels.push_back(g->label);
    }
    TemplateRegistry::standard().style(item);
    const std::size_t index = document_.add(std::move(item));
    if (listing_ != nullptr) {
        const RenderedItem& shown = document_.items[index];
        const int width = lineSize_ ? lineSize_() : 80;
        std::string text = render_listing_item(shown, width);
        if (!text.empty()) {
            errno = 0;
            *listing_ << render_listing_headings(shown, width, &listed_) << text << std::flush;
            if (!*listing_ && listingError_ == 0) listingError_ = errno != 0 ? errno : EIO;
        }
    }
    return index;
}

void OutputSystem::beginByGroup(std::int64_t number, std::vector<ByValue> values) {
    byGroup_ = ByGroup{number, ++byGroupSerial_, std::move(values)};
}

void OutputSystem::endByGroup() { byGroup_ = ByGroup{}; }

}  // namespace tavro::platform
