/*
 * Turns the sorted rows of a BY group into what the piecewise-exponential likelihood needs: kept
 * rows in memory, a partition of time, and per-interval counts. tvgsch drives it: read_rows
 * filters the observations and tallies distinct event times, the bounds come from those tallies or
 * from the listed ones, then assign_rows places each row and check_intervals tests the exposure.
 * Results live in the group's pool and are reached through the context. The steps must run in that
 * order, since choosing bounds needs the event tallies and the exposure check needs the finished
 * rows, bounds and interval indexes.
 */
#include "data/piecewise_intervals.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/builder_steps.h"
#include "data/estimation_arrays.h"
#include "data/risk_rows.h"
#include "data/piecewise_data.h"
#include "data/piecewise_sums.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr double kNoTarget = 9007199254740992.0;  // 2^53: the last interval takes every event left
constexpr std::int32_t kTooFewEvents = 1;
// add_rows counts a row as an event when its status equals kPiecewiseEventStatus, while
// assign_rows tests for anything other than 0, so the kept rows carry exactly these two values.
constexpr double kEvent = kPiecewiseEventStatus, kCensored = 0.0;

}  // namespace

// Walks the event times from latest to earliest, filling bounds from the last slot down; slots not
// reached keep 0. With times 9, 7, 5, 2, one event each, and N = 2, the target is 2: 9 and 7 fill
// it, 5 would make 3, so the bound is (7 + 5) / 2 = 6 and the result is {0, 6}.
std::vector<double> default_lower_bounds(const double* times, const double* counts, std::int64_t D, std::int32_t N) {
    std::vector<double> bounds(static_cast<std::size_t>(N), 0.0);
    double E = 0.0;
    for (std::int64_t d = 0; d < D; ++d) E += counts[d];
    double target = N <= 1 ? kNoTarget : std::floor(E / N), remaining = E, a = D > 0 ? counts[0] : 0.0;
    std::int32_t record = N - 1, left = N;
    for (std::int64_t d = 0; d + 1 < D && record > 0; ++d) {
        if (a + counts[d + 1] <= target) {
            a += counts[d + 1];
            continue;
        }
        bounds[static_cast<std::size_t>(record--)] = 0.5 * (times[d] + times[d + 1]);
        --left;
        // Here a is still the count of the interval just closed; it restarts below from the event
        // time that did not fit.
        remaining -= a;
        if (left <= 1) {
            target = kNoTarget;
        } else {
            // With counts 1, 3, 1, 1, 1, 1 and N = 3 the target starts at 2; the first close
            // leaves 7 events for 2 intervals, so it rises to 3. The test for larger counts starts
            // at d + 2 because d + 1 already opens the new interval.
            const double next = std::floor(remaining / left);
            const bool laterLarger = std::any_of(counts + d + 2, counts + D, [&](double c) { return c > next; });
            if (next > target && !laterLarger) target = next;
        }
        a = counts[d + 1];
    }
    return bounds;
}

// Bisection that keeps the answer in range even when no bound is at or below t. A time equal to a
// bound belongs to the interval that starts there: with bounds 0, 4, 10, t = 4 gives 1.
std::int32_t interval_of(const PiecewiseInterval* intervals, std::int32_t J, double t) {
    std::int32_t lo = 0, hi = J;  // the answer lies in [lo, hi)
    while (hi - lo > 1) {
        const std::int32_t mid = (lo + hi) / 2;
        if (intervals[mid].lowerBound <= t) lo = mid;
        else hi = mid;
    }
    return lo;
}

