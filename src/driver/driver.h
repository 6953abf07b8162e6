// The procedure driver and the routines that frame a step.
#pragma once

#include <cstdint>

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

// The context and instance record of the step on the current task.
ProcContext* current_context();
struct ProcInstance* current_instance();

}  // namespace tavro
