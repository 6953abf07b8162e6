#include "inference/row_slices.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/huge_pages.h"
#include "host/services.h"
#include "likelihood/chunked_pass.h"

namespace tavro {

namespace {

struct Batch {
    double* rows;
    std::int64_t width;  // doubles a row
    std::int64_t count;  // rows in the batch
    const SliceWork* work;
    const char* inPlace;  // the batch's rows in the file's memory, or null
};

// Slice k of a batch: its first row and its count of rows.
struct SliceRows {
    std::int64_t first, count;
};

SliceRows slice_rows(const Batch& b, std::int32_t k) {
    const std::int64_t first = k * kSliceRows;
    return {first, std::min(kSliceRows, b.count - first)};
}

// A slice's rows copied from the file's memory into the buffer (its work
// may change them: a frequency is truncated in its row).
void copy_job(void* data, std::int32_t k) {
    const auto* b = static_cast<const Batch*>(data);
    const SliceRows s = slice_rows(*b, k);
    std::memcpy(b->rows + s.first * b->width, b->inPlace + s.first * b->width * 8, static_cast<std::size_t>(s.count * b->width * 8));
}

void slice_job(void* data, std::int32_t k) {
    const auto* b = static_cast<const Batch*>(data);
    const SliceRows s = slice_rows(*b, k);
    (*b->work)(k, b->rows + s.first * b->width, s.count);
}

}  // namespace

void run_row_slices(SeqFile* file, std::int64_t rows, std::int64_t rowBytes, std::int32_t threads,
                    const SliceWork& work, const SliceFinish& finish, const SliceFinish& batchDone) {
    if (rows <= 0) return;
    const std::int64_t width = rowBytes / 8;
    // On one thread a batch is one slice: its rows stay in the cache from
    // their read to their work.
    const std::int64_t batchRows = std::min(rows, kSliceRows * (threads >= 2 ? kSlicesPerBatch : 1));
    // The buffer (13 MB for 32 slices of 13-cell rows) is written by the
    // reads before any row of it is taken: left unset (but its last cell,
    // past every row) and in huge pages, it costs a few faults, not a
    // clearing pass on this thread and thousands of small-page faults.
    const auto cells = static_cast<std::size_t>(batchRows * width + 1);
    UnsetVector<double> buffer;
    reserve_in_huge_pages(buffer, cells);
    buffer.resize(cells);
    buffer.back() = 0.0;
    for (std::int64_t done = 0; done < rows;) {
        const std::int64_t n = std::min(batchRows, rows - done);
        const auto slices = static_cast<std::int32_t>((n + kSliceRows - 1) / kSliceRows);
        // A file in memory is copied by the workers, a slice each, before
        // any work runs: whatever the work writes cannot move the file
        // while its memory is read. A file on disk is read here.
        Batch b{buffer.data(), width, n, &work, read_in_place(file, n * rowBytes)};
        if (b.inPlace != nullptr) run_jobs(slices, &copy_job, &b, threads);
        else xcread(file, buffer.data(), n * rowBytes);
        run_jobs(slices, &slice_job, &b, threads);
        for (std::int32_t k = 0; k < slices; ++k) finish(k);
        if (batchDone) batchDone(slices);
        done += n;
    }
}

}  // namespace tavro
