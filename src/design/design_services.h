// Services around the design rows: per-effect means of summed rows, the
// packed cross-product accumulator, the note on one-level CLASS variables,
// the teardown of the design structures and the value buffers without
// level collection.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

// From the weighted column sums of a group's design rows: the mean of every
// effect (scale times its summed columns, divided by divisors[e] when given
// and nonzero) and, for effects with SPLINE, POLYNOMIAL or COLLECTION-with-
// continuous components, the per-column effectMeans. Nothing when columnSums
// or means is null.
void zlevEfMeans(LevelBlock* lb, const double* columnSums, double* means, const double* divisors, double scale);

// Adds w z z' to the packed lower triangle A of order columnCount + n, z the
// current design row followed by the n extra values; 1 when added, 0 when a
// value is missing or w is 0 or missing.
std::int32_t zlevscp(double w, LevelBlock* lb, double* A, std::int32_t n, const double* extra);

// Note 172/398 for every CLASS variable with exactly one level; 0.
std::int32_t zlevchk(LevelBlock* lb);

// Releases what the bits ask for (see design_teardown.cpp); 0.
std::int32_t zlevtrm(LevelBlock* lb, std::int32_t bits);

// Without level collection: the holder (when absent), the value buffers
// from pool and the default data callbacks of the block; 1 when the block
// has no model, else 0.
std::int32_t zlevseci(LevelBlock* lb, HostPool* pool);

}  // namespace tavro
