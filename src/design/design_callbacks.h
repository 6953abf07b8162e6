// Calls through the design block's data callbacks, and their installation.
#pragma once

#include <cstdint>

#include "common/proc_context.h"
#include "host/services.h"

namespace tavro {

// The block's init and next callbacks (host-callable handles in its cells).
inline std::int32_t design_init(LevelBlock* lb) { return lb->byInitCallback(lb); }
inline std::int32_t design_next(LevelBlock* lb) { return lb->byNextCallback(lb); }

// Ends the step (1012) after a failed registration of a design routine.
[[noreturn]] void design_routine_not_registered();

// Registers a routine in an empty cell as a host-callable handle; a failed
// registration ends the step.
template <class Fn>
void register_design_routine(Fn routine, Fn* cell) {
    if (*cell != nullptr) return;
    if (vir2g_typed(routine, cell, current_task()->loaderHandle, v_global_pidb_anchor) == 0 && *cell != nullptr) return;
    design_routine_not_registered();
}
// Registers GetVals in the block's empty values cell.
void install_values_callback(LevelBlock* lb);
// Registers the default init, next and values callbacks in the cells that
// are still empty (the across-BY readers when the model reads across BY
// groups).
void install_design_callbacks(LevelBlock* lb);

}  // namespace tavro
