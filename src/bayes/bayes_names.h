// The parameters of the step and of the BY group as the Bayesian readers
// see them: a row read from an auxiliary data set follows the step's
// parameters; the group samples its own, a subsequence of them.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {

struct ProcContext;
struct ParameterName;

// The step's parameter count (the master model's design columns).
std::int32_t step_parameter_count(const ProcContext* ctx);

// Maps a row in the step's parameter order (source) onto the group's
// parameters (target): walking both lists forward, the group's k-th
// parameter takes the value of the next step parameter of its name; a name
// the step lacks (it cannot happen while the group's names come from the
// step's) takes the missing value, and the walk never passes the step's end.
void copySync(const ProcContext* ctx, const double* source, double* target);

// The names of count parameters, blank-separated, for a message.
std::string names_text(const ParameterName* names, std::int32_t count);

}  // namespace tavro
