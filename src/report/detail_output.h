// How the constructed-effect detail tables drive the output system: groups,
// tables made from a data object and a "Stat.KROVEST." template, and
// factoids. Every call's status is checked (a failure goes to the
// output-failure exit).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "host/output_object.h"

namespace tavro {

// 300 on parent: a group with the name, the flag (286), and the caption
// (296) or, when the caption is null, the path text (288).
OutputObject* open_detail_group(OutputObject* parent, void* name, bool flag, void* caption, const char* path);
// Method 4: closes a group or a factoid.
void close_detail_object(OutputObject* object);

// 147 on the manager: a data object with the name, caption (296) and second
// caption (310).
OutputObject* detail_data_object(OutputObject* manager, const char* name, void* caption, void* description);

// A template variable: its name and value (a text handle, or an integer).
struct DetailProperty {
    const char* name;
    void* text;
    std::int64_t number = 0;
};

// Sets an integer property of a data object (316).
void set_detail_property(OutputObject* data, const char* name, std::int64_t value);

// Ends the columns (298) and makes the table (422) from template
// "Stat.KROVEST.<templateName>" with "Header" = header and the properties.
OutputObject* start_detail_table(OutputObject* manager, OutputObject* data, const char* templateName, void* header,
                                 std::initializer_list<DetailProperty> properties = {});
// Adds a row read from the columns' storage (329).
void add_detail_row(OutputObject* data);
// Ends the rows (299) and emits the table (428).
void emit_detail_table(OutputObject* manager, OutputObject* data, OutputObject* table);

// A named property of a column (311, 287): an integer, or a text handle.
OutputAttr property_name_item(const char* name);
OutputAttr property_text_item(void* text);
OutputAttr property_int_item(std::int64_t value);

// 147 on the manager: a factoid with the name, template
// "Stat.KROVEST.<templateName>", caption (267 and 296) and second caption.
OutputObject* open_detail_factoid(OutputObject* manager, const char* name, void* caption, void* description);
// 164: an entry with the caption and an integer or text-handle value.
void add_detail_fact(OutputObject* factoid, void* caption, std::int64_t value);
void add_detail_fact_text(OutputObject* factoid, void* caption, void* text);
// Ends the entries (299) and closes the factoid.
void close_detail_factoid(OutputObject* factoid);

}  // namespace tavro
