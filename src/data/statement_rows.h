// The programming statements run for one observation row: the builders run
// them once per observation (at the row's own failure time when they use
// it) and, in the layouts expanded per event time, again for every row at
// risk at every event time.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;

// A first-pass run ends the step when it fails; the reruns at the event
// times go on whatever their status.
enum class StatementRun { FirstPass, EventTime };

// Starts a run of the statements for a stratum: 0, or the host's status.
std::int32_t start_statements(ProcContext* ctx);

// A run of the statements that failed: the host reports the status, the
// program is released and the step ends with code 4.
[[noreturn]] void end_after_failed_run(ProcContext* ctx, std::int32_t status);

// Runs the statements for the row whose raw inputs begin at rawInputs:
// every model variable that the program does not retain set to missing
// (a retained one keeps its value from the run before, or its initial
// value), the inputs loaded into the program's
// variables, the failure-time variable set to time when the statements use
// it, one run; then the model variables' values into values (one per model
// variable, ModelSpec order). A failing first-pass run is reported, the
// program released and the step ended with code 4.
void run_row_statements(ProcContext* ctx, const double* rawInputs, double time, StatementRun kind, double* values);

// Whether the last run of the statements deleted its observation.
bool last_run_deleted(ProcContext* ctx);

// The design row at time t of a row whose raw inputs begin at rawInputs,
// with its CLASS level indices behind them: the statements run at t (a
// run of the kind EventTime whatever its status), the model variables'
// values into values, then the p design columns into x (a missing value
// stays missing).
void design_at(ProcContext* ctx, const double* rawInputs, double t, double* values, double* x,
               StatementRun kind = StatementRun::EventTime);

}  // namespace tavro
