// The risk-set builder of a Fine-Gray (EVENTCODE=) fit: every kept
// observation classed as an event of interest, a competing event or
// censored, the stratum's censoring curve, and one row per observation
// with the curve just before its time (data/fine_gray_rows.h).
#include "data/competing_risk_sets.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "data/builder_steps.h"
#include "data/fine_gray_rows.h"
#include "data/kaplan_meier.h"
#include "data/risk_set_builder.h"
#include "host/missing.h"
#include "host/services.h"

namespace tavro {

namespace {

using namespace builder;

// The ID values of a row as one key; a missing number is made the one
// missing value, so that every missing ID is the same subject.
std::string id_key(const double* r, std::int32_t idDoubles) {
    std::vector<double> v(r, r + idDoubles);
    for (double& x : v)
        if (is_missing(x)) x = missing_value();
    return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double)};
}

// Censored rows are censorings of the censoring curve; with (start, stop]
// or entry-time input under COVS(AGGREGATE) only a subject's latest
// interval is, so that splitting a subject's time leaves the curve as it
// was (the layout then keeps a censoring flag).
void mark_censorings(double* rows, std::int64_t n, const FineGrayRowLayout& l) {
    if (l.censoring < 0) return;
    std::map<std::string, double> latest;
    for (std::int64_t i = 0; i < n; ++i) {
        const double* r = rows + i * l.width;
        auto [it, fresh] = latest.emplace(id_key(r + l.id, l.idDoubles), r[l.stop]);
        if (!fresh) it->second = std::max(it->second, r[l.stop]);
    }
    for (std::int64_t i = 0; i < n; ++i) {
        double* r = rows + i * l.width;
        const bool counts = r[l.status] == kFineGrayCensored && latest[id_key(r + l.id, l.idDoubles)] == r[l.stop];
        r[l.censoring] = counts ? 1.0 : 0.0;
    }
}

// Latest stop first, rows of one time in the order they came in. The
// sorted observation rows stand so already (time descending, then input
// order), and are left as they are.
void sort_latest_first(double* rows, std::int64_t n, const FineGrayRowLayout& l) {
    const auto stop = [&](std::int64_t i) { return rows[i * l.width + l.stop]; };
    bool inOrder = true;
    for (std::int64_t i = 1; i < n && inOrder; ++i) inOrder = !(stop(i) > stop(i - 1));
    if (inOrder) return;
    std::vector<std::int64_t> order(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return stop(a) > stop(b); });
    std::vector<double> sorted(static_cast<std::size_t>(n * l.width));
    for (std::int64_t i = 0; i < n; ++i)
        std::memcpy(sorted.data() + i * l.width, rows + order[static_cast<std::size_t>(i)] * l.width,
                    static_cast<std::size_t>(l.bytes()));
    std::memcpy(rows, sorted.data(), sorted.size() * sizeof(double));
}

// Each row's G(stop-): the curve after its last censoring time below stop
// (rows latest first, the curve's times ascending).
void set_curve_values(double* rows, std::int64_t n, const FineGrayRowLayout& l, const CensoringCurve& curve) {
    std::size_t k = curve.time.size();
    for (std::int64_t i = 0; i < n; ++i) {
        double* r = rows + i * l.width;
        while (k > 0 && curve.time[k - 1] >= r[l.stop]) --k;
        r[l.g] = k == 0 ? 1.0 : curve.survival[k - 1];
    }
}

std::int64_t distinct_event_times(const double* rows, std::int64_t n, const FineGrayRowLayout& l) {
    std::int64_t k = 0;
    double last = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double* r = rows + i * l.width;
        if (r[l.status] != kFineGrayEvent) continue;
        if (k == 0 || r[l.stop] != last) ++k;
        last = r[l.stop];
    }
    return k;
}

// A stratum's sorted observation rows, one at a time: where the file holds
// them in memory, else read a chunk at a time from a position of their own
// (the risk-set file may be the same file, its position kept across each
// read).
class ObservationRows {
public:
    ObservationRows(const BuildPlan& b, double start, std::int64_t rows, bool inPlace)
        : b_(b), next_(start), left_(rows), doubles_(b.obs.fileBytes / 8) {
        if (inPlace) {
            xcpntd(b.input, start);
            at_ = read_in_place(b.input, rows * b.obs.fileBytes);
        }
        if (at_ == nullptr) chunk_.resize(static_cast<std::size_t>(std::min(rows, kChunkRows) * doubles_ + 1));
    }
    bool in_memory() const { return at_ != nullptr; }

