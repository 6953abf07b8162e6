/*
 * Turns column descriptions into lists of keyed items and sends them to the output system through
 * output_call. A definition runs in a fixed order: create_data_object makes the object, add_column
 * is called once per column, and end_columns closes the list. The builder functions fill a
 * ColumnSpec that callers may adjust before add_column translates it. Columns hold the address of
 * their storage and not its contents, so that storage must stay in place while rows are added.
 */
#include "host/output_keys.h"
#include "tables/table_definition.h"

#include <cstring>

#include "common/records.h"
#include "host/services.h"
#include "util/output_items.h"

namespace tavro {

// The text must be NUL-terminated and not null, since strlen measures it.
void* literal_text(const char* text) { return kvttxt(text, static_cast<std::int64_t>(std::strlen(text))); }

// The other builders start from this one and then change the type, so a default set here reaches
// them too.
ColumnSpec number_column(const char* name, const void* storage, void* label) {
    ColumnSpec c;
    c.type = kColumnDouble;
    c.name = literal_text(name);
    c.label = label;
    c.storage = storage;
    return c;
}

// `wide` must match the storage: true for 8-byte integers, false for 4-byte ones.
ColumnSpec integer_column(const char* name, const void* storage, bool wide, void* label) {
    ColumnSpec c = number_column(name, storage, label);
    c.type = wide ? kColumnInt64 : kColumnInt32;
    return c;
}

ColumnSpec text_column(const char* name, std::int32_t width, const void* storage, void* label) {
    ColumnSpec c = number_column(name, storage, label);
    c.type = kColumnText;
    c.width = width;
    return c;
}

ColumnSpec char_column(const char* name, const void* storage, void* label) {
    ColumnSpec c = number_column(name, storage, label);
    c.type = kColumnChar;
    return c;
}

void* label_text(Message label) { return kvtmsg(label); }

OutputObject* create_data_object(OutputObject* manager, OutputObject** slot, void* name, void* label,
                                 std::int32_t attr336, void* description) {
    // Stays null if the call delivers no object, and that null then reaches both the slot and the
    // caller.
    OutputObject* object = nullptr;
    OutputAttr items[8] = {counted_text_item(out::kDomain, "kvt"), counted_text_item(out::kObjectClass, "data"), object_cell_item(out::kResultCell, &object),
                           int_item(out::kPlacement, -1),             text_handle_item(out::kName, name), text_handle_item(out::kLabel, label)};
    // Counts the six items of the initializer above; the two optional ones go behind them and fill
    // the array to its eighth place. Adding a fixed item means raising this number and the array
    // size.
    std::int32_t n = 6;
    if (attr336 >= 0) items[n++] = int_item(out::kDataObjectOption, attr336);
    if (description != nullptr) items[n++] = text_handle_item(out::kDescription, description);
    output_call(manager, out::kCreateChild, items, n);
    if (slot != nullptr) *slot = object;
    return object;
}

void add_column(OutputObject* object, const ColumnSpec& c) {
    constexpr std::int32_t kMaxExtra = 8;
    OutputAttr items[8 + kMaxExtra];
    std::int32_t n = 0;
    // With a descriptor, the name and type are sent only to override what it supplies. Without one
    // nothing else supplies them, so both always go.
    if (c.descriptor != nullptr) {
        items[n++] = descriptor_item(out::kVariable, c.descriptor);
        if (c.name != nullptr) items[n++] = text_handle_item(out::kName, c.name);
        if (c.typeGiven) items[n++] = int_item(out::kColumnType, c.type);
    } else {
        items[n++] = int_item(out::kColumnType, c.type);
        items[n++] = text_handle_item(out::kName, c.name);
    }
    if (c.label != nullptr) items[n++] = text_handle_item(out::kLabel, c.label);
    // When the descriptor decides the type, c.type is merely the default and says nothing about
    // the column, hence the second condition.
    if (c.type == kColumnText && (c.descriptor == nullptr || c.typeGiven)) items[n++] = int_item(out::kWidth, c.width);
    items[n++] = address_item(out::kStorage, c.storage);
    if (c.generic != nullptr) items[n++] = text_handle_item(out::kTemplate, c.generic);
    // Tests the sign because 0 is a value to be sent; -1 means absent.
    if (c.attr272 >= 0) items[n++] = int_item(out::kColumnAttribute272, c.attr272);
    if (c.attr270 >= 0) items[n++] = int_item(out::kColumnAttribute270, c.attr270);
    for (std::int32_t k = 0; k < c.extraCount && k < kMaxExtra; ++k) items[n++] = c.extra[k];
    output_call(object, out::kAddColumn, items, n);
}

void end_columns(OutputObject* object) { output_call(object, out::kEndColumns); }

// Each column is bound to its own stretch of strataText, so one buffer holding all the codes
// serves every row. With no strata variables nothing is added.
void add_strata_columns(OutputObject* object, const ProcContext* ctx, char* strataText) {
    const auto* strata = ctx->requests.strataVariables;
    for (std::int32_t k = 0; k < ctx->requests.strataVariableCount; ++k) {
        const StrataVariable& s = strata[k];
        void* name = kvttxt(s.name, s.nameLength);
        ColumnSpec c = text_column("", s.codeWidth, strataText + s.codeOffset, name);
        // Replaces the name set by text_column with the counted handle, which also serves as the
        // label.
        c.name = name;
        c.generic = literal_text("GenericStrVar");
        add_column(object, c);
    }
}

}  // namespace tavro
