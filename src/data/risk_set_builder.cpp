#include "data/risk_set_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/estimation_arrays.h"
#include "data/builder_steps.h"
#include "data/competing_risk_sets.h"
#include "data/number_at_risk.h"
#include "data/risk_rows.h"
#include "data/sliced_first_pass.h"
#include "data/statement_rows.h"
#include "design/design_row.h"
#include "effects/level_threads.h"
#include "linalg/dense/puddle_pool.h"
#include "data/observation_row.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "util/progress_notes.h"

namespace tavro {

namespace {

using namespace builder;

// Codes the waiting row now that the next kept row's time is known (none at
// the end), writes it to the first-pass file and, when it closes an event
// time, appends that time's EventTimeRecord (its fourth field holds the
// time's tie depth until the DISCRETE walk replaces it).
void emit_previous(ProcContext* ctx, const BuildPlan& b, FirstPass& fp, bool haveNext, double nextTime,
                   SeqFile* out) {
    if (!fp.havePrev) return;
    EventTimeRecord closed{};
    const double code = code_waiting_row(ctx, fp, haveNext, nextTime, &closed);
    fp.prev[static_cast<std::size_t>(b.first.tieCode)] = code;
    xcwrite(out, fp.prev.data(), b.first.bytes());
    if (tie_closes(code) && b.needs != 0) {
        xcwrite(b.eventFile, &closed, sizeof closed);
        ++fp.records;
    }
}

// A stratum's sorted observation rows, read a chunk at a time from a
// position of their own: the output file may be the rows' own file, its
// rows written over those already read (see build_risk_sets), and its
// position is kept across each read.
class SortedRows {
public:
    SortedRows(const BuildPlan& b, double start, std::int64_t rows, SeqFile* out)
        : b_(b), out_(out), next_(start), left_(rows),
          chunk_(static_cast<std::size_t>(std::min(rows, kChunkRows) * (b.obs.fileBytes / 8) + 1)) {}

    double* next() {
        if (at_ == count_) fill();
        return chunk_.data() + (at_++) * (b_.obs.fileBytes / 8);
    }

private:
    static constexpr std::int64_t kChunkRows = 1024;

    void fill() {
        double kept = 0.0;
        if (out_ == b_.input) xcnoted(out_, &kept);
        count_ = std::min(left_, kChunkRows);
        xcpntd(b_.input, next_);
        xcread(b_.input, chunk_.data(), count_ * b_.obs.fileBytes);
        if (out_ == b_.input) xcpntd(out_, kept);
        next_ += static_cast<double>(count_ * b_.obs.fileBytes);
        left_ -= count_;
        at_ = 0;
    }

