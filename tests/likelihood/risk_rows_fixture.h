// Risk-set rows written by the tests themselves from the committed data of
// tests/data/likelihood: the rows a builder would write (strata one after
// another, latest time first, ties coded, columns centred at the stratum's
// weighted means), so that the likelihood passes can be checked against R
// without the data pass.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "data/risk_rows.h"
#include "likelihood/risk_set_pass.h"
#include "prob/reference_table.h"

namespace tavro::testing {

struct RowFields {
    bool freq = false;
    bool weight = false;
    bool offset = false;
    bool strata = false;
};

struct StratumRows {
    std::vector<double> rows;          // all strata, end to end
    std::vector<std::int64_t> starts;  // first row of each stratum, then the end
    RiskRowLayout layout;
};

// One input observation.
struct RowRecord {
    double stratum, time;
    std::size_t obs;
};

inline StratumRows BuildRiskRows(const ReferenceTable& data, const std::vector<std::string>& columns,
                                 const RowFields& fields, bool centre = true) {
    StratumRows out;
    const auto p = static_cast<std::int32_t>(columns.size());
    out.layout = risk_row_layout(false, fields.freq, fields.weight, fields.offset, false, p);
    const RiskRowLayout& L = out.layout;
    std::vector<RowRecord> recs;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const double s = fields.strata ? data(i, "stratum") : 0.0;
        recs.push_back({s, data(i, "time"), i});
    }
    // Strata ascending, time descending, then input order.
    std::stable_sort(recs.begin(), recs.end(), [](const RowRecord& a, const RowRecord& b) {
        if (a.stratum != b.stratum) return a.stratum < b.stratum;
        return a.time > b.time;
    });
    for (std::size_t k = 0; k < recs.size(); ++k) {
        if (k == 0 || recs[k].stratum != recs[k - 1].stratum) out.starts.push_back(static_cast<std::int64_t>(k));
        const RowRecord& r = recs[k];
        std::vector<double> row(static_cast<std::size_t>(L.width), 0.0);
        if (L.freq >= 0) row[L.freq] = data(r.obs, "freq");
        if (L.weight >= 0) row[L.weight] = data(r.obs, "weight");
        if (L.offset >= 0) row[L.offset] = data(r.obs, "offset");
        for (std::int32_t j = 0; j < p; ++j) row[L.x + j] = data(r.obs, columns[j]);
        row[L.tieCode] = data(r.obs, "status") != 0.0 ? 1.0 : 0.0;
        out.rows.insert(out.rows.end(), row.begin(), row.end());
    }
    out.starts.push_back(static_cast<std::int64_t>(recs.size()));
    // Tie codes over the rows of each stratum; column centring at the
    // weighted means of the observations.
    for (std::size_t s = 0; s + 1 < out.starts.size(); ++s) {
        std::int64_t prev = -1;
        bool timeHasEvent = false;
        std::vector<double> sum(static_cast<std::size_t>(p) + 1, 0.0);
        for (std::int64_t k = out.starts[s]; k <= out.starts[s + 1]; ++k) {
            const bool end = k == out.starts[s + 1];
            if (prev >= 0) {
                double* row = &out.rows[static_cast<std::size_t>(prev * L.width)];
                const bool same = !end && recs[static_cast<std::size_t>(k)].time == recs[static_cast<std::size_t>(prev)].time;
                const bool event = row[L.tieCode] == 1.0;
                timeHasEvent = timeHasEvent || event;
                row[L.tieCode] = tie_code(event, same, timeHasEvent);
                if (!same) timeHasEvent = false;
                const double w = (L.freq >= 0 ? row[L.freq] : 1.0) * (L.weight >= 0 ? row[L.weight] : 1.0);
                for (std::int32_t j = 0; j < p; ++j) sum[static_cast<std::size_t>(j)] += w * row[L.x + j];
                sum[static_cast<std::size_t>(p)] += w;
            }
            prev = k;
        }
        if (!centre) continue;
        for (std::int64_t k = out.starts[s]; k < out.starts[s + 1]; ++k)
            for (std::int32_t j = 0; j < p; ++j)
                out.rows[static_cast<std::size_t>(k * L.width + L.x + j)] -= sum[static_cast<std::size_t>(j)] / sum[static_cast<std::size_t>(p)];
    }
    return out;
}

// One stratum of rows written by hand: {tieCode, x}, or with freq
// {tieCode, frequency, x}.
inline StratumRows HandRows(const std::vector<std::vector<double>>& rows, bool freq = false) {
    StratumRows r;
    r.layout = risk_row_layout(false, freq, false, false, false, 1);
    for (const auto& row : rows) r.rows.insert(r.rows.end(), row.begin(), row.end());
    r.starts = {0, static_cast<std::int64_t>(rows.size())};
    return r;
}