// Derives every interval field except lowerBound, which must be set beforehand. An event row with
// FREQ 3 and WEIGHT 0.5 adds 3 to both frequency sums and 1.5 to both weight sums; without WEIGHT,
// rowWeight stays 0 but eventWeight still sums the frequencies.
void assign_rows(const double* rows, std::int64_t n, std::int32_t rowDoubles, std::int32_t start, std::int32_t status,
                 std::int32_t freq, std::int32_t weight, PiecewiseInterval* intervals, std::int32_t J,
                 std::int32_t* stopInterval, std::int32_t* startInterval) {
    for (std::int32_t j = 0; j < J; ++j) {
        PiecewiseInterval& v = intervals[j];
        v.rowFreq = v.eventRowFreq = v.rowWeight = v.eventWeight = 0.0;
        v.rowCount = 0;
        v.width = j + 1 < J ? intervals[j + 1].lowerBound - v.lowerBound : 0.0;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const double* row = rows + i * rowDoubles;
        const std::int32_t j = interval_of(intervals, J, row[0]);
        stopInterval[i] = j;
        // A start time on a bound goes to the upper interval, just as a stop time does.
        if (startInterval != nullptr) startInterval[i] = start >= 0 ? interval_of(intervals, J, row[start]) : 0;
        const double f = freq >= 0 ? row[freq] : 1.0, w = weight >= 0 ? row[weight] : 1.0;
        PiecewiseInterval& v = intervals[j];
        ++v.rowCount;
        v.rowFreq += f;
        if (weight >= 0) v.rowWeight += f * w;
        if (row[status] != kCensored) {
            v.eventRowFreq += f;
            v.eventWeight += f * w;
        }
    }
}

