// The variables of the output data sets of OUTPUT OUT= and OUTEST=, defined
// once per step before the first BY group.
#pragma once

#include <cstdint>
#include <vector>

#include "host/messages.h"

namespace tavro {

struct ProcContext;
struct DataSet;
struct VariableList;
struct VariableDescriptor;
struct StatisticName;
struct ParameterName;

// One statistic variable of OUT=: its cell of the statistics
// (output/statistic_cells.h), its name, its label's message and the
// parameter a list statistic's label names (null otherwise).
struct StatisticVariable {
    std::int32_t cell;
    const StatisticName* name;
    Message label;
    const ParameterName* parameter;
};

// Defines the statistic variable d of output data set ds on list, bound to
// the address target. A name already taken in ds (by a copied variable or
// an earlier statistic) gets the host's first free numbered suffix, and
// the log names the new name and the statement that asked for the old one.
void define_statistic_variable(DataSet* ds, VariableList* list, const VariableDescriptor& d, std::intptr_t target,
                               const char* statement);

// OUT='s statistic variables in the order they are defined: the requests in
// order, a list statistic's names in parameter order.
std::vector<StatisticVariable> statistic_variables(const ProcContext* ctx);

// OUT=: the input variables, then the statistics in request order, each
// bound to its cell of ctx->output.outputValues and labelled; the writer goes to
// ctx->output.outputWriter. 1 when the host refuses the definition list.
std::int32_t tvgout2(ProcContext* ctx);

// OUTEST=: BY variables, _TIES_, _TYPE_, _STATUS_, _NAME_, the parameters,
// the offset variable, _LNLIKE_, bound to ctx->output.outestRow's fields and the
// step's estimate row; the writer goes to ctx->output.outestWriter.
void tvgoute(ProcContext* ctx);

}  // namespace tavro
