// Graphs drawn from hidden tables of plot data: the table, started against
// its phantom template (shown only when asked), and the request of a graph
// of the host's graph templates over it with the graph's template
// variables.
#pragma once

#include <string>
#include <vector>

#include "common/proc_context.h"
#include "host/output_object.h"

namespace tavro {

// A template variable of a graph, as text.
struct GraphVariable {
    std::string name, value;
};

// A template variable holding a number, in digits that read back exactly.
GraphVariable number_variable(std::string name, double value);

// Starts a table of the plot data object against the template; hidden
// unless `shown`. The table goes to currentTable; finish_table emits it.
void begin_plot_table(ProcContext* ctx, OutputObject* data, const char* templatePath, bool shown);

// Adds `rows` rows to the plot table in one hand-over: columns[j] points at
// the values of the data object's column j, in row order (every column of
// the object numeric). A table takes its rows either so or row by row.
// With rowsInAll, the rows that the table will hold once every slice is
// handed over, the table takes that room at once (a graph of 10^6 points
// handed over in slices then fills its columns without moving them).
void add_plot_columns(OutputObject* data, const std::vector<const double*>& columns, std::int64_t rows,
                      std::int64_t rowsInAll = 0);

// Takes room for `rows` rows at the end of the plot table's columns (every
// column of the data object numeric, `columns` of them) and returns where
// each column's new rows start (nothing when the table refuses). The room is not cleared: the caller writes
// every one of those rows, from any threads, before the table is finished.
std::vector<double*> plot_column_room(OutputObject* data, std::size_t columns, std::int64_t rows);

// Whether the rows of a hidden table of the data object reach any reader
// (the --html page, the JSON file or a data set the table is routed to).
// When they do not, a graph's data need not be made: the table and the
// graphs over it are emitted all the same, and the listing names them.
bool hidden_rows_read(OutputObject* data);

// The items of a graph request: its template variables as pairs of name
// (311) and value (287); the counted array of its data tables (2829); the
// counted array of further items (174) over `items`, which must outlive
// the call.
std::vector<OutputAttr> graph_variable_items(const std::vector<GraphVariable>& variables);
OutputAttr graph_sources_item(OutputObject** sources, std::int64_t count);
OutputAttr further_variables_item(std::vector<OutputAttr>& items);

// Requests the graph `name` of the template over the table, titled `title`
// (its first title line), described by `description`, with the variables.
void request_graph(ProcContext* ctx, OutputObject* table, const char* name, const std::string& title, const char* description,
                   const char* templatePath, const std::vector<GraphVariable>& variables);

}  // namespace tavro
