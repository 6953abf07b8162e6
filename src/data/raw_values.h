// The raw values of an observation row into the programming statements'
// variables: the numeric inputs one double each, then the other inputs,
// stored end to end in the row with their own byte lengths.
#pragma once

#include <cstdint>

#include "common/proc_context.h"

namespace tavro {

// Copies count values laid end to end from source: value i takes lengths[i]
// bytes and goes to targets[i]; a length of 0 copies nothing and does not
// advance the source; count <= 0 copies nothing.
void tvgcval(const char* source, char* const* targets, std::int32_t count, const std::int16_t* lengths);

// Loads the program's inputs from the raw area of a row (its first numeric
// input at rawInputs): each numeric input into its program variable, then
// the packed values behind them (skipped when there are none). The caller
// runs the statements next.
void load_raw_inputs(const ProcContext* ctx, const double* rawInputs);

}  // namespace tavro
