// The per-pass set-up of the constructed effects: knots, bases, scalings,
// lag designs and column buffers.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

// Sets up every constructed effect of lb->modelSpec; nonzero on failure
// (reported here).
std::int32_t zlevefti(LevelBlock* lb);

}  // namespace tavro
