// The risk-set builder's first pass cut into slices on the kernel's
// workers, for a stratum whose rows the files hold in memory.
#pragma once

#include <cstdint>

#include "data/builder_steps.h"

namespace tavro::builder {

// Stratum rows below this many take the first pass on the step's thread.
inline constexpr std::int64_t kSlicedFirstPassLeast = 16384;

// The first pass of first_pass (risk_set_builder.cpp) with the same
// results to the bit, on the workers. Inputs: the stratum's rowsRead sorted
// observation rows at startPosition of b.input; the output file out,
// positioned where the first-pass rows go (it may be b.input itself, the
// rows then written over the observation rows, starting at or before
// them). Outputs: the first-pass rows, the event-time records, the
// stratum's counts, fp and stats, as first_pass leaves them. False, with
// nothing changed but the output file's position, when the stratum does
// not qualify: one thread, few rows, rows on disk, or anything the workers
// cannot do alone (programming statements, CLASS or constructed effects, a
// product-limit file, the post-fit module's sums); first_pass then runs.
//
// How: the rows are cut into slices of a fixed size (the same cut on any
// thread count). Of the workers, makers claim slices in order and make
// each one's kept rows (the time in the tieCode field until the code is
// known), noting their events and extremes, then place them at the
// slice's own place among the first-pass rows, as if no row were left out,
// once the earlier slices whose observation rows they go over have read
// them. Two walkers follow the placed slices in order: one for the counts,
// totals, tie codes and event-time records, one for the extremes and sums,
// each added exactly as first_pass adds them. The slices' rows then close
// up in order over the places of rows left out.
bool first_pass_in_slices(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, double startPosition,
                          FirstPass& fp, ColumnStats& stats, SeqFile* out);

}  // namespace tavro::builder
