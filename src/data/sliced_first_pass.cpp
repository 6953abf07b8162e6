#include "data/sliced_first_pass.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/risk_rows.h"
#include "effects/level_threads.h"
#include "host/services.h"
#include "linalg/dense/puddle_pool.h"

namespace tavro::builder {

namespace {

// Observation rows of a slice: some 0.4 MB at ten covariates. Fixed, so
// that the cut is the same on any thread count.
constexpr std::int64_t kSliceRows = 4096;
// Event-time records the walk holds before writing them.
constexpr std::size_t kRecordRun = 1024;

// A slice's steps: its observation rows read (its first-pass rows made
// aside), and its first-pass rows in place.
enum class Step { Read, Placed, kSteps };
inline constexpr int kSteps = static_cast<int>(Step::kSteps);

// Which steps each slice has done. A step is waited for a little busily
// (a slice takes some tens of microseconds), then asleep.
class SliceSteps {
public:
    explicit SliceSteps(std::int64_t slices)
        : slices_(slices), done_(std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(kSteps * slices))) {}

    void mark(Step s, std::int64_t k) {
        std::atomic<int>& d = at(s, k);
        d.store(1, std::memory_order_release);
        d.notify_all();
    }
    void wait(Step s, std::int64_t k) {
        std::atomic<int>& d = at(s, k);
        for (int i = 0; i < kSpins; ++i) {
            if (d.load(std::memory_order_acquire) != 0) return;
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
        while (d.load(std::memory_order_acquire) == 0) d.wait(0, std::memory_order_acquire);
    }

private:
    static constexpr int kSpins = 2000;
    std::atomic<int>& at(Step s, std::int64_t k) {
        return done_[static_cast<std::size_t>(static_cast<std::int64_t>(s) * slices_ + k)];
    }
    std::int64_t slices_;
    std::unique_ptr<std::atomic<int>[]> done_;
};

// What the slices share. Slice k's kept rows are placed first at row
// k kSliceRows of the output (where they stay when no row is dropped); the
// counts walk alone touches the fields from `s` to `records`, the sums
// walk `stats` and `weightSum`.
struct PassJob {
    ProcContext* ctx;
    const BuildPlan* b;
    const char* in;           // the observation rows, obs.fileBytes each
    char* out;                // the first-pass rows, first.bytes() each
    std::int64_t rows;        // observation rows
    std::int64_t slices;
    std::int64_t inAfterOut;  // bytes from out to in when they share the file's memory; -1 when apart
    SliceSteps steps;
    std::vector<std::int64_t> count;     // per slice, its kept rows
    std::vector<std::int64_t> firstRow;  // per slice, the place of its first kept row among all kept rows
    std::vector<unsigned char> events;   // per placed row, whether it is an event
    std::vector<ColumnStats> ranges;     // per slice, the extremes of its kept rows
    std::atomic<int> roles{0};
    std::atomic<std::int64_t> next{0};   // the next slice to make
    StratumRecord* s;
    FirstPass* fp;
    ColumnStats* stats;
    double* waiting = nullptr;       // the row whose code waits for the next kept row
    std::int64_t kept = 0;           // rows walked
    std::vector<EventTimeRecord> records;  // not yet written
    double weightSum = 0.0;

    PassJob(ProcContext* c, const BuildPlan* plan, const char* from, char* to, StratumRecord* stratum, FirstPass* first,
            ColumnStats* columns)
        : ctx(c), b(plan), in(from), out(to), rows(stratum->rowsRead), slices((rows + kSliceRows - 1) / kSliceRows),
          inAfterOut(-1), steps(slices), count(static_cast<std::size_t>(slices), 0),
          firstRow(static_cast<std::size_t>(slices), 0), events(static_cast<std::size_t>(rows), 0),
          ranges(static_cast<std::size_t>(slices), ColumnStats(static_cast<std::size_t>(plan->p) + 1, 0)), s(stratum),
          fp(first), stats(columns) {
        records.reserve(kRecordRun);
    }

