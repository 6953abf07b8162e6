// The variables of the output data sets of OUTPUT OUT= and OUTEST=, defined
// once per step before the first BY group.
#pragma once

#include <cstdint>
#include <vector>

#include "host/messages.h"

namespace tavro {

struct ProcContext;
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
