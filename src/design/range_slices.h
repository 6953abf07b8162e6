// The ranges of the continuous variables over a BY group's observations,
// read in slices (on the kernel's workers under THREADS) when no CLASS
// variable needs the one-by-one level collection.
#pragma once

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "effects/level_work.h"

namespace tavro {

// Observations below this many in a group are read one by one.
inline constexpr std::int64_t kRangeSlicesLeast = 16384;
// The observations of one slice (one job of a worker).
inline constexpr std::int64_t kRangeSliceRows = 8192;

// Inputs: the design block lb over its BY group, the level work record
// (no filter) and its model. Output: work->minimum and work->maximum of
// every continuous variable over the group's complete observations (every
// one under kSpecKeepIncomplete), as the serial pass of zlevadd leaves
// them, the equal values of either sign included (the first in input order
// wins, as there); the work record in the serial mode. Work: a record and
// a range pair per slice. On one thread the slices run in turn on the
// caller's: reading by number skips the current-observation machinery of
// the one-by-one pass. False, nothing changed, when the model has CLASS
// variables, a filter or reads across BY groups, the group is small, or
// its observations cannot be read by number; the caller then collects one
// by one.
//
// Safe because the read of an observation depends on that observation
// alone and the ranges keep no order but the slices', combined in order.
bool collect_ranges_in_slices(LevelBlock* lb, LevelWork* work, ModelSpec* model);

}  // namespace tavro
