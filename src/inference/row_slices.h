// The observation rows of a stratum taken in slices that the host's workers
// pass side by side.
//
// The rows are read from a file at its current position a batch at a time
// (kSlicesPerBatch slices of kSliceRows rows); each slice of a batch is
// worked on its own, then the slices are finished one after another in row
// order on the calling thread. The slices follow from the row count alone,
// not from the worker count, so that whatever a slice sums, and the order
// in which its sums and lists are joined, is the same on any number of
// threads.
#pragma once

#include <cstdint>
#include <functional>

namespace tavro {

struct SeqFile;

inline constexpr std::int64_t kSliceRows = 4096;
inline constexpr std::int32_t kSlicesPerBatch = 32;

// The slice's place in its batch (0 .. kSlicesPerBatch - 1), its rows and
// their count.
using SliceWork = std::function<void(std::int32_t slice, double* rows, std::int64_t count)>;
using SliceFinish = std::function<void(std::int32_t slice)>;

// Reads `rows` rows of rowBytes bytes (a multiple of 8) from file; work runs
// for every slice of a batch, on `threads` workers when threads >= 2 (in any
// order), else in order on the calling thread (a batch is then one slice);
// finish then runs for the batch's slices in order on the calling thread,
// and batchDone, when given, once with the batch's slice count, before the
// next batch is read.
void run_row_slices(SeqFile* file, std::int64_t rows, std::int64_t rowBytes, std::int32_t threads,
                    const SliceWork& work, const SliceFinish& finish, const SliceFinish& batchDone = {});

}  // namespace tavro
