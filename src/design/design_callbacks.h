// Calls through the design block's data callbacks, and their installation.
#pragma once

#include <cstdint>

#include "common/proc_context.h"

namespace tavro {

// The block's init and next callbacks (host-callable handles in its cells).
inline std::int32_t design_init(LevelBlock* lb) { return reinterpret_cast<DesignInitFn>(lb->byInitCallback)(lb); }
inline std::int32_t design_next(LevelBlock* lb) { return reinterpret_cast<DesignNextFn>(lb->byNextCallback)(lb); }

// Registers a routine in an empty cell as a host-callable handle; a failed
// registration ends the step (1012).
void register_design_routine(void* routine, void** cell);
// Registers GetVals in the block's empty values cell.
void install_values_callback(LevelBlock* lb);
// Registers the default init, next and values callbacks in the cells that
// are still empty (the across-BY readers when the model reads across BY
// groups).
void install_design_callbacks(LevelBlock* lb);

}  // namespace tavro
