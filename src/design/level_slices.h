// The CLASS levels and continuous ranges of a BY group's observations, read
// in slices (on the kernel's workers under THREADS) beside the ranges alone
// of design/range_slices.h.
#pragma once

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "effects/level_work.h"

namespace tavro {

// Inputs: the design block lb over its BY group, the level work record
// (no filter) and its model, which has CLASS variables. Output: the work
// record's level sets, level counts and continuous ranges as the serial
// pass of zlevadd leaves them (the same levels in the same order of first
// appearance, frequencies, representatives and ranges); the work record in
// the serial mode. Work: per slice of kRangeSliceRows observations, its
// levels in the order it first saw them, with their weights and
// representatives, and its ranges. On one thread the slices run in turn on
// the caller's. False, nothing changed, when the model reads across BY
// groups, the group is small or its observations cannot be read by number;
// the caller then collects one by one.
//
// Safe because the read of an observation depends on that observation
// alone, and the slices' levels are added to the level sets on the calling
// thread in slice order (add_level), each slice's in the order it saw them.
bool collect_levels_in_slices(LevelBlock* lb, LevelWork* work, ModelSpec* model);

}  // namespace tavro