    // The next row copied into row (obs.fileBytes).
    void next(double* row) {
        if (at_ != nullptr) {
            std::memcpy(row, at_, static_cast<std::size_t>(b_.obs.fileBytes));
            at_ += b_.obs.fileBytes;
            return;
        }
        if (index_ == count_) fill();
        std::memcpy(row, chunk_.data() + (index_++) * doubles_, static_cast<std::size_t>(b_.obs.fileBytes));
    }

private:
    static constexpr std::int64_t kChunkRows = 1024;

    void fill() {
        double kept = 0.0;
        const bool shared = b_.riskFile == b_.input;
        if (shared) xcnoted(b_.input, &kept);
        count_ = std::min(left_, kChunkRows);
        xcpntd(b_.input, next_);
        xcread(b_.input, chunk_.data(), count_ * b_.obs.fileBytes);
        if (shared) xcpntd(b_.input, kept);
        next_ += static_cast<double>(count_ * b_.obs.fileBytes);
        left_ -= count_;
        index_ = 0;
    }

    const BuildPlan& b_;
    const char* at_ = nullptr;
    double next_;
    std::int64_t left_, doubles_;
    std::vector<double> chunk_;
    std::int64_t index_ = 0, count_ = 0;
};

}  // namespace

std::int32_t setdata2(ProcContext* ctx, StratumRecord* s, double startPosition) {
    if (ctx->program.timeDependent) return kBuilderStatementsNotBuilt;
    const BuildPlan b = plan_stratum(ctx, 0);
    const FineGrayRowLayout l = fine_gray_row_layout(ctx);
    const bool entryTimes = ctx->model.responseForm != ResponseForm::Time;
    s->maxTime = 0.0;
    FirstPass fp;
    ColumnStats stats(static_cast<std::size_t>(b.p) + 1, static_cast<std::size_t>(b.variableCount));
    clear_level_counts(ctx);
    // The rows are made in the risk-set file's memory, room for one per row
    // read (over the observation rows when the file is theirs: each row
    // goes at or before the observation row it comes from, after that row
    // has been copied), else in a buffer written at the end.
    // Rows made in place must not meet a call of the files' services or
    // of the memory budget before they are done: the programming
    // statements and the post-fit module's sums are left to the buffer.
    xcpntd(b.riskFile, s->riskRowPosition);
    const bool inPlace = !b.statements && ctx->host.postFitData == nullptr;
    auto* room = inPlace ? reinterpret_cast<double*>(write_in_place(b.riskFile, s->rowsRead * l.bytes())) : nullptr;
    ObservationRows in(b, startPosition, s->rowsRead, room != nullptr);
    if (!in.in_memory()) room = nullptr;  // the reads from disk come first
    std::vector<double> buffer;
    if (room == nullptr) buffer.reserve(static_cast<std::size_t>(s->rowsRead * l.width));
    std::vector<double> row(static_cast<std::size_t>(b.obs.fileBytes / 8) + 1);
    RowDesign d(b);
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < s->rowsRead; ++i) {
        in.next(row.data());
        Leading lead;
        if (!read_leading(ctx, b, row.data(), lead) || !design_row(ctx, b, row.data(), lead, d)) continue;
        const double status = fine_gray_status(ctx, lead.censor);
        if (room == nullptr) buffer.resize(static_cast<std::size_t>((n + 1) * l.width));
        double* r = (room != nullptr ? room : buffer.data()) + n * l.width;
        if (l.seq >= 0) r[l.seq] = row[0];
        std::memcpy(r + l.id, row.data() + 1, sizeof(double) * static_cast<std::size_t>(l.idDoubles));
        r[l.stop] = lead.time;
        if (l.start >= 0) r[l.start] = lead.start;
        r[l.status] = status;
        if (l.freq >= 0) r[l.freq] = lead.freq;
        if (l.weight >= 0) r[l.weight] = lead.weight;
        if (l.offset >= 0) r[l.offset] = lead.offset;
        std::copy(d.x.begin(), d.x.begin() + b.p, r + l.x);
        r[l.g] = 1.0;
        account_row(ctx, s, b, fp, stats, lead, status == kFineGrayEvent, d);
        if (status == kFineGrayCompeting) s->competingEventTotal += lead.freq;
        ++n;
    }
    close_stats(ctx, s, b, stats);
    double* rows = room != nullptr ? room : buffer.data();
    sort_latest_first(rows, n, l);
    mark_censorings(rows, n, l);
    set_curve_values(rows, n, l, censoring_curve(rows, n, l, entryTimes, censoring_hazard_form(ctx)));
    s->eventTimeCount = distinct_event_times(rows, n, l);
    xcpntd(b.riskFile, s->riskRowPosition + static_cast<double>(n * l.bytes()));
    if (room == nullptr && n > 0) {
        xcpntd(b.riskFile, s->riskRowPosition);
        xcwrite(b.riskFile, buffer.data(), n * l.bytes());
    }
    return 0;
}

}  // namespace tavro
