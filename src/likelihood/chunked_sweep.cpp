#include "likelihood/chunked_sweep.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "likelihood/pass_chunk.h"
#include "likelihood/pass_kernels.h"

namespace tavro {

std::vector<std::int64_t> sweep_bounds(const std::vector<SweepTime>& times, std::int64_t n, std::int32_t chunks) {
    const auto count = static_cast<std::int64_t>(times.size());
    std::vector<std::int64_t> bounds{0};
    std::int64_t e = 0;
    for (std::int32_t k = 1; k < chunks; ++k) {
        const std::int64_t target = k * n / chunks;
        e = std::max(e, bounds.back());
        while (e < count && times[static_cast<std::size_t>(e)].through < target) ++e;
        if (e + 1 >= count) break;
        bounds.push_back(e + 1);
    }
    bounds.push_back(count);
    return bounds;
}

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// One chunk of times: the chunk's work and state (its rows are its times
// first .. end - 1), its cursor at its start (atRisk set in step 2), the
// change in the rows at risk over its times (step 1), whether its sweep
// begins with a prefix and the log of the prefix's S0 (the sweep's peak at
// its start), whether its sums were formed afresh or cleared, and the cross
// products at its start when step 2 formed them afresh (at basisAnchor).
struct SweepChunk {
    Chunk work;
    SweepCursor start;
    std::int64_t atRiskChange = 0;
    bool prefixed = false;
    double logPrefix = kMinusInfinity;
    bool refreshed = false;
    std::vector<double> basis;
    double basisAnchor = 0.0;
};

struct ChunkedSweep {
    PassSpec spec;
    SweepTimeFn sweepFn;
    const std::vector<SweepTime>& times;
    std::vector<SweepChunk> chunks;
};

// The cursor of the whole sweep after the event time before chunk k's
// first: the rows joined, and the place in the start order past every row
// whose start is at or above that time.
SweepCursor start_cursor(const SweepCursor& rows, const RiskRowLayout& L, const std::vector<SweepTime>& times,
                         std::int64_t firstTime) {
    SweepCursor c{rows.rows, rows.count, rows.startOrder};
    if (firstTime == 0) return c;
    const SweepTime& before = times[static_cast<std::size_t>(firstTime - 1)];
    c.joined = std::min(before.through, rows.count);
    const std::int32_t* order = rows.startOrder;
    c.left = std::partition_point(order, order + rows.count,
                                  [&](std::int32_t r) { return rows.rows[(r - 1) * L.width + L.start] >= before.time; }) -
             order;
    return c;
}

// The mode of the totals: (S1, S0), or S0 alone in the value mode.
PassMode totals_mode(const PassSpec& spec) {
    return spec.mode == PassMode::Value ? PassMode::Value : PassMode::Gradient;
}

// Keeps the part of sums (in the pass's form) that the totals hold, at the
// state's anchor; none when no row joined or left (the sums were never
// anchored, and adding their zeros at anchor 0 could only lose the prefix).
void keep_totals(Chunk& c, const PassState& st, double* sums) {
    c.totals.clear();
    if (!st.anchored) return;
    PassSpec s = c.spec;
    s.mode = totals_mode(c.spec);
    const pass::SumsRun kept = pass::kept_sums(s, sums);
    c.totals.assign(kept.first, kept.first + kept.length);
    c.totalsAnchor = st.anchor;
}

// Step 1 for chunk k: the signed sums of its joins and leaves into the
// totals, and the change in the rows at risk. Its sums are its own (after
// its sweep, in order, the chunk's risk sums hold the cross products that
// step 4 takes).
template <PassMode M>
void total_times(const ChunkedSweep& p, SweepChunk& c) {
    std::vector<double> sums(c.work.risk.size(), 0.0);
    PassSpec s = c.work.spec;
    s.mode = M;
    s.work.risk = sums.data();
    PassState st;
    begin_stratum(s, st);
    SweepCursor cursor = c.start;
    cursor.atRisk = 0;
    for (std::int64_t e = c.work.first; e < c.work.end; ++e) {
        const SweepTime& t = p.times[static_cast<std::size_t>(e)];
        pass::sweep_sums_time<M>(s, st, cursor, t.time, t.through);
    }
    keep_totals(c.work, st, sums.data());
    c.atRiskChange = cursor.atRisk;
}

void total_job(void* data, std::int32_t k) {
    auto* p = static_cast<ChunkedSweep*>(data);
    SweepChunk& c = p->chunks[static_cast<std::size_t>(k)];
    if (totals_mode(p->spec) == PassMode::Value) total_times<PassMode::Value>(*p, c);
    else total_times<PassMode::Gradient>(*p, c);
}

// log S0 of sums kept in the totals' form at anchor.
double log_s0(const std::vector<double>& sums, double anchor) {
    const double s0 = sums.empty() ? 0.0 : sums.back();
    return s0 > 0.0 ? std::log(s0) + anchor : kMinusInfinity;
}

// The sums (in the pass's mode) of the rows at risk at chunk c's start,
// formed afresh: the prefix's part into prefix, the cross products into
// basis (information mode).
void fresh_prefix(const ChunkedSweep& p, SweepChunk& c, std::vector<double>& prefix, double& anchor) {
    const PassSpec& s = c.work.spec;
    const RiskRowLayout& L = s.layout;
    const std::int32_t q = s.selection.count;
    const std::int64_t Q = pass::packed_count(s);
    const double t = p.times[static_cast<std::size_t>(c.work.first - 1)].time;
    PassState st;
    begin_stratum(s, st);
    double* sums = c.work.risk.data();
    for (std::int64_t j = 0; j < c.start.joined; ++j) {
        const double* r = c.start.rows + j * L.width;
        if (!(r[L.start] < t) || pass::covariate_missing(s, r)) continue;
        const pass::AnchoredRow a = pass::anchored_row(s, st, pass::centred_row(s, r), false, sums);
        pass::with_mode(s.mode, [&](auto mode) { pass::add_row<decltype(mode)::value>(sums, a.x, q, Q, a.e); });
    }
    PassSpec totals = s;
    totals.mode = totals_mode(s);
    const pass::SumsRun kept = pass::kept_sums(totals, sums);
    prefix.assign(kept.first, kept.first + kept.length);
    anchor = st.anchor;
    if (s.mode == PassMode::Information) {
        c.basis.assign(sums, sums + Q);
        c.basisAnchor = st.anchor;
    }
    pass::clear_run(pass::kept_sums(s, sums));
}

// Step 2 as it goes: the running prefix, its rows at risk and the largest
// log S0 since it was last formed afresh; each chunk's totals are added in
// chunk order and the next chunk begins from the result.
struct SweepPrefix {
    std::vector<double> sums;
    double anchor = 0.0;
    bool set = false;
    std::int64_t atRisk = 0;
    double logPeak = kMinusInfinity;

