// Graphs drawn from hidden tables of plot data: the table, started against
// its phantom template (shown only when asked), and the request of a graph
// of the host's graph templates over it with the graph's template
// variables.
#pragma once

#include <string>
#include <vector>

#include "common/proc_context.h"

namespace tavro {

// A template variable of a graph, as text.
struct GraphVariable {
    std::string name, value;
};

// Starts a table of the plot data object against the template; hidden
// unless `shown`. The table goes to currentTable; finish_table emits it.
void begin_plot_table(ProcContext* ctx, OutputObject* data, const char* templatePath, bool shown);

// Requests the graph `name` of the template over the table, titled `title`
// (its first title line), described by `description`, with the variables.
void request_graph(ProcContext* ctx, OutputObject* table, const char* name, const std::string& title, const char* description,
                   const char* templatePath, const std::vector<GraphVariable>& variables);

}  // namespace tavro
