// The percentile pass of the constructed-effect set-up: the values of the
// variables with percentile knots, written to utility files and sorted, and
// the percentiles read back from the sorted files.
#pragma once

#include <cstdint>

#include "common/constructed_effect.h"
#include "common/proc_context.h"
#include "host/scratch_services.h"

namespace tavro {

// The sorted values of the continuous variables that have percentile knots:
// one slot per variable, in variable order. A file record is the value (8
// bytes), followed by the observation's floored frequency (8 bytes) when a
// frequency variable exists (freqTotal is then nonzero).
struct PercentileSortWork {
    std::int32_t status;  // of the last utility-file or sort call
    std::int32_t slotCount;
    std::int32_t* slotVar;  // per slot its continuous-variable position
    std::int32_t* varSlot;  // per continuous variable its slot, -1 none
    SeqFile** rawFiles;     // per slot, the values in reading order
    SeqFile** sortedFiles;  // per slot, the same records sorted by value
    double obsTotal;
    double freqTotal;  // 0 without a frequency variable
};

// Status of the percentile pass.
inline constexpr std::int32_t kPercentilesReady = 0;  // sorted, or no variable needs them
inline constexpr std::int32_t kPercentilesNoData = 3;  // no usable observation

// Marks the variables of the PERCENTILES splines, reads every observation
// and sorts each variable's values; a utility-file or sort failure ends the
// step (1020). The work record is the caller's, cleared.
std::int32_t percentile_pass(LevelBlock* lb, PercentileSortWork* work);
// Closes the utility files of the pass.
void release_percentile_files(PercentileSortWork* work);

// The count percentile knots of the variable in slot, into knots: the
// percentiles i / (count + 1) for PERCENTILES(n), else those of the list.
// Without frequencies the knot at p is R's quantile type 2 of the values;
// with frequencies the same over the values repeated by their frequencies.
void percentile_knots(PercentileSortWork* work, std::int32_t slot, const SplineSpec* spline, std::int32_t count,
                      double* knots);

}  // namespace tavro