    double* placed(std::int64_t row) const { return reinterpret_cast<double*>(out) + row * b->first.width; }
};

// A maker's work rows: an observation row, its design, and the slice's
// first-pass rows as they are made.
struct MakerRows {
    std::vector<double> copy;
    RowDesign d;
    std::vector<double> made;
    explicit MakerRows(const BuildPlan& b)
        : copy(static_cast<std::size_t>(b.obs.fileBytes / 8)), d(b),
          made(static_cast<std::size_t>(kSliceRows * b.first.width)) {}
};

// Before slice k places its rows over observation rows of earlier slices
// (the output shares their memory), those slices must have read them:
// waits for every earlier slice whose rows meet the bytes slice k writes.
void wait_for_sources(PassJob& job, std::int64_t k) {
    const std::int64_t n = job.count[static_cast<std::size_t>(k)];
    if (job.inAfterOut < 0 || n == 0) return;
    const std::int64_t end = (k * kSliceRows + n) * job.b->first.bytes() - job.inAfterOut;
    if (end <= 0) return;
    const std::int64_t last = std::min((end - 1) / job.b->obs.fileBytes / kSliceRows, k - 1);
    for (std::int64_t j = 0; j <= last; ++j) job.steps.wait(Step::Read, j);
}

// Slice k's kept rows made, each read from a copy of its observation row,
// as first_pass reads its own copy of the rows (read_leading truncates the
// frequency where it reads it), with the time in the tieCode field until
// the code is known; then placed, once the slices whose observation rows
// they go over have read them. Its events and extremes are noted.
void make_slice(PassJob& job, std::int64_t k, MakerRows& w) {
    const BuildPlan& b = *job.b;
    const RiskRowLayout& f = b.first;
    const bool offset = job.ctx->model.offsetPresent;
    ColumnStats& range = job.ranges[static_cast<std::size_t>(k)];
    unsigned char* events = job.events.data() + k * kSliceRows;
    std::int64_t n = 0;
    const std::int64_t from = k * kSliceRows, to = std::min(job.rows, from + kSliceRows);
    for (std::int64_t i = from; i < to; ++i) {
        std::memcpy(w.copy.data(), job.in + i * b.obs.fileBytes, static_cast<std::size_t>(b.obs.fileBytes));
        Leading l;
        if (!read_leading(job.ctx, b, w.copy.data(), l) || !design_row(job.ctx, b, w.copy.data(), l, w.d)) continue;
        const double* x = w.d.x.data();
        fill_row(f, b.p, l, l.time, l.time, x, w.made.data() + n * f.width);
        events[n] = !job.ctx->model.censorGiven || is_event(job.ctx, l.censor) ? 1 : 0;
        for (std::int32_t j = 0; j < b.p; ++j) range.add_range(static_cast<std::size_t>(j), x[j]);
        if (offset) range.add_range(static_cast<std::size_t>(b.p), l.offset);
        ++n;
    }
    job.count[static_cast<std::size_t>(k)] = n;
    job.steps.mark(Step::Read, k);
    wait_for_sources(job, k);
    std::memcpy(job.placed(k * kSliceRows), w.made.data(), static_cast<std::size_t>(n * f.bytes()));
    job.steps.mark(Step::Placed, k);
}

// Writes the held event-time records.
void write_records(PassJob& job) {
    if (!job.records.empty())
        xcwrite(job.b->eventFile, job.records.data(), static_cast<std::int64_t>(job.records.size() * sizeof(EventTimeRecord)));
    job.records.clear();
}

// The code of the waiting row, now that the next kept row's time is known
// (haveNext false at the end), as emit_previous codes it.
void code_waiting(PassJob& job, bool haveNext, double nextTime) {
    EventTimeRecord closed{};
    const double code = code_waiting_row(job.ctx, *job.fp, haveNext, nextTime, &closed);
    job.waiting[job.b->first.tieCode] = code;
    if (!tie_closes(code) || job.b->needs == 0) return;
    job.records.push_back(closed);
    ++job.fp->records;
    if (job.records.size() == kRecordRun) write_records(job);
}

// The counts walk over slice k's placed rows: each row's counts as
// account_row adds them, then the code of the row before it.
void walk_counts(PassJob& job, std::int64_t k) {
    const RiskRowLayout& f = job.b->first;
    FirstPass& fp = *job.fp;
    const std::int64_t n = job.count[static_cast<std::size_t>(k)];
    job.firstRow[static_cast<std::size_t>(k)] = job.kept;
    const unsigned char* events = job.events.data() + k * kSliceRows;
    for (std::int64_t i = 0; i < n; ++i) {
        double* row = job.placed(k * kSliceRows + i);
        Leading l;
        l.time = row[f.tieCode];
        if (f.freq >= 0) l.freq = row[f.freq];
        if (f.weight >= 0) l.weight = row[f.weight];
        const bool event = events[i] != 0;
        if (fp.havePrev) code_waiting(job, true, l.time);
        account_counts(job.ctx, job.s, fp, l, event, true);
        job.waiting = row;
        fp.havePrev = true;
        fp.prevEvent = event;
        fp.prevTime = l.time;
    }
    job.kept += n;
}

// The sums walk over slice k's placed rows: its extremes after the earlier
// slices', and each row's weight and weighted sums and sums of squares of
// its columns and offset, added as account_row adds them, two columns at
// a time where the processor allows (each lane rounds as the single
// operation does). The test for missing values is left out: a kept row of
// a design of continuous columns has none, nor a missing offset.
void walk_sums(PassJob& job, std::int64_t k) {
    const BuildPlan& b = *job.b;
    const RiskRowLayout& f = b.first;
    ColumnStats& stats = *job.stats;
    const std::int32_t m = b.p + (job.ctx->model.offsetPresent ? 1 : 0);
    stats.take_range(job.ranges[static_cast<std::size_t>(k)], static_cast<std::size_t>(m));
    std::vector<double> x(static_cast<std::size_t>(m) + 1);
    double* sum = stats.sum.data();
    double* sumSq = stats.sumSq.data();
    const std::int64_t n = job.count[static_cast<std::size_t>(k)];
    for (std::int64_t i = 0; i < n; ++i) {
        const double* row = job.placed(k * kSliceRows + i);
        const double w = (f.freq >= 0 ? row[f.freq] : 1.0) * (f.weight >= 0 ? row[f.weight] : 1.0);
        job.weightSum += w;
        std::copy(row + f.x, row + f.x + b.p, x.begin());
        if (m > b.p) x[static_cast<std::size_t>(b.p)] = row[f.offset];
        std::int32_t j = 0;
#if defined(__SSE2__)
        const __m128d ww = _mm_set1_pd(w);
        for (; j + 2 <= m; j += 2) {
            const __m128d v = _mm_loadu_pd(x.data() + j);
            const __m128d t = _mm_mul_pd(ww, v);
            _mm_storeu_pd(sum + j, _mm_add_pd(_mm_loadu_pd(sum + j), t));
            _mm_storeu_pd(sumSq + j, _mm_add_pd(_mm_loadu_pd(sumSq + j), _mm_mul_pd(t, v)));
        }
#endif
        for (; j < m; ++j) {
            sum[j] += w * x[static_cast<std::size_t>(j)];
            sumSq[j] += w * x[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
        }
    }
}

// The workers' roles: the first walks the counts, the second the sums,
// each following the slices in order as they are placed; the others make
// slices, claimed in order.
void run_role(void* data, std::int32_t) {
    auto& job = *static_cast<PassJob*>(data);
    const int role = job.roles.fetch_add(1);
    if (role < 2) {
        for (std::int64_t k = 0; k < job.slices; ++k) {
            job.steps.wait(Step::Placed, k);
            if (role == 0) walk_counts(job, k);
            else walk_sums(job, k);
        }
        return;
    }
    MakerRows w(*job.b);
    for (std::int64_t k = job.next.fetch_add(1); k < job.slices; k = job.next.fetch_add(1)) make_slice(job, k, w);
}

// Workers enough for both walks and a maker.
inline constexpr std::int32_t kLeastWorkers = 3;

// The column of each model variable in a design of one continuous column
// per effect (the first, when a variable has more); empty when a variable
// has none.
std::vector<std::int32_t> variable_columns(const ProcContext* ctx, std::int32_t variables) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    std::vector<std::int32_t> column(static_cast<std::size_t>(variables), -1);
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const std::int32_t v = spec->effects[e].contComps[0];
        if (v >= 0 && v < variables && column[static_cast<std::size_t>(v)] < 0)
            column[static_cast<std::size_t>(v)] = spec->effects[e].firstColumn;
    }
    if (std::any_of(column.begin(), column.end(), [](std::int32_t c) { return c < 0; })) column.clear();
    return column;
}

bool qualifies(const ProcContext* ctx, const StratumRecord* s, const BuildPlan& b) {
    return pass_threads() >= kLeastWorkers && s->rowsRead >= kSlicedFirstPassLeast && !b.statements && !b.rerun &&
           b.plainDesign && b.kmFile == nullptr && ctx->host.postFitData == nullptr && !ctx->program.timeDependent &&
           ctx->requests.frailty == nullptr && b.first.bytes() <= b.obs.fileBytes;
}

// The observation rows' memory; null when their file is on disk.
const char* observation_rows(const StratumRecord* s, const BuildPlan& b, double startPosition) {
    xcpntd(b.input, startPosition);
    return read_in_place(b.input, s->rowsRead * b.obs.fileBytes);
}

// The slices' rows moved from where they were placed to one after
// another, in order (each moves to or before its place, and after the
// slices before it).
void close_up(const PassJob& job) {
    const std::int64_t bytes = job.b->first.bytes();
    for (std::int64_t k = 0; k < job.slices; ++k)
        if (const std::int64_t to = job.firstRow[static_cast<std::size_t>(k)]; to != k * kSliceRows)
            std::memmove(job.placed(to), job.placed(k * kSliceRows),
                         static_cast<std::size_t>(job.count[static_cast<std::size_t>(k)] * bytes));
}

}  // namespace

