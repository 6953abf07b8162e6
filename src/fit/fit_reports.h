// The reports of one fit: the iteration history, the ConvergenceStatus
// table with its warnings, and the log note on how the fit ended.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct ProcContext;

// The IterHistory table (ITPRINT) from the history file, inside the group
// "Itprint"; empties the file for the next fit.
void tvgiter(ProcContext* ctx);

// The ConvergenceStatus table and, after a fit that did not converge, its
// footnotes and title; after one that converged, a footnote for each
// estimate in divergent (parameter positions) that may be infinite.
void print_convergence_status(ProcContext* ctx, const std::vector<std::int32_t>& divergent);

// The log note of the fit's end: converged (criterion and value), the
// iteration limit, or a step-halving or ridging failure; then a warning for
// each estimate in divergent. Warnings are followed by the BY group's note.
void log_fit_outcome(ProcContext* ctx, const std::vector<std::int32_t>& divergent);

}  // namespace tavro