    const BuildPlan& b_;
    SeqFile* out_;
    double next_;
    std::int64_t left_;
    std::vector<double> chunk_;
    std::int64_t at_ = 0, count_ = 0;
};

// The first pass: every input row of the stratum once; a kept row is
// coded and written when the next kept row is known.
void first_pass(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, double startPosition, FirstPass& fp,
                ColumnStats& stats, SeqFile* out) {
    SortedRows rows(b, startPosition, s->rowsRead, out);
    RowDesign d(b);
    if (b.kmFile != nullptr) xcpntd(b.kmFile, s->kmRowPosition);
    if (b.needs != 0) xcpntd(b.eventFile, s->eventTimePosition);
    for (std::int64_t i = 0; i < s->rowsRead; ++i) {
        double* row = rows.next();
        Leading l;
        if (!read_leading(ctx, b, row, l) || !design_row(ctx, b, row, l, d)) continue;
        const bool event = !ctx->model.censorGiven || is_event(ctx, l.censor);
        emit_previous(ctx, b, fp, true, l.time, out);
        const double* values = b.rerun ? row_values(b, row) : d.x.data();
        fill_row(b.first, b.firstColumns, l, l.time, event ? 1.0 : 0.0, values, fp.cur.data());
        account_row(ctx, s, b, fp, stats, l, event, d);
        write_km_row(ctx, b, l, event);
        std::swap(fp.prev, fp.cur);
        fp.havePrev = true;
        fp.prevEvent = event;
        fp.prevTime = l.time;
    }
    emit_previous(ctx, b, fp, false, 0.0, out);
}

// Centred rows (no times, statements run at most once): one centred row per
// kept observation.
void write_centred(const ProcContext* ctx, const StratumRecord* s, const BuildPlan& b) {
    std::vector<double> in(static_cast<std::size_t>(b.first.width)), out(static_cast<std::size_t>(b.risk.width));
    xcpoint(b.scratch, kFileRewind);
    xcpntd(b.riskFile, s->riskRowPosition);
    for (std::int64_t i = 0; i < s->observationsUsed; ++i) {
        xcread(b.scratch, in.data(), b.first.bytes());
        centre_row(ctx, s, b, in.data(), out.data());
        xcwrite(b.riskFile, out.data(), b.risk.bytes());
    }
}

// Rows a slice of the centring takes: some 0.4 MB at ten covariates.
constexpr std::int64_t kCentreSliceRows = 4096;

// The rows of one slice of a stratum's risk-set rows centred where they lie.
struct CentreJob {
    const ProcContext* ctx;
    const StratumRecord* s;
    const BuildPlan* b;
    double* rows;
    std::int64_t count;
};

void centre_slice(void* data, std::int32_t slice) {
    const auto* job = static_cast<const CentreJob*>(data);
    const std::int64_t width = job->b->risk.width;
    std::vector<double> out(static_cast<std::size_t>(width));
    const std::int64_t end = std::min(job->count, (slice + 1) * kCentreSliceRows);
    for (std::int64_t i = slice * kCentreSliceRows; i < end; ++i) {
        double* row = job->rows + i * width;
        centre_row(job->ctx, job->s, *job->b, row, out.data());
        std::copy(out.begin(), out.end(), row);
    }
}

// Centred rows where the first pass wrote them in the risk-set file. When
// the file is in memory they are centred where they lie, in slices on the
// workers under THREADS (each row on its own: the same rows on any thread
// count); else read and written back a slice of rows at a time.
void centre_in_place(const ProcContext* ctx, const StratumRecord* s, const BuildPlan& b) {
    const std::int64_t n = s->observationsUsed;
    const std::int64_t slices = (n + kCentreSliceRows - 1) / kCentreSliceRows;
    xcpntd(b.riskFile, s->riskRowPosition);
    if (char* place = write_in_place(b.riskFile, n * b.risk.bytes())) {
        CentreJob job{ctx, s, &b, reinterpret_cast<double*>(place), n};
        run_jobs(static_cast<std::int32_t>(slices), &centre_slice, &job, pass_threads());
        return;
    }
    const std::int64_t width = b.risk.width;
    std::vector<double> in(static_cast<std::size_t>(std::min(n, kCentreSliceRows) * width + 1));
    double at = s->riskRowPosition;
    for (std::int64_t k = 0; k < slices; ++k) {
        const std::int64_t rows = std::min(kCentreSliceRows, n - k * kCentreSliceRows);
        const std::int64_t bytes = rows * b.risk.bytes();
        xcpntd(b.riskFile, at);
        xcread(b.riskFile, in.data(), bytes);
        CentreJob job{ctx, s, &b, in.data(), rows};
        centre_slice(&job, 0);
        xcpntd(b.riskFile, at);
        xcwrite(b.riskFile, in.data(), bytes);
        at += static_cast<double>(bytes);
    }
}

// Rows stored once, under weight normalisation: the first-pass rows with
// their weights normalised.
void write_normalised(const ProcContext* ctx, const StratumRecord* s, const BuildPlan& b) {
    std::vector<double> row(static_cast<std::size_t>(b.first.width));
    xcpoint(b.scratch, kFileRewind);
    xcpntd(b.riskFile, s->riskRowPosition);
    for (std::int64_t i = 0; i < s->observationsUsed; ++i) {
        xcread(b.scratch, row.data(), b.first.bytes());
        if (b.first.weight >= 0) row[static_cast<std::size_t>(b.first.weight)] *= ctx->data.weightNormFactor;
        xcwrite(b.riskFile, row.data(), b.first.bytes());
    }
}

// A first-pass row that keeps its raw inputs (statements run again per event
// time) with its design columns evaluated
// at time t in place of its raw inputs (a missing value stays missing).
const double* evaluated_at(ProcContext* ctx, const BuildPlan& b, const double* in, double t, std::vector<double>& values,
                           std::vector<double>& staged) {
    const RiskRowLayout& f = b.first;
    std::copy(in, in + f.x, staged.begin());
    design_at(ctx, in + f.x, t, values.data(), staged.data() + f.x);
    return staged.data();
}

// Rows written per event time: one block per event time t of the rows at
// risk at t (among the first n rows; with (start, stop] or entry-time input
// those whose start is below t), centred, and with statements run again
// per event time with their design columns from the statements run at t. With (start, stop] input
// the records' counts become the block's rows and the rows of the block
// whose stop time is t.
void write_blocks(ProcContext* ctx, StratumRecord* s, const BuildPlan& b) {
    const RiskRowLayout& f = b.first;
    const bool counting = f.start >= 0;
    std::vector<double> in(static_cast<std::size_t>(f.width)), out(static_cast<std::size_t>(b.risk.width));
    std::vector<double> staged(static_cast<std::size_t>(std::max(f.width, f.x + b.p)));
    std::vector<double> values(static_cast<std::size_t>(std::max(b.variableCount, 1)));
    xcpntd(b.riskFile, s->riskRowPosition);
    std::int64_t written = 0;
    for (std::int64_t e = 0; e < s->eventTimeCount; ++e) {
        const double at = s->eventTimePosition + 32.0 * static_cast<double>(e);
        EventTimeRecord r{};
        xcpntd(b.eventFile, at);
        xcread(b.eventFile, &r, sizeof r);
        xcpoint(b.scratch, kFileRewind);
        std::int64_t k = 0, m = 0;
        for (std::int64_t i = 0; i < r.rowCount; ++i) {
            xcread(b.scratch, in.data(), f.bytes());
            if (counting && !(in[f.start] < r.time)) continue;
            centre_row(ctx, s, b, b.rerun ? evaluated_at(ctx, b, in.data(), r.time, values, staged) : in.data(),
                       out.data());
            xcwrite(b.riskFile, out.data(), b.risk.bytes());
            ++k;
            if (counting && in[f.stop] == r.time) ++m;
        }
        if (counting) {
            r.rowCount = k;
            r.stopCount = m;
            xcpntd(b.eventFile, at);
            xcwrite(b.eventFile, &r, sizeof r);
        }
        written += k;
        note_risk_sets_written(&ctx->likelihood.riskSetProgress, e + 1, s->eventTimeCount, written);
    }
    s->riskSetRowCount = written;
}

// TIES=DISCRETE: each record's fourth field becomes the deepest
// tie group of that record and every later one.
void discrete_depths(const StratumRecord* s, const BuildPlan& b) {
    std::int64_t deepest = 0;
    for (std::int64_t e = s->eventTimeCount - 1; e >= 0; --e) {
        const double at = s->eventTimePosition + 32.0 * static_cast<double>(e);
        EventTimeRecord r{};
        xcpntd(b.eventFile, at);
        xcread(b.eventFile, &r, sizeof r);
        deepest = std::max(deepest, r.maxTiedCount);
        r.maxTiedCount = deepest;
        xcpntd(b.eventFile, at);
        xcwrite(b.eventFile, &r, sizeof r);
    }
}
}  // namespace

bool swept_counting_rows(const ProcContext* ctx) {
    return ctx->model.responseForm != ResponseForm::Time && !ctx->program.timeDependent && (ctx->model.ties == Ties::Breslow || ctx->model.ties == Ties::Efron) &&
           !ctx->model.firth && ctx->requests.frailty == nullptr && ctx->requests.bayes == nullptr &&
           !ctx->model.competingRisks;
}

bool rows_stored_once(const ProcContext* ctx) {
    // A RANDOM statement's rows whose statements run again at every event
    // time without MULTIPASS are written per event time, as the Cox
    // model's: stored once they would keep one time's design only.
    const bool frailtyOnce = ctx->requests.frailty != nullptr && !ctx->program.timeDependent;
    return ctx->model.responseForm != ResponseForm::Time && (ctx->options.multipass || ctx->data.sweptRows || frailtyOnce);
}

RiskRowPlan risk_row_plan(const ProcContext* ctx) {
    return {ctx->program.programStatements, ctx->model.responseForm != ResponseForm::Time, rows_stored_once(ctx)};
}

std::int32_t tvgsetd(ProcContext* ctx, HostPool* /*pool*/, StratumRecord* s, std::int32_t needsMask,
                     double startPosition) {
    if (ctx->model.competingRisks) return setdata2(ctx, s, startPosition);
    const BuildPlan b = plan_stratum(ctx, needsMask);
    if (b.statements)
        if (const std::int32_t status = start_statements(ctx); status != 0) return status;
    s->maxTime = 0.0;
    FirstPass fp;
    fp.prev.assign(static_cast<std::size_t>(b.first.width), 0.0);
    fp.cur = fp.prev;
    ColumnStats stats(static_cast<std::size_t>(b.p) + 1, static_cast<std::size_t>(b.variableCount));
    clear_level_counts(ctx);
    SeqFile* out = b.direct ? b.riskFile : b.scratch;
    if (b.direct) xcpntd(b.riskFile, s->riskRowPosition);
    else xcpoint(b.scratch, kFileRewind);
    if (!first_pass_in_slices(ctx, s, b, startPosition, fp, stats, out)) first_pass(ctx, s, b, startPosition, fp, stats, out);
    s->eventTimeCount = fp.records;
    close_stats(ctx, s, b, stats);
    if (frequency_too_large(ctx, fp)) return 1;
    if (ctx->options.atRisk) EvaluateNumberAtrisk(ctx, s, out, b.first.bytes(), b.direct ? s->riskRowPosition : 0.0);
    ctx->data.weightNormFactor = weight_norm_factor(ctx, s);
    if (b.centreInPlace) centre_in_place(ctx, s, b);
    else if (b.plan.write() == RiskRowWrite::Centred) write_centred(ctx, s, b);
    else if (b.plan.write() == RiskRowWrite::PerEventTime) write_blocks(ctx, s, b);
    else if (!b.direct) write_normalised(ctx, s, b);
    if (ctx->model.ties == Ties::Discrete && (needsMask & (kNeedsTieDepth | kNeedsDiscreteExact)) != 0) discrete_depths(s, b);
    xcpoint(b.scratch, kFileEmpty);
    return 0;
}

}  // namespace tavro
