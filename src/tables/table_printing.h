// Printing a table from its data object: start it against its template with
// the template's variables, add one row per filling of the bound storage,
// end the rows and emit it. Every status is checked by the output-failure
// exit, which returns only for the benign status.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "common/proc_context.h"
#include "util/output_items.h"

namespace tavro {

// A template variable: its name (311) and value (287), as text of the
// length (blank padding included) or as an integer.
struct TemplateVariable {
    const char* name;
    const char* text = nullptr;
    std::int64_t length = 0;
    std::int64_t number = 0;
};

// Starts a table of the data object against the template
// ("Stat.Tavro.<name>") with the variables, hidden when asked (the plot
// data behind a graph); the table goes to currentTable.
void begin_table(ProcContext* ctx, OutputObject* data, const char* templatePath,
                 std::initializer_list<TemplateVariable> variables = {}, bool hidden = false);
// Adds a row of what the bound storage holds now.
void add_table_row(OutputObject* data);
// Ends the rows and emits the current table.
void finish_table(ProcContext* ctx, OutputObject* data);

}  // namespace tavro