// The fit form of a pass over test rows: log likelihood, score and the
// derivative block's information and, apart, its positive part.
struct PassResult {
    double logLik = 0.0;
    std::vector<double> score, information, positive;
};

// The work arrays and outputs of a pass over q covariates.
struct PassBuffers {
    PassResult res;
    std::vector<double> risk, tied, mean, gathered;
    PassSpec spec;
    PassBuffers(const RiskRowLayout& layout, const std::vector<double>& beta, PassMode mode,
                const CovariateSelection* selection) {
        const std::int32_t q = selection ? selection->count : static_cast<std::int32_t>(beta.size());
        const auto Q = static_cast<std::size_t>(q) * static_cast<std::size_t>(q + 1) / 2;
        res.score.assign(static_cast<std::size_t>(q), 0.0);
        res.information.assign(Q, 0.0);
        res.positive.assign(Q, 0.0);
        risk.assign(Q + static_cast<std::size_t>(q) + 1, 0.0);
        tied = risk;
        mean.assign(static_cast<std::size_t>(q), 0.0);
        gathered = mean;
        spec.layout = layout;
        spec.selection.count = q;
        if (selection) spec.selection.positions = selection->positions;
        spec.beta = beta.data();
        spec.mode = mode;
        spec.work = PassWork{risk.data(), tied.data(), mean.data(), gathered.data()};
        spec.out = PassOutput{&res.logLik, res.score.data(), res.information.data(), res.positive.data()};
    }
};

inline PassResult RunPass(const StratumRows& r, const std::vector<double>& beta, StratumRowsFn rowsFn,
                          PassMode mode = PassMode::Information, const CovariateSelection* selection = nullptr,
                          ExactWork* exact = nullptr) {
    PassBuffers b(r.layout, beta, mode, selection);
    b.spec.work.exact = exact;
    PassState state;
    for (std::size_t s = 0; s + 1 < r.starts.size(); ++s) {
        begin_stratum(b.spec, state);
        rowsFn(b.spec, state, r.rows.data() + r.starts[s] * r.layout.width, r.starts[s + 1] - r.starts[s]);
    }
    return b.res;
}

// Two passes' results: the same bits; or the same within tolerance,
// relative for the log likelihood, of the score's largest element for the
// score, and of sqrt(D_ii D_jj) for element (i, j) of the information and
// positive part D (1e-12: two passes that add the same terms in another
// order and at other anchors, chunked_pass_test.cpp). With positiveDiagonal
// the positive part is compared on its diagonal alone, which is all that a
// pass asked for it forms.
inline void ExpectIdentical(const PassResult& got, const PassResult& want) {
    EXPECT_EQ(got.logLik, want.logLik);
    EXPECT_EQ(got.score, want.score);
    EXPECT_EQ(got.information, want.information);
    EXPECT_EQ(got.positive, want.positive);
}

inline void ExpectSame(const PassResult& got, const PassResult& want, PassMode mode, double tolerance = 1e-12,
                       bool positiveDiagonal = false) {
    EXPECT_NEAR(got.logLik, want.logLik, tolerance * std::fabs(want.logLik));
    if (mode == PassMode::Value) return;
    double size = 0.0;
    for (double v : want.score) size = std::max(size, std::fabs(v));
    for (std::size_t i = 0; i < want.score.size(); ++i) EXPECT_NEAR(got.score[i], want.score[i], tolerance * size) << i;
    if (mode != PassMode::Information) return;
    for (std::size_t i = 0, idx = 0; i < want.score.size(); ++i)
        for (std::size_t j = 0; j <= i; ++j, ++idx) {
            const double scale = std::sqrt(want.positive[i * (i + 3) / 2] * want.positive[j * (j + 3) / 2]);
            EXPECT_NEAR(got.information[idx], want.information[idx], tolerance * scale) << i << "," << j;
            if (!positiveDiagonal || i == j) {
                EXPECT_NEAR(got.positive[idx], want.positive[idx], tolerance * scale) << i << "," << j;
            }
        }
}

