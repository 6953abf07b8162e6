// The ParmInfo table of a Bayesian analysis: which effect, and which
// levels of its CLASS variables, each regression parameter stands for.
#pragma once

namespace tavro {

struct ProcContext;

// Prints the table when the BY group's model has CLASS variables: columns
// Parameter, Effect and one per CLASS variable that an effect uses (its
// level text for the parameters of the effects that contain it, else
// blank). Inputs: the group's ModelSpec (its effects' first columns,
// column counts, CLASS components and the level rows of their columns, and
// its CLASS variables' level texts) and the group's parameter names. A
// model without CLASS variables, or with constructed effects (whose
// columns carry no CLASS levels here), prints nothing.
void tvgbppi(ProcContext* ctx);

}  // namespace tavro
