// The read of a BY group's observations cut into slices (on the kernel's
// workers under THREADS): each observation's row (raw values and CLASS
// level indices) made at its own place on the row file, side by side; what
// must follow input order (strata, counts, notes) is left to the caller.
#pragma once

#include <cstdint>
#include <memory>

#include <vector>

#include "common/proc_context.h"
#include "data/event_checks.h"
#include "data/observation_row.h"

namespace tavro {

// The values of a row that the read's ordered part looks at.
struct ObservationFacts {
    double time;
    double censor;
    double freq;  // 1 without FREQ
};

ObservationFacts observation_facts(const ProcContext* ctx, const RowLayout& r, const double* row);

// What the ordered walk of a group without strata takes from one slice's
// rows, made by the slice's worker while the rows are in its cache: the
// frequencies' sum (each term whole, as the walk adds it without
// NOTRUNCATE), whether every term is small enough that the slices' sums
// add up exactly in any order, the censoring values seen, and the time
// order (no time missing and none larger than the one before; first and
// last time).
struct SliceFacts {
    double freqSum = 0.0;
    bool exactSum = true;
    CensorValuesSeen censor;
    bool descending = true;
    double firstTime = 0.0, lastTime = 0.0;
};

// What a sliced read leaves for the ordered part: the rows, and with a key
// size per observation of the group, in input order, its facts and the key
// area that the read list's offset bindings filled (keyBytes each). The
// rows stand in the file's memory, valid until the next call of the files'
// services or host allocation; without a key size the caller reads the
// facts from them, with one it need not look at them. The arrays are left
// unset by their allocation, so that the workers, not the step's thread,
// fault their pages in; only the parts the read fills are read.
struct SlicedRead {
    std::int64_t first = 0;  // the data set's index of the group's first observation
    std::int64_t count = 0;
    const double* rows = nullptr;
    std::unique_ptr<ObservationFacts[]> facts;
    std::unique_ptr<char[]> keys;
    std::vector<SliceFacts> slices;  // without a key size, one per slice in order
    bool partlyReleased = false;  // a failed read gave back observations' memory before it failed
};

// Observations below this many in a group are read one by one.
inline constexpr std::int64_t kSlicedReadLeast = 16384;
// The observations of one slice (one job of a worker).
inline constexpr std::int64_t kReadSliceRows = 4096;

// Inputs: the group's observations through ctx->data.inputReadList, the
// row as rowBuffer and classValueBuffer stand before the read (their bytes
// that no binding fills stay as they are), the empty row file `file`.
// Output: row i (fileBytes, its sequence number i + 1 in word 0) at byte
// i * fileBytes of the file, in the file's memory, for every observation
// of the group, and *read (without a key size, each slice's SliceFacts).
// Work: a copy of the formatted CLASS values per slice. On one thread the
// slices run in turn on the step's thread, for a group without strata
// only. False, the file left empty and nothing else changed, when the step
// runs on one thread with strata, the group is small, or the data set or
// the file cannot be used this way; the caller then reads one by one. The
// data set's position is not moved. With release, the observations go
// back (release_observations) once their rows are made, in runs of
// consecutive slices, the group's last observation excepted: the caller
// reads it again, and must release the group after the read, failed or not;
// the rows' memory then takes the whole huge pages they give back, in place
// of fresh ones (recycle_pages_into), before each slice writes its rows.
//
// Safe because the read of an observation depends on that observation
// alone: the read list copies values, the level lookup reads the level
// tables, and programming statements run later, on the stored rows.
bool read_group_in_slices(ProcContext* ctx, const RowLayout& r, SeqFile* file, std::int32_t keyBytes, bool release,
                          SlicedRead* read);

}  // namespace tavro
