// Kernel services beyond tasks and the name/value store: the journal (kernel
// messages by id and free texts, written to the log), the clock, process
// statistics and the processor record.
#pragma once

#include "host/kernel.h"

namespace tavro::platform {

// Fills the journal, clock, statistics and machine-information slots of the
// kernel handle.
void install_kernel_services(KernelHandle* handle);

}  // namespace tavro::platform
