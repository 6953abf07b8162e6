// The procedure driver and the routines that frame a step.
#pragma once

#include <cstdint>

#include "common/cox_fit.h"
#include "common/proc_context.h"

namespace tavro {

// The driver: the host calls it once per procedure step through the control
// node. Every way out goes through the host's exit service.
void qobtavro();

// Makes the instance record, opens printing, records the line sizes and reads
// the DEBUG option.
void xinit();

// The end-of-task routine: releases what the step holds outside the pools.
// Returns 1 when it ran, 0 when it had already run.
std::int32_t tavroEndofTask();

// The statement phase.
void tvginit(ProcContext* ctx);

// The walk over the parsed statements: pre-scans, dispatch to the readers
// and the checks across statements.
void walk_statements(ProcContext* ctx, const struct StatementNode* chain);

// The per-statement check that the host parser calls.
std::int32_t bcheck(void* callbackArgs);

// The analysis set-up of a step, between the statement phase and the BY
// groups: the observation row and its bindings, the printed tables, the
// OUTSCORES= data set and the sequential utility files.
void tvggset(ProcContext* ctx);
// The part of the set-up after the observation row: requests whose stages
// this version lacks end the step, the product-limit record, the printed
// tables of the data summaries and the utility files.
void prepare_group_output(ProcContext* ctx);

// The group's paged score-row file (the risk-set mean file), when the step
// has one: opened with the row width and a page size from the largest
// stratum's event times (a failure ends the step: message 718, 1020), and
// closed with its record cleared.
void open_score_row_file(ProcContext* ctx);
void close_score_row_file(ProcContext* ctx);

// The loop over the BY groups of the input data: per group its pool, the
// data pass, the printed summaries and the fit through its slot; the pool
// and the utility files are released at the group's end.
void run_by_groups(ProcContext* ctx);

// The stages that the driver calls through slots: the analysis after the
// statement phase (the set-up and the BY groups), and the fit of a BY group
// into the group's fit record (its arrays made by the driver), which
// returns the group's result (0 fitted, nonzero not). A null fit slot
// ends the step as a stage this version lacks. Tests of the earlier stages
// put their own routines in the slots.
using AnalysisFn = void (*)(ProcContext* ctx);
using GroupStageFn = std::int32_t (*)(ProcContext* ctx, CoxFit& fit);
struct DriverStages {
    AnalysisFn analysis = nullptr;
    GroupStageFn fit = nullptr;
};
// The analysis of a step: tvggset, then the BY groups.
void run_analysis(ProcContext* ctx);
DriverStages& driver_stages();

}  // namespace tavro
