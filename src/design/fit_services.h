// The least-squares services over the current data.
#pragma once

#include <cstdint>

#include "common/proc_context.h"

namespace tavro {

// Registers the six fit services in the record.
std::int32_t zlevfx(FitServices* services);

}  // namespace tavro
