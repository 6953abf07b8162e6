// The (start, stop] sweep split into chunks of event times against the
// unsplit sweep (which counting_process_property_test.cpp holds to a brute
// force): random rows with frequencies, weights and offsets; the same with
// one row whose offset is 40 units above the rest joining and leaving in the
// middle of the times, so that the sums that stay after it leaves are
// differences some e^40 apart unless they are formed afresh (within a chunk,
// or at a chunk's start from the totals before it); rows in two eras, so
// that no row is at risk for a while within a chunk; and predictors spread
// over 800 units, where every chunk works at an anchor of its own. Every
// chunk count in every mode, Efron and Breslow.
//
// Tolerance: as chunked_pass_test.cpp, 1e-12 relative for the log
// likelihood, of the score's largest element, and of sqrt(D_ii D_jj) for
// element (i, j) of the information, D the positive part. The two sweeps add
// the same rows in the same order but keep them in other sums (own and
// prefix) at other anchors, and form their sums afresh at other times; each
// difference stays within a few rounding errors of sums that lost at most
// a factor kSweepFreshRatio = 2^10 to cancellation, some 2^10 x 2^-52 =
// 2e-13 of the scales above.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "data/risk_rows.h"
#include "likelihood/chunked_sweep.h"
#include "likelihood/risk_rows_fixture.h"