bool first_pass_in_slices(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, double startPosition,
                          FirstPass& fp, ColumnStats& stats, SeqFile* out) {
    if (!qualifies(ctx, s, b)) return false;
    const std::vector<std::int32_t> columns = variable_columns(ctx, b.variableCount);
    if (b.variableCount > 0 && columns.empty()) return false;
    double outAt = 0.0;
    xcnoted(out, &outAt);
    const bool shared = out == b.input;
    if (shared && outAt > startPosition) return false;
    // Room for every row: over the observation rows that room lies within
    // them; else the file is cut back to the kept rows after.
    char* room = write_in_place(out, s->rowsRead * b.first.bytes());
    const char* in = room != nullptr ? observation_rows(s, b, startPosition) : nullptr;
    if (in == nullptr) {
        // The observation rows are on disk: the room taken goes back.
        if (room != nullptr && !shared && out != b.riskFile) truncate_file(out, static_cast<std::int64_t>(outAt));
        xcpntd(out, outAt);
        return false;
    }

    PassJob job(ctx, &b, in, room, s, &fp, &stats);
    if (shared) job.inAfterOut = static_cast<std::int64_t>(startPosition - outAt);
    if (b.needs != 0) xcpntd(b.eventFile, s->eventTimePosition);
    const std::int32_t threads = pass_threads();
    const auto workers = static_cast<std::int32_t>(std::min<std::int64_t>(threads, job.slices + 2));
    if (!run_jobs_threaded(workers, &run_role, &job, threads)) {
        // No workers after all: each slice in turn.
        MakerRows w(b);
        for (std::int64_t k = 0; k < job.slices; ++k) {
            make_slice(job, k, w);
            walk_counts(job, k);
            walk_sums(job, k);
        }
    }
    if (fp.havePrev) code_waiting(job, false, 0.0);
    write_records(job);
    if (job.kept < s->rowsRead) close_up(job);
    // The scratch file ends at the kept rows. The risk-set file keeps its
    // room past them for the strata that follow (room that may have been
    // touched beforehand for all of them): the builders cut it to the rows
    // written once every stratum is built.
    const double end = outAt + static_cast<double>(job.kept * b.first.bytes());
    if (!shared && out != b.riskFile) truncate_file(out, static_cast<std::int64_t>(end));
    xcpntd(out, end);
    // Each model variable's sums are its column's: the same terms added in
    // the same order (a kept row has every variable, and no other kind of
    // column), as first_pass adds them twice over.
    const std::size_t m = stats.variableSum.size() - 1;
    for (std::size_t k = 0; k < m; ++k) {
        stats.variableSum[k] = stats.sum[static_cast<std::size_t>(columns[k])];
        stats.variableWeight[k] = job.weightSum;
    }
    if (ctx->model.offsetPresent) stats.variableSum[m] = stats.sum[static_cast<std::size_t>(b.p)];
    return true;
}

}  // namespace tavro::builder
