// The shared pattern of the printed-table definitions: create a data object
// under the output manager, add its columns bound to storage, end the
// columns. Every method status is checked; a failure goes to the
// output-failure exit, and after the benign status the definition goes on.
#pragma once

#include <cstdint>

#include "common/proc_context.h"
#include "host/data_set.h"
#include "host/messages.h"
#include "host/output_object.h"

namespace tavro {

// One column: its type, name and label (text handles; no label when null),
// text width, storage, generic column name (null when none) and the
// integer attributes 270 and 272 (absent when negative). A column modelled
// on a host variable passes its descriptor, which gives the name and the
// label that the column does not give itself, and the type unless typeGiven
// (then type and width hold). Further items (such as named properties, 311
// and 287) may follow.
struct ColumnSpec {
    std::int32_t type = kColumnDouble;
    void* name = nullptr;
    void* label = nullptr;
    std::int32_t width = 0;
    const void* storage = nullptr;
    void* generic = nullptr;
    std::int32_t attr270 = -1;
    std::int32_t attr272 = -1;
    const VariableDescriptor* descriptor = nullptr;
    bool typeGiven = false;
    const OutputAttr* extra = nullptr;
    std::int32_t extraCount = 0;
};

// A double column named by a literal.
ColumnSpec number_column(const char* name, const void* storage, void* label = nullptr);
// A 32-bit or 64-bit integer column named by a literal.
ColumnSpec integer_column(const char* name, const void* storage, bool wide, void* label = nullptr);
// A blank-padded text column of the width, named by a literal.
ColumnSpec text_column(const char* name, std::int32_t width, const void* storage, void* label = nullptr);
// A one-byte column named by a literal.
ColumnSpec char_column(const char* name, const void* storage, void* label = nullptr);

// The text handle of a label, a title or a note of the tables (msg::label).
void* label_text(Message label);
// The text handle of a literal.
void* literal_text(const char* text);

// Creates a data object (147 on the manager): domain "kvt", class "data",
// name and label (text handles), and the second label when given; attr336
// is passed when not negative. The object is stored in the slot before the
// columns are added.
OutputObject* create_data_object(OutputObject* manager, OutputObject** slot, void* name, void* label,
                                 std::int32_t attr336 = -1, void* description = nullptr);
void add_column(OutputObject* object, const ColumnSpec& column);
void end_columns(OutputObject* object);

// One text column per STRATA variable, named and labelled by the variable,
// of its code width, bound to its code in the strata text, with the generic
// column name "GenericStrVar".
void add_strata_columns(OutputObject* object, const ProcContext* ctx, char* strataText);

}  // namespace tavro