// The per-event-time form over blocks (starts as from BuildTimeBlocks),
// with the given buffers.
inline PassResult RunBlocksWith(PassBuffers& b, const StratumRows& r, const std::vector<std::int64_t>& candidatesFrom,
                                BlockRowsFn block, BlockCloseFn close) {
    PassState state;
    for (std::size_t s = 0; s + 1 < r.starts.size(); ++s) {
        begin_stratum(b.spec, state);
        block(b.spec, state, r.rows.data() + r.starts[s] * r.layout.width, r.starts[s + 1] - r.starts[s], 0,
              candidatesFrom[s]);
        close(b.spec, state);
    }
    return b.res;
}

inline PassResult RunBlocks(const StratumRows& r, const std::vector<std::int64_t>& candidatesFrom,
                            const std::vector<double>& beta, BlockRowsFn block, BlockCloseFn close,
                            ExactWork* exact = nullptr) {
    PassBuffers b(r.layout, beta, PassMode::Information, nullptr);
    b.spec.work.exact = exact;
    return RunBlocksWith(b, r, candidatesFrom, block, close);
}

// Plain-time rows of a covariate that changes with time, as one block per
// event time (latest first): the rows at risk at t (time >= t), those with
// time t last, each with its covariates at t from covariatesAt(obs, t).
// starts holds the first row of each block and the end; the candidate
// events of a block are its rows of time t.
// With counting, (start, time] data: a row whose start is not below t is
// not at risk at t.
template <class CovariatesAt>
StratumRows BuildTimeBlocks(const ReferenceTable& data, std::int32_t p, CovariatesAt covariatesAt,
                            std::vector<std::int64_t>& candidatesFrom, bool counting = false) {
    StratumRows out;
    out.layout = risk_row_layout(false, false, false, false, false, p);
    std::vector<std::size_t> order(data.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return data(a, "time") > data(b, "time"); });
    std::vector<double> times;
    for (std::size_t i : order)
        if (data(i, "status") != 0.0 && (times.empty() || times.back() != data(i, "time"))) times.push_back(data(i, "time"));
    for (double t : times) {
        out.starts.push_back(static_cast<std::int64_t>(out.rows.size() / static_cast<std::size_t>(out.layout.width)));
        std::int64_t n = 0, atT = 0;
        for (std::size_t i : order) {
            if (data(i, "time") < t) break;
            if (counting && !(data(i, "start") < t)) continue;
            out.rows.push_back(data(i, "status") != 0.0 ? 1.0 : 0.0);
            const std::vector<double> x = covariatesAt(i, t);
            out.rows.insert(out.rows.end(), x.begin(), x.end());
            ++n;
            atT += data(i, "time") == t;
        }
        candidatesFrom.push_back(n - atT);
    }
    out.starts.push_back(static_cast<std::int64_t>(out.rows.size() / static_cast<std::size_t>(out.layout.width)));
    return out;
}

// TIES=DISCRETE: the event-time records of ordinary rows, per stratum:
// rowCount within the stratum, and the deepest tie group (events counted by
// their frequencies) of the record and every later one.
inline std::vector<std::vector<EventTimeRecord>> BuildEventRecords(const StratumRows& r) {
    const RiskRowLayout& L = r.layout;
    std::vector<std::vector<EventTimeRecord>> out;
    for (std::size_t s = 0; s + 1 < r.starts.size(); ++s) {
        std::vector<EventTimeRecord> recs;
        double tied = 0.0;
        for (std::int64_t k = r.starts[s]; k < r.starts[s + 1]; ++k) {
            const double* row = &r.rows[static_cast<std::size_t>(k * L.width)];
            if (row_status(row[L.tieCode]) == RowStatus::Event) tied += std::trunc(L.freq >= 0 ? row[L.freq] : 1.0);
            if (!tie_closes(row[L.tieCode]) || tied == 0.0) continue;
            recs.push_back({0.0, k + 1 - r.starts[s], 0, static_cast<std::int64_t>(tied)});
            tied = 0.0;
        }
        for (std::size_t e = recs.size(); e-- > 1;)
            recs[e - 1].maxTiedCount = std::max(recs[e - 1].maxTiedCount, recs[e].maxTiedCount);
        out.push_back(recs);
    }
    return out;
}

// The subset sums of a discrete pass over test rows, for the deepest tie
// group of the records.
inline std::int64_t DeepestTies(const std::vector<std::vector<EventTimeRecord>>& records) {
    std::int64_t n = 1;
    for (const auto& recs : records)
        for (const auto& e : recs) n = std::max(n, e.maxTiedCount);
    return n;
}

