// The step that runs on the current task: its procedure context and
// instance record, and the ways a stage ends the step.
#pragma once

#include <cstdint>

#include "common/proc_context.h"

namespace tavro {

// The context and instance record of the step on the current task.
ProcContext* current_context();
struct ProcInstance* current_instance();

// Ends the step with an error (message 998) naming an analysis stage that
// this version does not have; the exit code is at least 2000.
[[noreturn]] void stage_not_available(ProcContext* ctx, const char* stage);

// Ends the step with the exit code after releasing the compiled
// programming statements.
[[noreturn]] void stop_after_purging(ProcContext* ctx, std::int32_t code);

}  // namespace tavro
