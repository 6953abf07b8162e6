// The fit of a BY group as the driver runs it.
#pragma once

#include <cstdint>

#include "common/proc_context.h"
#include "report/tables.h"

namespace tavro {

// The fit tables of the step, defined once by the set-up.
void define_fit_tables(ProcContext* ctx, const ModelShape& shape);

// The fit of the current BY group through the likelihood that TIES= and the
// data form select; the group's result (0 fitted).
std::int32_t fit_stage(ProcContext* ctx);

}  // namespace tavro
