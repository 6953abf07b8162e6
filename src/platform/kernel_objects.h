// The kernel's objects beyond events and tasks: pools of blocks, and the
// extensions of trees ("jqeavl"), associative arrays ("jqeaa") and
// formatting contexts ("jqefmt").
#pragma once

#include <cstdint>

#include "host/kernel.h"

namespace tavro::platform {

PoolAllocator* create_kernel_pool(const PoolCreateParms* parms, std::int32_t zero, const char* name);
KernelTreeExtension* load_tree_extension();
KernelAssocExtension* load_assoc_extension();
KernelFormatExtension* load_format_extension();

// Makes every block request from unnamed pools fail once count more blocks
// have been given (for tests of the callers' fallbacks); a negative count
// turns the failure off.
void fail_unnamed_pool_blocks_after(std::int64_t count);

}  // namespace tavro::platform
