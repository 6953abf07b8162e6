/*
 * Wraps the output calls behind the detail tables, groups and factoids, so that callers handle
 * only object pointers and texts. A table needs a fixed order: create the data object, add its
 * columns and properties, call start_detail_table, add the rows, then emit. A factoid is opened,
 * given its facts one at a time and closed. New groups, tables and factoids come back through a
 * pointer cell placed in the item list.
 */
#include "host/output_keys.h"
#include "design/detail_output.h"

#include <string>

#include "tables/table_definition.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// Returns the string by value; callers keep it in a named local because the item built from
// c_str() needs it alive until output_call has run.
std::string template_path(const char* name) { return std::string("Stat.KROVEST.") + name; }

// The text is a handle, as literal_text or a message call returns it. A plain char buffer would
// also convert to void* and compile, but characters go through counted_text_item.
OutputAttr text_item(std::uint16_t key, void* text) { return text_handle_item(key, text); }

}  // namespace

OutputObject* open_detail_group(OutputObject* parent, void* name, bool flag, void* caption, const char* path) {
    OutputObject* group = nullptr;
    // The last item is either the caption or the path: path is read only when caption is null, so
    // it may be null otherwise.
    OutputAttr items[] = {object_cell_item(out::kResultCell, &group), text_item(out::kName, name),
                          flag_item(out::kGroupFlag, flag),
                          caption != nullptr ? text_item(out::kLabel, caption) : counted_text_item(out::kPath, path)};
    output_call(parent, out::kOpenGroup, items);
    return group;
}

void close_detail_object(OutputObject* object) { output_call(object, out::kClose); }

OutputObject* detail_data_object(OutputObject* manager, const char* name, void* caption, void* description) {
    return create_data_object(manager, nullptr, literal_text(name), caption, -1, description);
}

OutputAttr property_name_item(const char* name) { return counted_text_item(out::kVariableName, name); }
OutputAttr property_text_item(void* text) { return text_item(out::kValue, text); }
OutputAttr property_int_item(std::int64_t value) { return int_item(out::kValue, value); }

void set_detail_property(OutputObject* data, const char* name, std::int64_t value) {
    OutputAttr items[] = {property_name_item(name), property_int_item(value)};
    output_call(data, out::kSetProperty, items);
}

OutputObject* start_detail_table(OutputObject* manager, OutputObject* data, const char* templateName, void* header,
                                 std::initializer_list<DetailProperty> properties) {
    // Ends the column definitions, so the columns must already be on data here.
    output_call(data, out::kEndColumns);
    const std::string path = template_path(templateName);
    OutputObject* table = nullptr;
    constexpr std::size_t kMaxProperties = 4;
    // Five fixed places (table cell, data, the two Header items, template) plus a name and a value
    // for each of four properties, 13 in all.
    OutputAttr items[5 + 2 * kMaxProperties];
    std::int32_t n = 0;
    items[n++] = object_cell_item(out::kFirstItem, &table);
    items[n++] = object_item(out::kFirstItem, data);
    items[n++] = property_name_item("Header");
    items[n++] = property_text_item(header);
    std::size_t given = 0;
    for (const DetailProperty& p : properties) {
        // Properties after the fourth are dropped silently, which keeps n inside items.
        if (given++ == kMaxProperties) break;
        items[n++] = property_name_item(p.name);
        // A text takes precedence; the number counts only when text is null.
        items[n++] = p.text != nullptr ? property_text_item(p.text) : property_int_item(p.number);
    }
    items[n++] = counted_text_item(out::kTemplate, path.c_str());
    output_call(manager, out::kMakeTable, items, n);
    return table;
}

void add_detail_row(OutputObject* data) { output_call(data, out::kAddRow); }

void emit_detail_table(OutputObject* manager, OutputObject* data, OutputObject* table) {
    // Rows end before the table is emitted, so add_detail_row has to come earlier.
    output_call(data, out::kEndRows);
    OutputAttr items[] = {object_item(out::kFirstItem, table)};
    output_call(manager, out::kEmitTable, items);
}

OutputObject* open_detail_factoid(OutputObject* manager, const char* name, void* caption, void* description) {
    const std::string path = template_path(name);
    OutputObject* factoid = nullptr;
    OutputAttr items[] = {counted_text_item(out::kDomain, "kvt"),
                          counted_text_item(out::kObjectClass, "factoid"),
                          object_cell_item(out::kResultCell, &factoid),
                          int_item(out::kPlacement, -1),
                          text_item(out::kName, literal_text(name)),
                          text_item(out::kDescription, description),
                          text_item(out::kLabel, caption),
                          counted_text_item(out::kTemplate, path.c_str()),
                          text_item(out::kCaption, caption)};
    output_call(manager, out::kCreateChild, items);
    return factoid;
}

void add_detail_fact(OutputObject* factoid, void* caption, std::int64_t value) {
    OutputAttr items[] = {text_item(out::kLabel, caption), int_item(out::kValue, value)};
    output_call(factoid, out::kAddFact, items);
}

void add_detail_fact_text(OutputObject* factoid, void* caption, void* text) {
    OutputAttr items[] = {text_item(out::kLabel, caption), text_item(out::kValue, text)};
    output_call(factoid, out::kAddFact, items);
}

void close_detail_factoid(OutputObject* factoid) {
    output_call(factoid, out::kEndRows);
    close_detail_object(factoid);
}

}  // namespace tavro