struct DiscreteBuffers : PassBuffers {
    std::vector<double> subsets;
    DiscreteBuffers(const RiskRowLayout& layout, const std::vector<double>& beta, PassMode mode,
                    const CovariateSelection* selection, std::int64_t depth, bool direct)
        : PassBuffers(layout, beta, mode, selection) {
        const std::int64_t q = spec.selection.count;
        subsets.assign(static_cast<std::size_t>(depth * (1 + q + q * (q + 1) / 2)), 0.0);
        spec.work.subsets = subsets.data();
        spec.subsetDepth = depth;
        spec.directSubsets = direct;
    }
};

// TIES=DISCRETE over ordinary rows, read by event-time record.
inline PassResult RunDiscrete(const StratumRows& r, const std::vector<std::vector<EventTimeRecord>>& records,
                              const std::vector<double>& beta, bool direct, PassMode mode = PassMode::Information,
                              const CovariateSelection* selection = nullptr) {
    DiscreteBuffers b(r.layout, beta, mode, selection, DeepestTies(records), direct);
    const PassMethod method{discrete_rows, nullptr, discrete_close, false, true, true};
    PassState state;
    for (std::size_t s = 0; s + 1 < r.starts.size(); ++s) {
        begin_stratum(b.spec, state);
        std::int64_t done = 0;
        const double* rows = r.rows.data() + r.starts[s] * r.layout.width;
        for (const EventTimeRecord& e : records[s])
            done = record_rows(b.spec, state, method, rows + done * r.layout.width, done, e);
    }
    return b.res;
}

// TIES=DISCRETE over blocks, one per event time (starts as from
// BuildTimeBlocks), each with fresh sums.
inline PassResult RunDiscreteBlocks(const StratumRows& r, const std::vector<std::int64_t>& candidatesFrom,
                                    const std::vector<double>& beta, bool direct) {
    std::int64_t depth = 1;
    for (std::size_t s = 0; s + 1 < r.starts.size(); ++s)
        depth = std::max(depth, r.starts[s + 1] - r.starts[s] - candidatesFrom[s]);
    DiscreteBuffers b(r.layout, beta, PassMode::Information, nullptr, depth, direct);
    return RunBlocksWith(b, r, candidatesFrom, discrete_block, discrete_close);
}

// The committed reference of one case: per point (0 zero, 1 optimum, 2 far)
// the coefficients, log likelihood, score and packed information.
struct ReferencePoint {
    std::vector<double> beta, score, information;
    double logLik = 0.0;
};

inline std::vector<ReferencePoint> ReadReference(const std::string& name) {
    const ReferenceTable t(name + ".csv", "likelihood");
    std::vector<ReferencePoint> points(3);
    for (std::size_t r = 0; r < t.size(); ++r) {
        ReferencePoint& pt = points.at(static_cast<std::size_t>(t(r, "point")));
        const double v = t(r, "value");
        switch (static_cast<int>(t(r, "kind"))) {
            case 0: pt.beta.push_back(v); break;
            case 1: pt.logLik = v; break;
            case 2: pt.score.push_back(v); break;
            default: pt.information.push_back(v); break;
        }
    }
    return points;
}

// The tolerances of a comparison: relative for the log likelihood, of the
// largest size the score takes at the three points, relative for the
// information plus a part of the positive part's diagonal.
struct ReferenceTolerance {
    double logLik = 1e-10;
    double score = 1e-10;
    double information = 1e-10;
    double positive = 1e-13;
};

// A result against point k of the reference, by default with the
// tolerances argued at the top of partial_likelihood_test.cpp: the log
// likelihood at 1e-10 relative; the score at 1e-10 of the largest size it
// takes at the three points; the information at 1e-10 relative plus 1e-13
// of the positive part's diagonal, the sum that cancels.
inline void ExpectNearReference(const PassResult& got, const std::vector<ReferencePoint>& points, std::size_t k,
                                const ReferenceTolerance& tol = {}) {
    const ReferencePoint& ref = points[k];
    const std::size_t p = ref.beta.size();
    EXPECT_NEAR(got.logLik, ref.logLik, tol.logLik * std::fabs(ref.logLik));
    for (std::size_t i = 0; i < p; ++i) {
        double size = 0.0;
        for (const auto& pt : points) size = std::max(size, std::fabs(pt.score[i]));
        EXPECT_NEAR(got.score[i], ref.score[i], tol.score * size) << i;
    }
    std::size_t idx = 0;
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j <= i; ++j, ++idx) {
            const double dScale = std::sqrt(got.positive[i * (i + 3) / 2] * got.positive[j * (j + 3) / 2]);
            EXPECT_NEAR(got.information[idx], ref.information[idx],
                        tol.information * std::fabs(ref.information[idx]) + tol.positive * dScale)
                << i << "," << j;
        }
}

}  // namespace tavro::testing
