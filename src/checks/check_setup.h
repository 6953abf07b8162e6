// The set-up of the model checks (ZPH, EV) once per step, before any BY
// group is read: requests that the model's form does not allow are dropped
// with a warning, and a model that will have nothing to check gets a note.
#pragma once

namespace tavro {

struct ProcContext;

void prepare_model_checks(ProcContext* ctx);

// Whether the checks draw their graphs: unless graphics are off or PLOTS=NONE.
bool check_graphs_on(const ProcContext* ctx);

}  // namespace tavro