namespace {

// The piecewise row layout of the step: T time values, the status, FREQ,
// WEIGHT and the offset as present, then p design columns.
struct PieceLayout {
    // A position of -1 marks an absent field.
    std::int32_t T, status, freq = -1, weight = -1, offset = -1, x, rowDoubles;
};

// The optional fields must keep this order, because piecewise_view works out the same positions
// again. With two times, FREQ, an offset and p = 3: status 2, FREQ 3, offset 4, design columns
// from 5, row length 8.
PieceLayout piece_layout(const ProcContext* ctx) {
    PieceLayout l{};
    l.T = ctx->model.responseForm != ResponseForm::Time ? 2 : 1;
    l.status = l.T;
    std::int32_t k = l.T + 1;
    if (ctx->requests.freqPresent) l.freq = k++;
    if (ctx->requests.weightPresent) l.weight = k++;
    if (ctx->model.offsetPresent) l.offset = k++;
    l.x = k;
    l.rowDoubles = k + ctx->design.parameterCount;
    return l;
}

// The group's kept rows and their facts.
struct KeptRows {
    std::vector<double> rows;
    std::int64_t n = 0;
    std::vector<double> eventTimes, eventCounts;  // descending distinct event times, floored frequencies
};

// The row pass: each usable observation of the first stratum in the
// piecewise layout, with the stratum's counts, statistics and means, and the
// Zellner g-prior's sum of w x x'.
KeptRows read_rows(ProcContext* ctx, StratumRecord* s, const PieceLayout& L, double* zellner) {
    using namespace builder;
    const BuildPlan b = plan_stratum(ctx, 0);
    const std::int32_t p = b.p;
    KeptRows k;
    // One buffer serves both the record read from the file and the row's in-memory length, so it
    // takes the larger.
    std::vector<double> row(static_cast<std::size_t>(std::max<std::int64_t>(b.obs.rowDoubles, b.obs.fileBytes / 8)) + 1);
    RowDesign d(b);
    ColumnStats stats(static_cast<std::size_t>(p) + 1, static_cast<std::size_t>(b.variableCount));
    FirstPass fp;
    clear_level_counts(ctx);
    SeqFile* input = ctx->data.utilityFiles[kInputRowFileSlot];
    xcpoint(input, kFileRewind);
    double lastEventTime = missing_value();
    for (std::int64_t i = 0; i < s->rowsRead; ++i) {
        xcread(input, row.data(), b.obs.fileBytes);
        Leading l;
        if (!read_leading(ctx, b, row.data(), l) || !design_values(ctx, b, row.data(), l, d)) continue;
        // Rows are rejected before account_row and the tallies below, so a dropped row leaves no
        // trace in them. A time of 0 is kept; an interval whose start is not before its stop is
        // dropped.
        if (is_missing(l.time) || l.time < 0.0) continue;
        if (b.obs.timeCount > 1 && (is_missing(l.start) || !(l.start < l.time))) continue;
        if (std::any_of(d.x.begin(), d.x.begin() + p, [](double x) { return is_missing(x); })) continue;
        d.complete = true;
        // Without censoring values every kept row is an event.
        const bool event = ctx->model.censoringValueCount == 0 || is_event(ctx, l.censor);
        account_row(ctx, s, b, fp, stats, l, event, d);
        if (zellner != nullptr) {
            const double w = l.freq * l.weight;
            for (std::int32_t a = 0; a < p; ++a)
                for (std::int32_t c = 0; c <= a; ++c) zellner[packed_index(a, c)] += w * d.x[a] * d.x[c];
        }
        if (event) {
            // Relies on decreasing time: a strictly smaller time opens a new entry and ties add to
            // the last one. Event times 9, 9, 5 without FREQ give times {9, 5} and counts {2, 1}.
            // The missing initial value makes the first event open an entry before back() is used.
            if (is_missing(lastEventTime) || l.time < lastEventTime) {
                k.eventTimes.push_back(l.time);
                k.eventCounts.push_back(0.0);
                lastEventTime = l.time;
            }
            k.eventCounts.back() += ctx->requests.freqPresent ? std::floor(l.freq) : 1.0;
        }
        const std::size_t at = k.rows.size();
        k.rows.resize(at + static_cast<std::size_t>(L.rowDoubles));
        // Taken after the resize, which may move the storage.
        double* out = k.rows.data() + at;
        out[0] = l.time;
        if (L.T > 1) out[1] = l.start;
        out[L.status] = event ? kEvent : kCensored;
        if (L.freq >= 0) out[L.freq] = l.freq;
        if (L.weight >= 0) out[L.weight] = l.weight;
        if (L.offset >= 0) out[L.offset] = l.offset;
        std::copy_n(d.x.data(), p, out + L.x);
        ++k.n;
    }
    s->eventTimeCount = static_cast<std::int64_t>(k.eventTimes.size());
    close_stats(ctx, s, b, stats);
    return k;
}

// The chosen boundaries into the group's interval records; the leading
// records that the events did not reach (no width at 0) are dropped, with a
// note, rather than kept as intervals with neither time nor events.
void choose_boundaries(ProcContext* ctx, PiecewiseData& st, const KeptRows& k, std::int32_t N) {
    const std::vector<double> bounds = default_lower_bounds(k.eventTimes.data(), k.eventCounts.data(),
                                                            static_cast<std::int64_t>(k.eventTimes.size()), N);
    // Bounds {0, 0, 0, 6} give first = 2, hence J = 2 with bounds {0, 6}. The last interval is
    // never dropped, so J is at least 1.
    std::int32_t first = 0;
    while (first + 1 < N && bounds[static_cast<std::size_t>(first + 1)] == 0.0) ++first;
    const std::int32_t J = N - first;
    if (J < N) xpmlog(msg::kPiecewiseIntervalsMerged, {J, N, J});
    st.pieceCount = J;
    st.intervals = pool_new<PiecewiseInterval>(ctx->host.groupPool, J);
    for (std::int32_t j = 0; j < J; ++j) st.intervals[j].lowerBound = bounds[static_cast<std::size_t>(first + j)];
}

// INTERVALS='s bounds into the group's interval records.
void given_boundaries(ProcContext* ctx, PiecewiseData& st) {
    const BayesRecord* b = ctx->requests.bayes;
    st.pieceCount = b->piecesAsked;
    st.intervals = pool_new<PiecewiseInterval>(ctx->host.groupPool, st.pieceCount);
    // Copied as listed; interval_of needs them ascending.
    for (std::int32_t j = 0; j < st.pieceCount; ++j) st.intervals[j].lowerBound = b->intervalBounds[j];
}

// Per interval: events without time at risk (a listed bound at the latest event time) make
// the group unusable.
bool check_intervals(ProcContext* ctx, const PiecewiseView& v) {
    // With no coefficients and order 0, s0 for an interval is its weighted time at risk, scaled by
    // exp(offset). If the last bound is 10 and the latest event time is also 10, that event adds
    // 10 - 10 = 0 exposure, so the interval has an event but s0 = 0.
    PiecewiseSums s;
    piecewise_sums(v, {nullptr, nullptr, 0}, 0, s);
    bool usable = true;
    for (std::int32_t j = 0; j < v.J; ++j) {
        const PiecewiseInterval& in = v.intervals[j];
        const double upper = j + 1 < v.J ? v.intervals[j + 1].lowerBound : HUGE_VAL;
        if (in.eventWeight != 0.0 && !(s.s0[static_cast<std::size_t>(j)] > 0.0)) {
            xpmlog(msg::kPiecewiseIntervalNoExposure, {j + 1, in.lowerBound, upper});
            usable = false;
        }
    }
    // Raised after the loop, so each failing interval gets its own message first.
    if (!usable) raise_return_code(ctx, kExitGroupUnfit);
    return usable;
}

}  // namespace