namespace tavro {
namespace {

using testing::PassBuffers;
using testing::PassResult;

constexpr double kTolerance = 1e-12;

void reverse_runner(void*, std::int32_t count, ChunkJob job, void* data) {
    for (std::int32_t k = count - 1; k >= 0; --k) job(data, k);
}

struct Interval {
    double start, stop;
    bool event;
    double freq, weight, offset;
    std::vector<double> x;
};

// The rows of one stratum stored once, latest stop first, with their start
// order (latest start first, 1-based) and event times.
struct SweptRows {
    RiskRowLayout layout = risk_row_layout(true, true, true, true, false, 0);
    std::vector<double> rows;
    std::vector<std::int32_t> order;
    std::vector<SweepTime> times;
    std::int64_t count() const { return static_cast<std::int64_t>(order.size()); }
};

SweptRows Store(std::vector<Interval> v, std::int32_t p) {
    SweptRows s;
    s.layout = risk_row_layout(true, true, true, true, false, p);
    const RiskRowLayout& L = s.layout;
    std::stable_sort(v.begin(), v.end(), [](const Interval& a, const Interval& b) { return a.stop > b.stop; });
    s.rows.assign(v.size() * static_cast<std::size_t>(L.width), 0.0);
    for (std::size_t k = 0; k < v.size(); ++k) {
        double* row = &s.rows[k * static_cast<std::size_t>(L.width)];
        row[L.start] = v[k].start;
        row[L.stop] = v[k].stop;
        row[L.tieCode] = v[k].event ? 1.0 : 0.0;
        row[L.freq] = v[k].freq;
        row[L.weight] = v[k].weight;
        row[L.offset] = v[k].offset;
        std::copy(v[k].x.begin(), v[k].x.end(), row + L.x);
        if (v[k].event && (s.times.empty() || s.times.back().time != v[k].stop)) s.times.push_back({v[k].stop, 0});
        if (!s.times.empty() && s.times.back().time == v[k].stop) s.times.back().through = static_cast<std::int64_t>(k + 1);
    }
    s.order.resize(v.size());
    std::iota(s.order.begin(), s.order.end(), 1);
    std::stable_sort(s.order.begin(), s.order.end(), [&](std::int32_t a, std::int32_t b) {
        return s.rows[static_cast<std::size_t>(a - 1) * L.width + L.start] >
               s.rows[static_cast<std::size_t>(b - 1) * L.width + L.start];
    });
    return s;
}

// n intervals, start on 0..1500, length 1..500, half of them events; with a
// gap, every other one 2500 later, so that all of those leave before the
// first of the others joins; when extreme, one more with offset 40 over
// (400, 1400].
SweptRows RandomRows(std::int64_t n, std::int32_t p, double offsetSpread, bool extreme, bool gap = false) {
    std::mt19937_64 gen(5);
    std::uniform_int_distribution<int> start(0, 1500), length(1, 500), freq(1, 3);
    std::uniform_real_distribution<double> weight(0.2, 3.0), offset(0.0, offsetSpread);
    std::bernoulli_distribution event(0.5);
    std::normal_distribution<double> z;
    std::vector<Interval> v(static_cast<std::size_t>(n));
    for (Interval& u : v) {
        u.start = start(gen);
        u.stop = std::min(2000.0, u.start + length(gen));
        u.event = event(gen);
        u.freq = freq(gen);
        u.weight = weight(gen);
        u.offset = offset(gen);
        u.x.resize(static_cast<std::size_t>(p));
        for (double& x : u.x) x = z(gen);
    }
    for (std::size_t k = 1; gap && k < v.size(); k += 2) {
        v[k].start += 2500.0;
        v[k].stop += 2500.0;
    }
    if (extreme) v.push_back({400.0, 1400.0, true, 1.0, 1.0, 40.0, std::vector<double>(static_cast<std::size_t>(p), 0.5)});
    return Store(std::move(v), p);
}

struct SweepBuffers : PassBuffers {
    std::vector<double> centred, means;
    SweepBuffers(const SweptRows& r, const std::vector<double>& beta, PassMode mode)
        : PassBuffers(r.layout, beta, mode, nullptr),
          centred(static_cast<std::size_t>(r.layout.width)),
          means(beta.size() + 1, 0.0) {
        spec.work.centred = centred.data();
        spec.means = means.data();
    }
};

PassResult RunSweep(const SweptRows& r, const std::vector<double>& beta, SweepTimeFn fn, PassMode mode) {
    SweepBuffers b(r, beta, mode);
    PassState state;
    begin_stratum(b.spec, state);
    SweepCursor cursor{r.rows.data(), r.count(), r.order.data()};
    for (const SweepTime& t : r.times) fn(b.spec, state, cursor, t.time, t.through);
    return b.res;
}

PassResult RunChunked(const SweptRows& r, const std::vector<double>& beta, SweepTimeFn fn, PassMode mode,
                      std::int32_t chunks, void (*runner)(void*, std::int32_t, ChunkJob, void*)) {
    SweepBuffers b(r, beta, mode);
    const SweepCursor rows{r.rows.data(), r.count(), r.order.data()};
    chunked_sweep_pass(b.spec, fn, rows, r.times, sweep_bounds(r.times, r.count(), chunks), ChunkRunner{runner, nullptr});
    return b.res;
}

struct Case {
    std::string name;
    SweptRows rows;
    std::vector<double> beta;
    std::vector<std::int32_t> chunks;
};

TEST(ChunkedSweepTest, EqualsTheUnsplitSweep) {
    const std::vector<Case> cases{
        {"random", RandomRows(30000, 3, 1.0, false), {0.1, -0.2, 0.05}, {2, 7, 64}},
        {"extreme row", RandomRows(20000, 2, 1.0, true), {0.3, -0.1}, {3, 5, 16, 40}},
        {"spread", RandomRows(20000, 2, 800.0, false), {0.2, 0.4}, {4, 33}},
        {"gap", RandomRows(20000, 2, 1.0, false, true), {0.2, -0.3}, {3, 6, 11}},
    };
    for (const Case& c : cases) {
        for (auto [ties, fn] : {std::pair{"efron", &efron_sweep}, std::pair{"breslow", &breslow_sweep}}) {
            for (PassMode mode : {PassMode::Value, PassMode::Gradient, PassMode::Information}) {
                const PassResult want = RunSweep(c.rows, c.beta, fn, mode);
                ASSERT_TRUE(std::isfinite(want.logLik)) << c.name;
                for (std::int32_t chunks : c.chunks) {
                    SCOPED_TRACE(c.name + " " + ties + " mode " + std::to_string(static_cast<int>(mode)) +
                                 " chunks " + std::to_string(chunks));
                    ASSERT_EQ(sweep_bounds(c.rows.times, c.rows.count(), chunks).size(),
                              static_cast<std::size_t>(chunks) + 1);
                    const PassResult steps = RunChunked(c.rows, c.beta, fn, mode, chunks, &reverse_runner);
                    ExpectSame(steps, want, mode, kTolerance);
                    ExpectIdentical(RunChunked(c.rows, c.beta, fn, mode, chunks, nullptr), steps);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavro
