// The columns of the constructed effects at the current observation.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

// Evaluates one constructed effect into its columnBuffer (a later part of a
// split group into its group's buffer).
void zlevGetEftVarCols(LevelBlock* lb, ConstructedEffect* effect);
// Fills the columns of model effect e in row; 1 when the effect is a single
// constructed component, else 0.
std::int32_t zlevGetEfCols(LevelBlock* lb, std::int32_t e, double* row);
// Fills the columns of the run of n effects from e (0: the expanded copies
// of e); the total number of columns.
std::int32_t zlevGetEfNosepCols(LevelBlock* lb, std::int32_t e, std::int32_t n, double* row, void* ignored);

}  // namespace tavro
