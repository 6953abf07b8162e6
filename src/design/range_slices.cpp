#include "design/range_slices.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <vector>

#include "design/data_access.h"
#include "effects/level_threads.h"
#include "host/missing.h"
#include "host/services.h"
#include "linalg/dense/puddle_pool.h"

namespace tavro {

namespace {

// The most bytes of records a slice reads at once.
constexpr std::size_t kRangeReadBytes = 64 * 1024;

// What every slice shares, and each slice's ranges (variables per slice,
// in slice order).
struct RangeJob {
    VariableList* list;
    std::int64_t recordBytes;
    std::int64_t first;  // observation number of the group's first
    std::int64_t count;
    std::int32_t variables;
    bool keepIncomplete;
    std::vector<double> minimum, maximum;
    std::atomic<bool> failed{false};
};

// The rows of slice k: read by block reads of a few rows at a time into a
// small buffer of records (kept under 64 KiB, so that it comes from and goes
// back to the thread's heap: large short-lived buffers would raise the
// allocator's threshold for returning memory and keep the workers' freed
// blocks resident), their continuous values (each record's first words)
// added to the slice's ranges when the observation counts.
void range_slice(void* data, std::int32_t k) {
    auto& job = *static_cast<RangeJob*>(data);
    const auto n = static_cast<std::size_t>(job.variables);
    const auto words = static_cast<std::size_t>((job.recordBytes + 7) / 8);
    double* lo = job.minimum.data() + static_cast<std::size_t>(k) * n;
    double* hi = job.maximum.data() + static_cast<std::size_t>(k) * n;
    const std::int64_t from = k * kRangeSliceRows, to = std::min(job.count, from + kRangeSliceRows);
    const auto piece = static_cast<std::int64_t>(std::max<std::size_t>(1, kRangeReadBytes / (words * 8)));
    std::vector<double> records(static_cast<std::size_t>(std::min(piece, to - from)) * words);
    for (std::int64_t at = from; at < to; at += piece) {
        const std::int64_t rows = std::min(piece, to - at);
        if (read_observations_at(job.list, job.first + at, rows, records.data(), static_cast<std::int64_t>(words * 8), nullptr,
                                 nullptr, 0) != 0) {
            job.failed.store(true, std::memory_order_relaxed);
            return;
        }
        for (std::size_t r = 0; r < static_cast<std::size_t>(rows) * words; r += words) {
            const double* record = records.data() + r;
            if (!job.keepIncomplete && any_missing(record, static_cast<std::int64_t>(n))) continue;
            for (std::size_t v = 0; v < n; ++v) {
                const double x = record[v];
                if (is_missing(x)) continue;
                if (x < lo[v]) lo[v] = x;
                if (x > hi[v]) hi[v] = x;
            }
        }
    }
}

}  // namespace

bool collect_ranges_in_slices(LevelBlock* lb, LevelWork* work, ModelSpec* model) {
    const std::int32_t threads = pass_threads();
    if (model->classVarCount > 0 || work->filter != nullptr || (model->flags & kSpecAcrossBy) != 0 ||
        model->variableCount < 1 || lb->dataSet == nullptr)
        return false;
    std::int64_t first = 0;
    const std::int64_t count = group_observations(lb->dataSet->dataSet, &first);
    if (count < kRangeSlicesLeast) return false;
    RangeJob job{};
    job.list = values_list(lb, true, &job.recordBytes);
    if (job.list == nullptr) return false;
    job.first = first;
    job.count = count;
    job.variables = model->variableCount;
    job.keepIncomplete = (model->flags2 & kSpecKeepIncomplete) != 0;
    // Fits: a group of 2^31 slices would be 1.7e13 observations.
    const auto slices = static_cast<std::int32_t>((count + kRangeSliceRows - 1) / kRangeSliceRows);
    const auto cells = static_cast<std::size_t>(slices) * static_cast<std::size_t>(job.variables);
    job.minimum.assign(cells, DBL_MAX);
    job.maximum.assign(cells, -DBL_MAX);
    if (!run_jobs_threaded(slices, &range_slice, &job, threads))
        for (std::int32_t k = 0; k < slices && !job.failed.load(); ++k) range_slice(&job, k);
    if (job.failed.load()) return false;
    const auto n = static_cast<std::size_t>(job.variables);
    for (std::size_t k = 0; k < static_cast<std::size_t>(slices); ++k) {
        for (std::size_t v = 0; v < n; ++v) {
            if (job.minimum[k * n + v] < work->minimum[v]) work->minimum[v] = job.minimum[k * n + v];
            if (job.maximum[k * n + v] > work->maximum[v]) work->maximum[v] = job.maximum[k * n + v];
        }
    }
    work->serial = 1;
    lb->charMode = 1;
    return true;
}

}  // namespace tavro