    void add(const SweepChunk& c) {
        const Chunk& w = c.work;
        atRisk += c.atRiskChange;
        if (w.totals.empty()) return;
        sums.resize(w.totals.size());
        add_at_anchor(sums.data(), &anchor, &set, w.totals.data(), w.totalsAnchor,
                      static_cast<std::int64_t>(w.totals.size()));
    }

    void give(const ChunkedSweep& p, SweepChunk& c) {
        c.start.atRisk = atRisk;
        double l = log_s0(sums, anchor);
        if (!(l >= logPeak - std::log(pass::kSweepFreshRatio))) {
            fresh_prefix(p, c, sums, anchor);
            l = log_s0(sums, anchor);
            logPeak = l;
        }
        logPeak = std::max(logPeak, l);
        c.prefixed = true;
        c.logPrefix = l;
        c.work.prefix = sums;
        c.work.startAnchor = anchor;
    }
};

// Step 3 for chunk k: its sweep begun afresh, with its prefix when it has
// one.
void sweep_job(void* data, std::int32_t k) {
    auto* p = static_cast<ChunkedSweep*>(data);
    SweepChunk& c = p->chunks[static_cast<std::size_t>(k)];
    Chunk& w = c.work;
    begin_stratum(w.spec, w.state);
    SweepCursor cursor = c.start;
    if (c.prefixed) {
        w.state.prefix = w.prefix.data();
        w.state.prefixAnchor = w.startAnchor;
        cursor.logPeak = c.logPrefix;
    }
    for (std::int64_t e = w.first; e < w.end; ++e) {
        const SweepTime& t = p->times[static_cast<std::size_t>(e)];
        p->sweepFn(w.spec, w.state, cursor, t.time, t.through);
    }
    c.refreshed = cursor.refreshed;
    c.atRiskChange = cursor.atRisk - c.start.atRisk;
}

// Steps 2 and 3 in order on the calling thread: a chunk's totals are the own
// sums its sweep ends with, unless they were formed afresh or cleared.
void sweep_in_order(ChunkedSweep& p) {
    SweepPrefix prefix;
    for (std::size_t k = 0; k < p.chunks.size(); ++k) {
        SweepChunk& c = p.chunks[k];
        if (k > 0) {
            prefix.add(p.chunks[k - 1]);
            prefix.give(p, c);
        }
        sweep_job(&p, static_cast<std::int32_t>(k));
        if (k + 1 == p.chunks.size()) break;
        if (c.refreshed) total_job(&p, static_cast<std::int32_t>(k));
        else keep_totals(c.work, c.work.state, c.work.risk.data());
    }
}

// Step 4: the chunks' outputs in order, each prefixed chunk's information
// and positive part with prefixCoef times the cross products at its start,
// brought from their anchor to its prefix's.
void add_outputs(ChunkedSweep& p) {
    const PassOutput& out = p.spec.out;
    const std::int32_t q = p.spec.selection.count;
    const std::int64_t Q = packed_size(q);
    std::vector<double> P2(static_cast<std::size_t>(Q), 0.0);
    double anchor = 0.0;
    bool set = false;
    for (SweepChunk& c : p.chunks) {
        Chunk& w = c.work;
        *out.logLik += w.logLik;
        if (p.spec.mode == PassMode::Value) continue;
        pass::add_scaled(out.score, w.score.data(), q, 1.0);
        if (p.spec.mode != PassMode::Information) continue;
        pass::add_scaled(out.information, w.information.data(), Q, 1.0);
        if (out.positive != nullptr) pass::add_scaled(out.positive, w.positive.data(), Q, 1.0);
        if (!c.basis.empty()) {
            P2 = c.basis;
            anchor = c.basisAnchor;
            set = true;
        }
        if (c.prefixed && set) {
            const double coef = w.state.prefixCoef * std::exp(anchor - w.startAnchor);
            pass::add_scaled(out.information, P2.data(), Q, coef);
            if (out.positive != nullptr) pass::add_scaled(out.positive, P2.data(), Q, coef);
        }
        if (w.state.prefix == nullptr) set = false;  // its sums hold every row at risk
        if (w.state.anchored) add_at_anchor(P2.data(), &anchor, &set, w.risk.data(), w.state.anchor, Q);
    }
}

// Runs a batch on the kernel's workers, or on the calling thread when no
// pool can be had (the same numbers either way).
void run_threaded(void* self, std::int32_t count, ChunkJob job, void* data) {
    run_jobs(count, job, data, *static_cast<const std::int32_t*>(self));
}

}  // namespace