std::int32_t tvgsch(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    PiecewiseData& st = *pool_new<PiecewiseData>(ctx->host.groupPool);
    ctx->data.piecewise = &st;
    StratumRecord* s = ctx->data.strata;
    const std::int32_t p = ctx->design.parameterCount;
    const PieceLayout L = piece_layout(ctx);
    st.zellnerMatrix = b->zellnerPrior != nullptr ? pool_new<double>(ctx->host.groupPool, packed_size(p)) : nullptr;
    KeptRows k = read_rows(ctx, s, L, st.zellnerMatrix);
    const std::int32_t N = b->piecesAsked;
    // Listed intervals count as parameters beside the p coefficients, chosen ones do not: with N =
    // 4 and p = 2 the group needs more than 6 events or more than 2.
    const std::int32_t K = (b->intervalsGiven ? N : 0) + p;
    // A group not analysed is named and fails the step, as the error says.
    if (!(s->eventTotal > K)) {
        xpmlog(msg::kPiecewiseTooFewEvents);
        raise_return_code(ctx, kExitGroupUnfit);
        return kTooFewEvents;
    }
    if (!b->intervalsGiven) {
        if (s->eventTimeCount < N) {
            xpmlog(msg::kFewerEventTimesThanIntervals, {N});
            raise_return_code(ctx, kExitGroupUnfit);
            return kExitGroupUnfit;
        }
        choose_boundaries(ctx, st, k, N);
    } else {
        given_boundaries(ctx, st);
    }
    // May be below N after merging, so everything from here on uses J.
    const std::int32_t J = st.pieceCount;
    // The rows move to the pool because the vector ends with this call; the minimum of 1 avoids a
    // zero-length request.
    st.rows = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(1, static_cast<std::int64_t>(k.rows.size())));
    std::copy(k.rows.begin(), k.rows.end(), st.rows);
    st.intervalRowTotal = k.n;
    st.rowDoubles = L.rowDoubles;
    st.timeValueCount = L.T;
    // Lets piecewise_view recover the first design column as timeValueCount + leadingFields.
    st.leadingFields = L.x - L.T;
    st.stopInterval = pool_new<std::int32_t>(ctx->host.groupPool, std::max<std::int64_t>(1, k.n));
    st.startInterval = L.T > 1 ? pool_new<std::int32_t>(ctx->host.groupPool, std::max<std::int64_t>(1, k.n)) : nullptr;
    assign_rows(st.rows, k.n, L.rowDoubles, L.T > 1 ? 1 : -1, L.status, L.freq, L.weight, st.intervals, J, st.stopInterval,
                st.startInterval);
    std::int64_t counted = 0;
    for (std::int32_t j = 0; j < J; ++j) counted += st.intervals[j].rowCount;
    // A mismatch is reported but does not stop the group.
    if (counted != k.n) xpmlog(msg::kPiecewiseRowsUnassigned);
    // piecewise_view reads the group's data back through the context, so all its fields must be
    // filled by now.
    return check_intervals(ctx, piecewise_view(ctx)) ? 0 : kExitGroupUnfit;
}

std::int32_t group_piece_count(const ProcContext* ctx) {
    return ctx->data.piecewise != nullptr ? ctx->data.piecewise->pieceCount : 0;
}

// Dereferences without a test, so tvgsch must have set the pointer for this group.
const PiecewiseData& group_piecewise(const ProcContext* ctx) { return *ctx->data.piecewise; }

}  // namespace tavro
