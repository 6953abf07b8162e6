// Hidden plot tables and the graph requests over them.
#include "tables/graph_request.h"

#include <cstdio>
#include <utility>

#include "host/output_keys.h"
#include "host/services.h"
#include "tables/table_printing.h"
#include "util/output_items.h"

namespace tavro {

// The flag turns round here: begin_table asks whether to hide. It also replaces currentTable, so a
// table begun earlier must be finished first.
void begin_plot_table(ProcContext* ctx, OutputObject* data, const char* templatePath, bool shown) {
    begin_table(ctx, data, templatePath, {}, !shown);
}

// The item carries the address of the vector's own pointer array, with the column count as its
// length and the row count as its value. A slice of 1000 rows of 3 columns out of 10^6 rows gives
// length 3, value 1000 and rowsInAll 1000000.
void add_plot_columns(OutputObject* data, const std::vector<const double*>& columns, std::int64_t rows,
                      std::int64_t rowsInAll) {
    OutputAttr values{};
    values.key = out::kColumnValues;
    values.type = kAttrAddress;
    values.pointer = const_cast<const double**>(columns.data());
    values.length = static_cast<std::int64_t>(columns.size());
    values.value = rows;
    OutputAttr items[] = {values, int_item(out::kRowsInAll, rowsInAll)};
    output_call(data, out::kAddColumnValues, items);
}

// Uses the same key as add_plot_columns, but here the pointer array is for the call to fill. A
// nonzero status empties the result, so callers must test for that before indexing by column.
std::vector<double*> plot_column_room(OutputObject* data, std::size_t columns, std::int64_t rows) {
    std::vector<double*> starts(columns, nullptr);
    OutputAttr room{};
    room.key = out::kColumnValues;
    room.type = kAttrAddress;
    room.pointer = starts.data();
    room.length = static_cast<std::int64_t>(columns);
    room.value = rows;
    OutputAttr items[] = {room};
    if (output_call(data, out::kColumnRoom, items) != 0) starts.clear();
    return starts;
}

bool hidden_rows_read(OutputObject* data) {
    // Starts at 1 so that a call which succeeds without writing the cell also counts as read.
    std::int32_t read = 1;
    OutputAttr items[] = {address_item(out::kResultCell, &read)};
    // An output system that cannot tell (or has no data object) is taken to read them.
    if (output_call(data, out::kHiddenRowsRead, items) != 0) return true;
    return read != 0;
}

// 17 significant digits identify a double exactly: 0.1 becomes 0.10000000000000001. The longest
// finite result, such as -1.7976931348623157e+308, has 24 characters and fits the buffer.
GraphVariable number_variable(std::string name, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return {std::move(name), text};
}

std::vector<OutputAttr> graph_variable_items(const std::vector<GraphVariable>& variables) {
    std::vector<OutputAttr> items;
    // By reference, so that c_str() points into the caller's strings and not into a loop copy;
    // `variables` must outlive the items.
    for (const GraphVariable& v : variables) {
        items.push_back(counted_text_item(out::kVariableName, v.name.c_str()));
        items.push_back(text_handle_item(out::kValue, kvttxt(v.value.c_str(), static_cast<std::int64_t>(v.value.size()))));
    }
    return items;
}

OutputAttr graph_sources_item(OutputObject** sources, std::int64_t count) {
    OutputAttr a{};
    a.key = out::kGraphTables;
    a.type = kAttrObjectArray;
    a.pointer = sources;
    a.length = count;
    return a;
}

// Takes the vector's present address and size, so it must be complete by now: a later push_back
// could move the elements and would not be counted.
OutputAttr further_variables_item(std::vector<OutputAttr>& items) {
    OutputAttr a{};
    a.key = out::kGraphVariables;
    a.type = kAttrItemArray;
    a.pointer = items.data();
    a.length = static_cast<std::int64_t>(items.size());
    return a;
}

void request_graph(ProcContext* ctx, OutputObject* table, const char* name, const std::string& title, const char* description,
                   const char* templatePath, const std::vector<GraphVariable>& variables) {
    // This vector and the sources array are locals whose addresses go into the items; they have to
    // live until output_call returns.
    std::vector<OutputAttr> dynamics = graph_variable_items(variables);
    OutputObject* sources[1] = {table};
    // The title goes in twice, as the graph's label and as the value of title1. title1 sits among
    // the outer items, apart from the caller's variables, which travel in the nested array.
    OutputAttr items[] = {text_handle_item(out::kName, kvttxt(name, -1)),
                          text_handle_item(out::kLabel, kvttxt(title.c_str(), static_cast<std::int64_t>(title.size()))),
                          text_handle_item(out::kDescription, kvttxt(description, -1)),
                          counted_text_item(out::kTemplate, templatePath),
                          graph_sources_item(sources, 1),
                          further_variables_item(dynamics),
                          counted_text_item(out::kVariableName, "title1"),
                          text_handle_item(out::kValue, kvttxt(title.c_str(), static_cast<std::int64_t>(title.size())))};
    output_call(ctx->report.outputManager, out::kGraph, items);
}

}  // namespace tavro
