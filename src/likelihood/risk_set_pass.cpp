#include "likelihood/risk_set_pass.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "common/derivative_block.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "effects/level_threads.h"
#include "host/services.h"
#include "likelihood/blocked_information.h"
#include "likelihood/chunked_pass.h"
#include "likelihood/chunked_sweep.h"
#include "likelihood/pass_kernels.h"
#include "linalg/dense/worker_sort.h"
#include "data/statement_rows.h"
#include "util/host_helpers.h"
#include "util/progress_notes.h"

namespace tavro {

namespace {
// A stratum goes to the workers from kThreadedWork units of work on, a
// row costing the sums its mode keeps (packed cross products, score sums,
// total), the q multiply-adds of its linear predictor and kRowCost for the
// rest (its exponential, fields and tie code). One unit is about 0.8 ns on
// one core: a stratum below the threshold takes at most some 3 ms.
constexpr std::int64_t kRowCost = 30;
constexpr std::int64_t kThreadedWork = std::int64_t{4} << 20;
// A fit's first read of this many bytes or more clears the stratum buffer on
// the workers first (prepare_buffer).
constexpr std::int64_t kThreadedClearBytes = std::int64_t{8} << 20;

std::int64_t row_work(const PassSpec& spec) {
    const std::int64_t q = spec.selection.count;
    const PassMode mode = spec.splitAsInformation ? PassMode::Information : spec.mode;
    const std::int64_t kept = mode == PassMode::Information ? packed_size(q) + q + 1
                              : mode == PassMode::Gradient  ? q + 1
                                                            : 1;
    return kept + q + kRowCost;
}
}  // namespace

void begin_stratum(const PassSpec& spec, PassState& state) {
    pass::clear_run(pass::kept_sums(spec, spec.work.risk));
    if (spec.work.tied != nullptr) pass::clear_run(pass::kept_sums(spec, spec.work.tied));
    state = PassState{};
    state.threshold = -1.7976931348623157e308;
    if (spec.work.subsets != nullptr) discrete_begin(spec, state);
}

std::int64_t record_depth(const PassSpec& spec, const EventTimeRecord& record) {
    return std::clamp<std::int64_t>(record.maxTiedCount, 0, spec.subsetDepth);
}

std::int64_t record_rows(const PassSpec& spec, PassState& state, const PassMethod& method, const double* rows,
                         std::int64_t done, const EventTimeRecord& record) {
    state.depth = record_depth(spec, record);
    if (record.rowCount > done) method.rows(spec, state, rows, record.rowCount - done);
    method.close(spec, state);
    return std::max(done, record.rowCount);
}

// Before the first read of a fit (nothing held yet) the stratum buffer's
// pages may never have been touched: the buffer reads as zero without them,
// and faulting some 20 thousand pages in takes the read longer than its copy
// does (some 30 ms at 88 MB, one thread). With workers at hand they are
// faulted in side by side by writing zeros over what the read replaces.
static void prepare_buffer(ProcContext* ctx, std::int64_t bytes) {
    if (!ctx->likelihood.stratumRowsHeld || ctx->likelihood.heldRowBytes != 0 || bytes < kThreadedClearBytes) return;
    const std::int32_t threads = pass_threads();
    if (threads > 1) threaded_clear(ctx->likelihood.stratumBuffer, bytes, threads);
}

// The stratum's rows (bytes of them, from the file's current place, the
// stratum's riskRowPosition) read whole into stratumBuffer, when they fit;
// null otherwise. While a fit holds the rows, rows that the buffer already
// holds are not read again: the file is placed past them, where the read
// would leave it, and a stratum read is remembered as the one the buffer
// holds.
const double* stratum_in_memory(ProcContext* ctx, const StratumRecord* s, std::int64_t bytes) {
    SeqFile* file = ctx->data.utilityFiles[kObsFileSlot];
    if (ctx->likelihood.rowsInPlace) return reinterpret_cast<const double*>(read_in_place(file, bytes));
    if (!ctx->likelihood.stratumInMemory || bytes > ctx->likelihood.stratumBufferBytes) return nullptr;
    const bool holding = ctx->likelihood.stratumRowsHeld;
    if (holding && ctx->likelihood.heldRowBytes == bytes && ctx->likelihood.heldRowPosition == s->riskRowPosition) {
        xcpntd(file, s->riskRowPosition + static_cast<double>(bytes));
        return ctx->likelihood.stratumBuffer;
    }
    prepare_buffer(ctx, bytes);
    ctx->likelihood.heldRowBytes = 0;
    if (xcread(file, ctx->likelihood.stratumBuffer, bytes) == 0 && holding) {
        ctx->likelihood.heldRowPosition = s->riskRowPosition;
        ctx->likelihood.heldRowBytes = bytes;
    }
    return ctx->likelihood.stratumBuffer;
}

void hold_stratum_rows(ProcContext* ctx) {
    ctx->likelihood.stratumRowsHeld = true;
    ctx->likelihood.heldRowBytes = 0;
    keep_workers();
    keep_pass_work();
}

void release_stratum_rows(ProcContext* ctx) {
    ctx->likelihood.stratumRowsHeld = false;
    ctx->likelihood.heldRowBytes = 0;
    release_workers();
    release_pass_work();
}

StratumRowsHold::StratumRowsHold(ProcContext* ctx) : ctx_(ctx->likelihood.stratumRowsHeld ? nullptr : ctx) {
    if (ctx_ != nullptr) hold_stratum_rows(ctx_);
}

StratumRowsHold::~StratumRowsHold() {
    if (ctx_ != nullptr) release_stratum_rows(ctx_);
}


// A stratum in memory whose rows are worth splitting: a rule on the rows
// and the mode alone, so that the pass splits alike on any thread count.
static bool worth_splitting(const PassSpec& spec, const PassMethod& method, std::int64_t n) {
    return method.chunked && n * row_work(spec) >= kThreadedWork;
}

// The information of a stratum in memory by blocks of rows: the
// information mode without a derivative column or risk-set mean writer,
// and covariates enough to repay the second read of the rows
// (kBlockedMinColumns).
static bool blocked_rows(const PassSpec& spec, const PassMethod& method, const double* all, std::int64_t n) {
    if (!method.blocked || spec.mode != PassMode::Information || spec.derivativeColumn >= 0 ||
        spec.meanSink != nullptr || spec.selection.count < kBlockedMinColumns)
        return false;
    blocked_information_pass(spec, method.rows, all, n, worth_splitting(spec, method, n), pass_threads());
    return true;
}

static void stratum_rows_pass(ProcContext* ctx, const PassSpec& spec, const PassMethod& method, const StratumRecord* s,
                              std::int64_t n) {
    const StratumRowsFn rows = method.rows;
    PassState state;
    begin_stratum(spec, state);
    const std::int64_t rowBytes = spec.layout.bytes();
    if (const double* all = stratum_in_memory(ctx, s, n * rowBytes)) {
        if (blocked_rows(spec, method, all, n)) return;
        if (worth_splitting(spec, method, n) && split_stratum_pass(spec, rows, all, n, pass_threads())) return;
        return rows(spec, state, all, n);
    }
    for (std::int64_t i = 0; i < n; ++i) {
        xcread(ctx->data.utilityFiles[kObsFileSlot], ctx->data.rowBuffer, rowBytes);
        rows(spec, state, ctx->data.rowBuffer, 1);
    }
}

// The ordinary layout by event-time record: each record's rows, then its
// close; rows after the last record are never at risk at an event time.
static void record_pass(ProcContext* ctx, const PassSpec& spec, const PassMethod& method, const StratumRecord* s,
                        std::int64_t n) {
    PassState state;
    begin_stratum(spec, state);
    const std::int64_t rowBytes = spec.layout.bytes();
    const double* all = stratum_in_memory(ctx, s, n * rowBytes);
    xcpntd(ctx->data.utilityFiles[kEventFileSlot], s->eventTimePosition);
    std::int64_t done = 0;
    for (std::int64_t e = 0; e < s->eventTimeCount; ++e) {
        EventTimeRecord r{};
        xcread(ctx->data.utilityFiles[kEventFileSlot], &r, sizeof r);
        r.rowCount = std::min(r.rowCount, n);
        if (all != nullptr) {
            done = record_rows(spec, state, method, all + done * spec.layout.width, done, r);
            continue;
        }
        state.depth = record_depth(spec, r);
        for (; done < r.rowCount; ++done) {
            xcread(ctx->data.utilityFiles[kObsFileSlot], ctx->data.rowBuffer, rowBytes);
            method.rows(spec, state, ctx->data.rowBuffer, 1);
        }
        method.close(spec, state);
    }
}

// A stratum whose only event time takes every row: its one subset of the
// tied size is the whole risk set.
static bool whole_set_stratum(const StratumRecord* s) {
    return s->eventTimeCount == 1 && s->frequencyTotal == s->eventTotal;
}

// Rows stored with the program's raw inputs (MULTIPASS with statements
// that use the failure time): a row at risk at t gets its design columns
// from the statements run at t, centred at the stratum's means, in the
// layout of rows without times; it is a candidate event by its index
// (plain time) or by its stop time.
struct RecomputedRows {
    RiskRowLayout stored;
    std::vector<double> values, x, row;
    explicit RecomputedRows(const ProcContext* ctx, const RiskRowLayout& plain)
        : stored(stored_risk_row_layout(ctx)),
          values(static_cast<std::size_t>(std::max(ctx->program.modelVariableCount, 1))),
          x(static_cast<std::size_t>(std::max(plain.columns, 1))), row(static_cast<std::size_t>(plain.width)) {}
};

static void recomputed_row(ProcContext* ctx, const PassSpec& spec, PassState& state, const PassMethod& method,
                           RecomputedRows& r, const double* in, std::int64_t j, std::int64_t candidatesFrom) {
    const RiskRowLayout& S = r.stored;
    const RiskRowLayout& L = spec.layout;
    const double t = spec.eventTime;
    if (S.start >= 0 && !(in[S.start] < t)) return;
    const bool candidate = S.stop >= 0 ? in[S.stop] == t : j >= candidatesFrom;
    design_at(ctx, in + S.x, t, r.values.data(), r.x.data());
    double* out = r.row.data();
    out[L.tieCode] = in[S.tieCode];
    if (L.freq >= 0) out[L.freq] = in[S.freq];
    if (L.weight >= 0) out[L.weight] = in[S.weight];
    if (L.offset >= 0) out[L.offset] = in[S.offset] - spec.means[L.columns];
    if (L.cluster >= 0) out[L.cluster] = in[S.cluster];
    for (std::int32_t k = 0; k < L.columns; ++k) out[L.x + k] = r.x[static_cast<std::size_t>(k)] - spec.means[k];
    method.block(spec, state, out, 1, candidate ? 1 : 0, 1);
}

// A row's start and its index; latest start first, equal starts by index:
// a total order, so any sort gives the same sequence.
using StartKey = std::pair<double, std::int32_t>;

static bool start_first(const StartKey& a, const StartKey& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
}

// The keys are sorted on the workers in runs of at least this many.
inline constexpr std::size_t kWorkerSortRows = std::size_t{1} << 15;

// The sweep's start order of a stratum's n rows that keep their times
// (latest start first, equal starts by row), formed at the stratum's first
// sweep of the BY group into the group's slots (ProcContext
// likelihood.sweepOrder); null when the slots cannot be had, so that the
// rows are read per event time instead.
static const std::int32_t* start_order(ProcContext* ctx, const StratumRecord* s, const RiskRowLayout& L,
                                       const double* rows, std::int64_t n) {
    if (n >= std::numeric_limits<std::int32_t>::max()) return nullptr;
    LikelihoodState& lk = ctx->likelihood;
    if (lk.sweepOrder == nullptr) {
        std::int64_t slots = 0;
        for (const StratumRecord* t = ctx->data.strata; t != nullptr; t = t->next)
            if (t->skipped == 0)
                slots = std::max(slots, static_cast<std::int64_t>(t->riskRowPosition) / L.bytes() + stratum_risk_rows(ctx, t));
        lk.sweepOrder = pool_new<std::int32_t>(ctx->host.groupPool, slots, 0x2004 | kPoolSoft | kPoolBudgeted);
        if (lk.sweepOrder == nullptr) return nullptr;
        lk.sweepOrderRows = slots;
    }
    const std::int64_t first = static_cast<std::int64_t>(s->riskRowPosition) / L.bytes();
    if (first + n > lk.sweepOrderRows) return nullptr;
    std::int32_t* order = lk.sweepOrder + first;
    if (order[0] != 0) return order;
    std::vector<StartKey> keys(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j) keys[static_cast<std::size_t>(j)] = {rows[j * L.width + L.start], static_cast<std::int32_t>(j)};
    worker_sort(keys, start_first, pass_threads(), kWorkerSortRows);
    for (std::int64_t k = 0; k < n; ++k) order[k] = keys[static_cast<std::size_t>(k)].second + 1;
    return order;
}

// The stratum's event times as its sweep takes them.
static std::vector<SweepTime> sweep_times(ProcContext* ctx, const StratumRecord* s) {
    std::vector<SweepTime> times(static_cast<std::size_t>(s->eventTimeCount));
    SeqFile* events = ctx->data.utilityFiles[kEventFileSlot];
    xcpntd(events, s->eventTimePosition);
    for (SweepTime& t : times) {
        EventTimeRecord r{};
        xcread(events, &r, sizeof r);
        t = SweepTime{r.time, r.rowCount};
    }
    return times;
}

// A sweep worth splitting into chunks of event times: a rule on the rows and
// the mode alone, as for the ordinary layout (each row joins and leaves once),
// for the passes that keep nothing in order but their outputs.
static bool worth_splitting_sweep(const PassSpec& spec, const PassMethod& method, std::int64_t n) {
    return method.sweep != nullptr && spec.closes == nullptr && spec.derivativeColumn < 0 &&
           spec.meanSink == nullptr && spec.work.subsets == nullptr && spec.clusters == nullptr &&
           2 * n * row_work(spec) >= kThreadedWork;
}

// The sweep over a stratum in memory whose rows keep their times and hold
// fixed covariates: one pass through the event-time records. False, with
// nothing read, when the rows are not in memory or their order cannot be
// had.
static bool swept_stratum(ProcContext* ctx, const PassSpec& spec, const PassMethod& method, const StratumRecord* s,
                          std::int64_t n) {
    const RiskRowLayout& L = spec.layout;
    if (method.sweep == nullptr || L.stop < 0 || ctx->program.programStatements == StatementRuns::RerunStored)
        return false;
    const double* all = stratum_in_memory(ctx, s, n * L.bytes());
    if (all == nullptr) return false;
    const std::int32_t* order = start_order(ctx, s, L, all, n);
    if (order == nullptr) {
        xcpntd(ctx->data.utilityFiles[kObsFileSlot], s->riskRowPosition);
        return false;
    }
    PassSpec local = spec;
    local.means = s->means;
    SweepCursor cursor{all, n, order};
    const std::vector<SweepTime> times = sweep_times(ctx, s);
    if (worth_splitting_sweep(local, method, n) && split_sweep_pass(local, method.sweep, cursor, times, pass_threads()))
        return true;
    PassState state;
    begin_stratum(local, state);
    for (const SweepTime& t : times) method.sweep(local, state, cursor, t.time, t.through);
    return true;
}

// Per event time. Blocks follow one another in the file; rows stored once
// (MULTIPASS) are the stratum's first n rows again for every event time.
static void event_time_pass(ProcContext* ctx, const PassSpec& spec, const PassMethod& method, const StratumRecord* s,
                            std::int64_t n) {
    SeqFile* rowsFile = ctx->data.utilityFiles[kObsFileSlot];
    SeqFile* events = ctx->data.utilityFiles[kEventFileSlot];
    const bool counting = ctx->model.responseForm != ResponseForm::Time;
    const bool recompute = ctx->program.programStatements == StatementRuns::RerunStored;
    PassSpec local = spec;
    local.means = s->means;
    if (recompute)
        local.layout = risk_row_layout(false, ctx->requests.freqPresent, ctx->requests.weightPresent, ctx->model.offsetPresent,
                                       ctx->requests.frailty != nullptr, spec.layout.columns);
    RecomputedRows recomputed(ctx, local.layout);
    const std::int64_t rowWidth = recompute ? recomputed.stored.width : spec.layout.width;
    const std::int64_t rowBytes = 8 * rowWidth;
    const bool again = spec.layout.stop >= 0 || recompute;
    xcpntd(events, s->eventTimePosition);
    const double* all = stratum_in_memory(ctx, s, n * rowBytes);
    const double* cursor = all;
    std::int64_t previous = 0;
    PassState state;
    for (std::int64_t e = 0; e < s->eventTimeCount; ++e) {
        EventTimeRecord r{};
        xcread(events, &r, sizeof r);
        const std::int64_t candidatesFrom = counting ? r.rowCount - r.stopCount : previous;
        previous = r.rowCount;
        local.eventTime = r.time;
        begin_stratum(local, state);
        state.depth = record_depth(local, r);
        if (again) {
            cursor = all;
            if (all == nullptr) xcpntd(rowsFile, s->riskRowPosition);
        }
        for (std::int64_t j = 0; j < r.rowCount; ++j) {
            if (recompute) {
                const double* row = cursor != nullptr ? cursor + j * rowWidth : ctx->data.rowBuffer;
                if (cursor == nullptr) xcread(rowsFile, ctx->data.rowBuffer, rowBytes);
                recomputed_row(ctx, local, state, method, recomputed, row, j, candidatesFrom);
            } else if (cursor == nullptr) {
                xcread(rowsFile, ctx->data.rowBuffer, rowBytes);
                method.block(local, state, ctx->data.rowBuffer, 1, j, candidatesFrom);
            }
        }
        if (!recompute && cursor != nullptr) {
            method.block(local, state, cursor, r.rowCount, 0, candidatesFrom);
            if (!again) cursor += r.rowCount * rowWidth;
        }
        method.close(local, state);
    }
}

std::int64_t stratum_pass(ProcContext* ctx, const PassSpec& spec, const PassMethod& method, const StratumRecord* s) {
    const std::int64_t n = stratum_risk_rows(ctx, s);
    if (n <= 0 || (method.subsets && whole_set_stratum(s))) return 0;
    xcpntd(ctx->data.utilityFiles[kObsFileSlot], s->riskRowPosition);
    if (method.perEventTime) {
        if (!swept_stratum(ctx, spec, method, s, n)) event_time_pass(ctx, spec, method, s, n);
    }
    else if (method.byRecord) record_pass(ctx, spec, method, s, n);
    else stratum_rows_pass(ctx, spec, method, s, n);
    return n;
}

void run_strata(ProcContext* ctx, const PassSpec& spec, const PassMethod& method) {
    std::int64_t rows = 0;
    for (StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next)
        if (s->skipped == 0) rows += stratum_pass(ctx, spec, method, s);
    if (method.perEventTime) note_likelihood_pass(&ctx->likelihood.riskSetProgress, rows);
}

void finish_derivative_block(double* block, std::int32_t p) {
    const DerivativeLayout l{p};
    double* scale = block + l.scaleOffset();
    const double* positive = block + l.scratchOffset();
    for (std::int64_t k = 0; k < p; ++k) {
        const std::int64_t kk = packed_index(k, k);
        scale[k] = 1000.0 * (std::fabs(block[kk] - positive[kk]) + positive[kk]);
    }
}

PassSpec context_pass_spec(ProcContext* ctx, const double* beta, PassMode mode) {
    PassSpec spec;
    spec.layout = context_risk_row_layout(ctx);
    spec.selection.count = ctx->design.parameterCount;
    spec.beta = beta;
    spec.mode = mode;
    spec.work.risk = ctx->likelihood.riskSetSums;
    spec.work.tied = ctx->likelihood.tiedEventSums;
    spec.work.mean = ctx->likelihood.meanVector;
    spec.work.centred = ctx->likelihood.centredRow;
    return spec;
}

// The subset sums of the tie-group recursion, when the method keeps them.
static void add_subset_sums(ProcContext* ctx, PassSpec& spec, const PassMethod& method) {
    if (!method.subsets) return;
    spec.work.subsets = ctx->likelihood.subsetSums;
    spec.subsetDepth = ctx->data.maxTiedEvents;
}

static PassSpec context_spec(ProcContext* ctx, const double* beta, PassMode mode, const PassMethod& method) {
    PassSpec spec = context_pass_spec(ctx, beta, mode);
    add_subset_sums(ctx, spec, method);
    return spec;
}

std::int32_t fit_pass(ProcContext* ctx, const double* beta, const PassMethod& method, LikelihoodResult& out) {
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    double* block = out.derivatives;
    std::fill(block, block + l.totalDoubles(), 0.0);
    out.logLik = 0.0;
    PassSpec spec = context_spec(ctx, beta, PassMode::Information, method);
    spec.directSubsets = method.subsets && ctx->model.noLogScale;
    spec.out = PassOutput{&out.logLik, block + l.scoreOffset(), block, block + l.scratchOffset(), true};
    run_strata(ctx, spec, method);
    finish_derivative_block(block, p);
    out.unpenalizedLogLik = out.logLik;
    return 0;
}

std::int32_t value_pass(ProcContext* ctx, const double* beta, const PassMethod& method, bool useWeight,
                        double* logLik) {
    *logLik = 0.0;
    PassSpec spec = context_spec(ctx, beta, PassMode::Value, method);
    spec.useWeight = useWeight;
    spec.out.logLik = logLik;
    run_strata(ctx, spec, method);
    return 0;
}

std::int32_t fit_pass_log_likelihood(ProcContext* ctx, const double* beta, const PassMethod& method, double* logLik) {
    *logLik = 0.0;
    PassSpec spec = context_spec(ctx, beta, PassMode::Value, method);
    spec.splitAsInformation = true;
    spec.out.logLik = logLik;
    run_strata(ctx, spec, method);
    return 0;
}

// The free parameters of the ParameterMap, when there is one. A map that
// frees the first columns in order (every column: a refit under
// constraints; all but the last effect's: a Type 3 refit) selects the
// row's columns as they stand, so that no row is copied to gather them;
// one that leaves out a single run of columns gathers in two runs.
static void select_free_parameters(ProcContext* ctx, PassSpec& spec) {
    const ParameterMap* map = ctx->likelihood.parameterMap;
    if (map == nullptr) return;
    spec.selection.count = map->count;
    spec.work.mean = ctx->likelihood.meanVector;
    const std::int32_t* at = map->positions;
    if (at == nullptr) return;
    std::int32_t j = 0;
    while (j < map->count && at[j] == j) ++j;
    if (j == map->count) return;
    spec.selection.positions = at;
    spec.work.gathered = ctx->likelihood.freeMeanVector;
    const std::int32_t gap = at[j] - j;
    std::int32_t k = j;
    while (k < map->count && at[k] == k + gap) ++k;
    if (gap > 0 && k == map->count && at[k - 1] < ctx->design.parameterCount) {
        spec.selection.gapAt = j;
        spec.selection.gapLength = gap;
    }
}

PassSpec free_parameter_spec(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    const PassMode mode = h != nullptr ? PassMode::Information : (g != nullptr ? PassMode::Gradient : PassMode::Value);
    PassSpec spec = context_pass_spec(ctx, beta, mode);
    select_free_parameters(ctx, spec);
    spec.out = PassOutput{ll, g, h, nullptr};
    return spec;
}

void free_parameter_pass(ProcContext* ctx, const double* beta, double* ll, double* g, double* h,
                         const PassMethod& method) {
    PassSpec spec = free_parameter_spec(ctx, beta, ll, g, h);
    add_subset_sums(ctx, spec, method);
    run_strata(ctx, spec, method);
}

void context_pass(ProcContext* ctx, const double* beta, const PassMethod& method, bool freeParameters,
                  const PassOutput& out, std::int32_t derivativeColumn) {
    PassSpec spec = context_spec(ctx, beta, PassMode::Information, method);
    if (freeParameters) select_free_parameters(ctx, spec);
    spec.derivativeColumn = derivativeColumn;
    spec.out = out;
    run_strata(ctx, spec, method);
}

std::int32_t pass_columns(const ProcContext* ctx, bool freeParameters) {
    return freeParameters && ctx->likelihood.parameterMap != nullptr ? ctx->likelihood.parameterMap->count : ctx->design.parameterCount;
}

}  // namespace tavro
