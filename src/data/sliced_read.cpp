#include "data/sliced_read.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/model_spec.h"
#include "data/estimation_arrays.h"
#include "effects/level_threads.h"
#include "host/missing.h"
#include "host/services.h"
#include "linalg/dense/puddle_pool.h"

namespace tavro {

namespace {

// Hands the slices to the workers in order. The slices done in order are
// handed back for release `batch` slices at a time (and the last ones):
// each release costs a call to the system per column, which makes every
// processor of the step drop its address cache. The observations give
// their memory back only by whole huge pages of each column, and a slice
// that the machine holds up keeps its huge page of every column, so that
// workers running far ahead would make rows while no page goes back: no
// slice is begun more than `lead` slices (more than a batch) beyond the
// slices given back. A claimed slice is always being read and a due release always
// being made, so the first slice not done never waits.
class SliceWindow {
public:
    SliceWindow(std::int64_t slices, std::int64_t lead, std::int64_t batch)
        : done_(static_cast<std::size_t>(slices), false), lead_(lead), batch_(batch) {}

    // The next slice, once it lies within the lead.
    std::int64_t claim() {
        std::unique_lock lock(mutex_);
        const std::int64_t k = next_++;
        moved_.wait(lock, [&] { return k < givenBack_ + lead_; });
        return k;
    }
    // Marks slice k done; returns the slices [first, second) whose release
    // falls due now (often none), to be reported by `given` once made.
    std::pair<std::int64_t, std::int64_t> finish(std::int64_t k) {
        std::lock_guard lock(mutex_);
        const auto slices = static_cast<std::int64_t>(done_.size());
        done_[static_cast<std::size_t>(k)] = true;
        while (doneBelow_ < slices && done_[static_cast<std::size_t>(doneBelow_)]) ++doneBelow_;
        if (doneBelow_ - dueBelow_ < batch_ && (doneBelow_ < slices || dueBelow_ == slices)) return {0, 0};
        const std::pair<std::int64_t, std::int64_t> due{dueBelow_, doneBelow_};
        dueBelow_ = doneBelow_;
        return due;
    }
    void given(std::pair<std::int64_t, std::int64_t> slices) {
        {
            std::lock_guard lock(mutex_);
            givenBack_ += slices.second - slices.first;
        }
        moved_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable moved_;
    std::vector<bool> done_;
    std::int64_t lead_;
    std::int64_t batch_;
    std::int64_t next_ = 0;
    std::int64_t doneBelow_ = 0;  // the slices before it are done
    std::int64_t dueBelow_ = 0;   // ... and handed back for release
    std::int64_t givenBack_ = 0;  // how many of those are given back
};

// The bytes of rows that the workers may make beyond the slices given back:
// a batch and a slice for each worker at the least. A slice that the machine
// holds up keeps a huge page of every column, with the rows made meanwhile.
constexpr std::int64_t kLeadBytes = std::int64_t{4} << 20;
// The slices whose observations give their memory back at once: 128 KiB of
// each numeric column.
constexpr std::int64_t kReleasedSlices = 4;

// What every slice shares: where the rows and keys go and how each row
// starts.
struct SliceJob {
    const ProcContext* ctx;
    const RowLayout* layout;
    std::int64_t first;        // observation number of the group's first
    std::int64_t count;
    char* rows;                // the file's memory, fileBytes per row
    std::vector<char> rowTemplate;
    std::vector<char> classTemplate;  // the formatted CLASS values, room for the lookup's walk
    std::int64_t classBound = 0;       // of which the read list fills
    std::int32_t keyBytes;
    double exactTerm = 0.0;  // a frequency term at most this keeps every sum of the group exact
    SlicedRead* read;
    bool release = false;              // the observations give their memory back as their rows are made
    bool recycling = false;            // the rows' memory takes the pages the observations give back
    std::atomic<bool> failed{false};
    std::atomic<bool> released{false};  // some did
    SliceWindow* window = nullptr;       // the workers' order of slices
};

// The bytes of the formatted CLASS values that the read list fills
// (bound), and that the level lookup walks (walked).
struct ClassValueBytes {
    std::int64_t bound = 0;
    std::int64_t walked = 0;
};

ClassValueBytes class_value_bytes(const ModelSpec* spec) {
    ClassValueBytes b;
    for (std::int32_t i = 0; spec != nullptr && i < spec->classVarCount; ++i) {
        const VariableDescriptor* d = spec->classVars[i].variable;
        b.bound += d != nullptr ? d->formatWidth : 0;
        b.walked += spec->classVars[i].levelNameWidth;
    }
    return b;
}

// Adds one observation's facts to its slice's (first: the slice's first
// observation), as the ordered walk would add them to the group's.
void add_facts(const ProcContext* ctx, const ObservationFacts& f, bool first, double exactTerm, SliceFacts* s) {
    if (!is_missing(f.freq) && f.freq > 0.0) {
        const double term = ctx->requests.freqNoTruncate ? f.freq : std::floor(f.freq);
        s->freqSum += term;
        s->exactSum = s->exactSum && term == std::floor(term) && term <= exactTerm;
    }
    if (ctx->model.censorGiven) note_censor_value(ctx, s->censor, f.censor);
    if (first) s->firstTime = f.time;
    if (is_missing(f.time) || (!first && f.time > s->lastTime)) s->descending = false;
    s->lastTime = f.time;
}

// The facts of row i of slice k (from: the slice's first row), or its
// place among the group's facts with a key size.
void note_facts(SliceJob& job, std::int64_t k, std::int64_t i, std::int64_t from, const double* row) {
    const ProcContext* ctx = job.ctx;
    const ObservationFacts f = observation_facts(ctx, *job.layout, row);
    if (job.keyBytes > 0) job.read->facts[i] = f;
    else add_facts(ctx, f, i == from, job.exactTerm, &job.read->slices[static_cast<std::size_t>(k)]);
}

// Gives the memory of the observations of slices [first, end) of the group
// back once their rows are made, when the job releases; the group's last
// observation stays: the caller reads it again.
void release_slices(SliceJob& job, std::pair<std::int64_t, std::int64_t> slices) {
    const std::int64_t from = slices.first * kReadSliceRows;
    const std::int64_t releaseTo = std::min(slices.second * kReadSliceRows, job.count - 1);
    if (job.release && releaseTo > from && !job.failed.load(std::memory_order_relaxed) &&
        release_observations(job.ctx->options.inputData, job.first + from, job.first + releaseTo))
        job.released.store(true, std::memory_order_relaxed);
}

// Rows [slice k] of the job: each starts as the row template, gets its
// sequence number, the read list's values (the row and CLASS buffers moved
// to this row and this slice's copy) and its level indices. Without CLASS
// values to look up, the slice's rows are filled by one block read, a
// variable at a time, with the same values.
void read_slice(SliceJob& job, std::int64_t k) {
    const ProcContext* ctx = job.ctx;
    const RowLayout& r = *job.layout;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const std::int64_t from = k * kReadSliceRows, to = std::min(job.count, from + kReadSliceRows);
    const auto bytes = static_cast<std::size_t>(r.fileBytes);
    std::vector<char> scratchKey(static_cast<std::size_t>(std::max(job.keyBytes, 8)));
    if (job.recycling) fill_recycled_pages(job.rows + from * r.fileBytes, (to - from) * r.fileBytes);
    if (job.classBound == 0 && spec->classVarCount == 0) {
        char* const rows = job.rows + from * r.fileBytes;
        for (std::int64_t i = from; i < to; ++i) {
            auto* row = reinterpret_cast<double*>(job.rows + i * r.fileBytes);
            std::memcpy(row, job.rowTemplate.data(), bytes);
            row[0] = static_cast<double>(i + 1);
        }
        const AddressShift shift{ctx->data.rowBuffer, r.fileBytes, rows};
        const std::int64_t stride = r.fileBytes;
        char* key = job.keyBytes > 0 ? job.read->keys.get() + from * job.keyBytes : scratchKey.data();
        if (read_observations_at(ctx->data.inputReadList, job.first + from, to - from, key, job.keyBytes, &shift, &stride, 1) != 0) {
            job.failed.store(true, std::memory_order_relaxed);
            return;
        }
        for (std::int64_t i = from; i < to; ++i) note_facts(job, k, i, from, reinterpret_cast<const double*>(job.rows + i * r.fileBytes));
        return;
    }
    std::vector<char> classValues = job.classTemplate;
    const std::int64_t levelAt = r.timeIndex + r.timeCount + r.extraCount + r.covariateCount;
    for (std::int64_t i = from; i < to && !job.failed.load(std::memory_order_relaxed); ++i) {
        auto* row = reinterpret_cast<double*>(job.rows + i * r.fileBytes);
        std::memcpy(row, job.rowTemplate.data(), bytes);
        row[0] = static_cast<double>(i + 1);
        const AddressShift shifts[2] = {{ctx->data.rowBuffer, r.fileBytes, row},
                                        {ctx->design.classValueBuffer, job.classBound, classValues.data()}};
        char* key = job.keyBytes > 0 ? job.read->keys.get() + i * job.keyBytes : scratchKey.data();
        if (read_observation_at(ctx->data.inputReadList, job.first + i, key, shifts, job.classBound > 0 ? 2 : 1) != 0) {
            job.failed.store(true, std::memory_order_relaxed);
            return;
        }
        if (spec->classVarCount > 0) tvgrtg(spec, classValues.data(), reinterpret_cast<std::int32_t*>(row + levelAt));
        note_facts(job, k, i, from, row);
    }
}

// A worker's job: the next slice in order (the job's own number aside),
// marked done however the read of it ends, and the observations of the
// slices done in order given back when due.
void run_slice(void* data, std::int32_t) {
    SliceJob& job = *static_cast<SliceJob*>(data);
    const std::int64_t k = job.window->claim();
    std::pair<std::int64_t, std::int64_t> due{0, 0};
    try {
        // After a failed slice the group's rows are thrown away: the slices
        // left are only marked done.
        if (!job.failed.load(std::memory_order_relaxed)) read_slice(job, k);
    } catch (...) {
        job.window->given(job.window->finish(k));
        throw;
    }
    due = job.window->finish(k);
    release_slices(job, due);
    job.window->given(due);
}

// Ends the hand-over of given-back pages however the read ends.
struct RecyclingEnd {
    bool on;
    ~RecyclingEnd() {
        if (on) end_page_recycling();
    }
};

}  // namespace

ObservationFacts observation_facts(const ProcContext* ctx, const RowLayout& r, const double* row) {
    const std::int64_t t = r.timeIndex + r.timeCount;
    return {row[r.timeIndex], row[t], ctx->requests.freqPresent ? row[t + 1] : 1.0};
}

bool read_group_in_slices(ProcContext* ctx, const RowLayout& r, SeqFile* file, std::int32_t keyBytes, bool release,
                          SlicedRead* read) {
    const std::int32_t threads = pass_threads();
    // On one thread only a group without strata gains: its rows are made in
    // place, slice by slice, with no side arrays.
    if ((threads < 2 && keyBytes > 0) || ctx->data.inputReadList == nullptr || ctx->levelBlock.modelSpec == nullptr) return false;
    std::int64_t first = 0;
    const std::int64_t count = group_observations(ctx->options.inputData, &first);
    if (count < kSlicedReadLeast) return false;
    char* rows = write_in_place(file, count * r.fileBytes);
    if (rows == nullptr) return false;

    SliceJob job{};
    job.ctx = ctx;
    job.layout = &r;
    job.first = first;
    job.count = count;
    job.rows = rows;
    const auto* row = reinterpret_cast<const char*>(ctx->data.rowBuffer);
    job.rowTemplate.assign(row, row + r.fileBytes);
    const ClassValueBytes classBytes = class_value_bytes(ctx->levelBlock.modelSpec);
    if (classBytes.bound > 0 && ctx->design.classValueBuffer != nullptr)
        job.classTemplate.assign(ctx->design.classValueBuffer, ctx->design.classValueBuffer + classBytes.bound);
    job.classBound = static_cast<std::int64_t>(job.classTemplate.size());
    job.classTemplate.resize(static_cast<std::size_t>(std::max(classBytes.bound, classBytes.walked)), ' ');
    job.keyBytes = keyBytes;
    job.read = read;
    job.release = release;
    read->first = first;
    read->count = count;
    read->rows = reinterpret_cast<const double*>(rows);
    if (keyBytes > 0) {
        read->facts = std::make_unique_for_overwrite<ObservationFacts[]>(static_cast<std::size_t>(count));
        read->keys = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(count * keyBytes));
    }
    // Fits: the group's rows are in memory, 4096 to a slice.
    const auto slices = static_cast<std::int32_t>((count + kReadSliceRows - 1) / kReadSliceRows);
    if (keyBytes == 0) read->slices.resize(static_cast<std::size_t>(slices));
    job.exactTerm = std::ldexp(1.0, 53) / static_cast<double>(count);
    SliceWindow window(slices, std::max<std::int64_t>(threads + kReleasedSlices, kLeadBytes / (kReadSliceRows * r.fileBytes)), kReleasedSlices);
    job.window = &window;
    // The rows' memory, fresh, takes the table's pages as they are given
    // back, in place of new ones: every byte of it is written.
    job.recycling = release && recycle_pages_into(rows, count * r.fileBytes);
    {
        const RecyclingEnd end{job.recycling};
        if (!run_jobs_threaded(slices, &run_slice, &job, threads))
            for (std::int32_t k = 0; k < slices && !job.failed.load(); ++k) run_slice(&job, k);
    }
    if (job.failed.load()) {
        xcpoint(file, kFileEmpty);
        *read = SlicedRead{};
        read->partlyReleased = job.released.load();
        return false;
    }
    return true;
}

}  // namespace tavro