void chunked_sweep_pass(const PassSpec& spec, SweepTimeFn sweepFn, const SweepCursor& rows,
                        const std::vector<SweepTime>& times, const std::vector<std::int64_t>& bounds,
                        const ChunkRunner& runner) {
    ChunkedSweep p{spec, sweepFn, times, std::vector<SweepChunk>(bounds.size() - 1)};
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        SweepChunk& c = p.chunks[k];
        make_chunk(c.work, spec, bounds[k], bounds[k + 1]);
        c.start = start_cursor(rows, spec.layout, times, bounds[k]);
    }
    const auto count = static_cast<std::int32_t>(p.chunks.size());
    if (runner.run == nullptr) {
        sweep_in_order(p);
    } else {
        runner.run(runner.self, count - 1, &total_job, &p);  // the last chunk's totals start no chunk
        SweepPrefix prefix;
        for (std::size_t k = 1; k < p.chunks.size(); ++k) {
            prefix.add(p.chunks[k - 1]);
            prefix.give(p, p.chunks[k]);
        }
        runner.run(runner.self, count, &sweep_job, &p);
    }
    add_outputs(p);
}

bool split_sweep_pass(const PassSpec& spec, SweepTimeFn sweepFn, const SweepCursor& rows,
                      const std::vector<SweepTime>& times, std::int32_t threads) {
    const std::vector<std::int64_t> bounds = sweep_bounds(times, rows.count, chunk_count(rows.count, spec.selection.count));
    if (bounds.size() < 3) return false;
    std::int32_t workers = threads;
    chunked_sweep_pass(spec, sweepFn, rows, times, bounds,
                       threads >= 2 ? ChunkRunner{&run_threaded, &workers} : ChunkRunner{});
    return true;
}

}  // namespace tavro
