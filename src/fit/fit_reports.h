// The reports of one fit: the iteration history, the ConvergenceStatus
// table with its warnings, and the log note on how the fit ended.
#pragma once

namespace tavro {

struct ProcContext;

// The IterHistory table (ITPRINT) from the history file, inside the group
// "Itprint"; empties the file for the next fit.
void tvgiter(ProcContext* ctx);

// The ConvergenceStatus table and, after a fit that did not converge, its
// footnotes and title.
void print_convergence_status(ProcContext* ctx);

// The log note of the fit's end: converged (criterion and value), the
// iteration limit, or a step-halving or ridging failure.
void log_fit_outcome(ProcContext* ctx);

}  // namespace tavro
