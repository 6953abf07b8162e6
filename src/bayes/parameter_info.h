// The ParmInfo table of a Bayesian analysis: which effect, and which
// levels of its CLASS variables, each regression parameter stands for.
#pragma once

namespace tavro {

struct ProcContext;

// Prints the table when the BY group's model has CLASS variables or
// constructed effects: columns Parameter, Effect and one per constructed
// effect, then one per CLASS variable, that an effect uses (for the
// parameters of the effects that contain it, the label of the constructed
// effect's column or the CLASS level's text; else blank). Inputs: the
// group's ModelSpec (its effects' first columns, column counts, constructed
// and CLASS components and the level rows of their columns, the constructed
// effects' column labels and the CLASS variables' level texts) and the
// group's parameter names. A model with neither prints nothing.
void tvgbppi(ProcContext* ctx);

}  // namespace tavro
