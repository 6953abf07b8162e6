// The per-row steps that the Breslow and Efron passes share: reading a row's
// fields through the layout, the linear predictor, the anchor rule and the
// packed updates of the sums.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "host/packed.h"
#include "likelihood/risk_set_pass.h"

namespace tavro::pass {

inline std::int64_t packed_count(const PassSpec& s) { return packed_size(s.selection.count); }

inline double row_freq(const RiskRowLayout& l, const double* row) { return l.freq >= 0 ? row[l.freq] : 1.0; }

inline double row_weight(const PassSpec& s, const double* row) {
    return (s.useWeight && s.layout.weight >= 0) ? row[s.layout.weight] : 1.0;
}

// The covariates of a row that take part: in place, or gathered into
// work.gathered by the selection's positions.
inline const double* row_covariates(const PassSpec& s, const double* row) {
    const double* x = row + s.layout.x;
    if (s.selection.positions == nullptr) return x;
    double* g = s.work.gathered;
    const std::int32_t q = s.selection.count, a = s.selection.gapAt;
    if (a >= 0) {
        std::memcpy(g, x, sizeof(double) * static_cast<std::size_t>(a));
        std::memcpy(g + a, x + a + s.selection.gapLength, sizeof(double) * static_cast<std::size_t>(q - a));
        return g;
    }
    for (std::int32_t i = 0; i < q; ++i) g[i] = x[s.selection.positions[i]];
    return g;
}

// x'b for N columns known when compiled, summed as linear_predictor sums
// it (below): the same number to the bit, in straight-line code.
inline constexpr std::int32_t kFixedDotColumns = 12;

template <std::int32_t N>
inline double fixed_dot_n(const double* __restrict x, const double* __restrict b) {
    double r[4] = {0.0, 0.0, 0.0, 0.0};
    constexpr std::int32_t fours = N / 4 * 4;
#pragma GCC unroll 16
    for (std::int32_t i = 0; i < fours; ++i) r[i % 4] += x[i] * b[i];
#pragma GCC unroll 4
    for (std::int32_t i = fours; i < N; ++i) r[0] += x[i] * b[i];
    return (r[0] + r[1]) + (r[2] + r[3]);
}

// The same for 4 <= q <= kFixedDotColumns.
inline double fixed_dot(const double* __restrict x, const double* __restrict b, std::int32_t q) {
    switch (q) {
        case 4: return fixed_dot_n<4>(x, b);
        case 5: return fixed_dot_n<5>(x, b);
        case 6: return fixed_dot_n<6>(x, b);
        case 7: return fixed_dot_n<7>(x, b);
        case 8: return fixed_dot_n<8>(x, b);
        case 9: return fixed_dot_n<9>(x, b);
        case 10: return fixed_dot_n<10>(x, b);
        case 11: return fixed_dot_n<11>(x, b);
        default: return fixed_dot_n<12>(x, b);
    }
}

// eta = offset + x'beta. The products are summed in four interleaved runs
// (i mod 4), added pairwise at the end: one running sum would make every
// row wait on q additions one after another, which at q = 50 was most of a
// gradient pass. Below four covariates the sum is the plain one.
inline double linear_predictor(const PassSpec& s, const double* row, const double* x) {
    const double* b = s.beta;
    const std::int32_t q = s.selection.count;
    if (q < 4) {
        double eta = s.layout.offset >= 0 ? row[s.layout.offset] : 0.0;
        for (std::int32_t i = 0; i < q; ++i) eta += x[i] * b[i];
        return eta;
    }
    if (q <= kFixedDotColumns) {
        const double xb = fixed_dot(x, b, q);
        return s.layout.offset >= 0 ? row[s.layout.offset] + xb : xb;
    }
    double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0;
    std::int32_t i = 0;
    for (; i + 4 <= q; i += 4) {
        r0 += x[i] * b[i];
        r1 += x[i + 1] * b[i + 1];
        r2 += x[i + 2] * b[i + 2];
        r3 += x[i + 3] * b[i + 3];
    }
    for (; i < q; ++i) r0 += x[i] * b[i];
    const double xb = (r0 + r1) + (r2 + r3);
    return s.layout.offset >= 0 ? row[s.layout.offset] + xb : xb;
}

// The part of a sums array (packed, vector, total) that a mode keeps, as
// one run: the total alone, the vector and the total, or all.
struct SumsRun {
    double* first;
    std::int64_t length;
};

inline SumsRun kept_sums(const PassSpec& s, double* sums) {
    const std::int64_t q = s.selection.count, Q = packed_count(s);
    switch (s.mode) {
        case PassMode::Value:
            return {sums + Q + q, 1};
        case PassMode::Gradient:
            return {sums + Q, q + 1};
        case PassMode::Information:
            break;
    }
    return {sums, Q + q + 1};
}

inline void scale_run(SumsRun r, double a) {
    for (std::int64_t i = 0; i < r.length; ++i) r.first[i] *= a;
}

inline void clear_run(SumsRun r) {
    for (std::int64_t i = 0; i < r.length; ++i) r.first[i] = 0.0;
}

// The anchor rule for a row's eta: when eta passes the threshold the anchor
// moves to it. Returns the factor by which the anchored sums must be
// multiplied (1 when the anchor did not move or is set for the first time).
inline double move_anchor(PassState& st, double eta) {
    if (!(eta > st.threshold)) return 1.0;
    const double factor = st.anchored ? std::exp(st.anchor - eta) : 1.0;
    st.anchored = true;
    st.anchor = eta;
    st.threshold = eta + 5.0;
    return factor;
}

// The row's eta: the one the state knows (PassState knownEta), else
// offset + x'beta; x may be null when the state knows it.
inline double row_eta(const PassSpec& s, const PassState& st, const double* row, const double* x) {
    return st.knownEta != nullptr ? st.knownEta[st.knownNext] : linear_predictor(s, row, x);
}

// The row's risk weight c exp(eta - a) at the state's anchor, after the
// anchor rule has taken eta: the one the state knows, else formed; moves
// the state on to the next known row.
inline double row_risk(PassState& st, double c, double eta) {
    if (st.knownRisk != nullptr) return st.knownRisk[st.knownNext++];
    return c * std::exp(eta - st.anchor);
}

// The row's selected covariates, unless only its eta is wanted (mode
// Value) and the state knows it: then null.
inline const double* needed_covariates(const PassSpec& s, const PassState& st, const double* row, PassMode mode) {
    return mode == PassMode::Value && st.knownEta != nullptr ? nullptr : row_covariates(s, row);
}

// A pass that keeps its closes: the row's e as added at the state's anchor,
// and whether the anchor has moved since the first row of the open close
// (moved: it moved for this row).
inline void record_row_risk(const PassSpec& s, PassState& st, double e, bool moved) {
    CloseRecord& r = *s.closes;
    const auto first = r.rowEnds.empty() ? std::size_t{0} : static_cast<std::size_t>(r.rowEnds.back());
    st.anchorMovedInClose = r.rowRisk.size() != first && (st.anchorMovedInClose || moved);
    r.rowRisk.push_back(e);
}

// Whether every row of the closing close was added at its anchor.
inline std::uint8_t close_steady(const PassState& st, double closeAnchor) {
    return !st.anchorMovedInClose && closeAnchor == st.anchor ? 1 : 0;
}

// Opens a close's entry in the information's record (CloseRecord): where
// its rows end, its anchor, the coefficients of S2 and of the tie group's
// T2, and whether it is steady; the caller appends its vectorsPerClose
// vectors of q.
inline void open_close(CloseRecord& r, const PassState& st, std::int32_t vectorsPerClose, double anchor,
                       double riskCoef, double tiedCoef) {
    r.vectorsPerClose = vectorsPerClose;
    r.rowEnds.push_back(r.rowEnd);
    r.anchors.push_back(anchor);
    r.riskCoef.push_back(riskCoef);
    r.tiedCoef.push_back(tiedCoef);
    r.steady.push_back(close_steady(st, anchor));
}

// A row as the Breslow sums take it: c = frequency x weight, its
// covariates, eta, and e = c exp(eta - a) (negated for a row that leaves
// the sweep's sums),
// after the anchor rule has rescaled the kept part of sums and, when given,
// of more.
struct AnchoredRow {
    double c;
    const double* x;
    double eta;
    double e;
};

inline AnchoredRow anchored_row(const PassSpec& s, PassState& st, const double* row, bool leaves, double* sums,
                                double* more = nullptr) {
    const double c = row_freq(s.layout, row) * row_weight(s, row);
    const double* x = needed_covariates(s, st, row, s.mode);
    const double eta = row_eta(s, st, row, x);
    const double factor = move_anchor(st, eta);
    if (factor != 1.0) {
        scale_run(kept_sums(s, sums), factor);
        if (more != nullptr) scale_run(kept_sums(s, more), factor);
    }
    const double e = row_risk(st, c, eta);
    return {c, x, eta, leaves ? -e : e};
}

// The packed cross products of a row for a column count N known when
// compiled: r += (e x_i) x_j over the triangle, and, with Twice, t the same,
// each entry formed as the loops of add_row and add_row_twice form it (the
// same numbers to the bit), s1 += e x and t1 likewise. Every loop has a
// fixed trip count and is unrolled whole, so that a row costs its
// multiply-adds without the short inner loops' control; add_row and
// add_row_twice take it up to kFixedPackedColumns columns.
inline constexpr std::int32_t kFixedPackedColumns = 12;

template <std::int32_t N, bool Twice>
inline void add_packed_fixed(double* __restrict r, double* __restrict t, double* __restrict s1, double* __restrict t1,
                             const double* __restrict x, double e) {
#pragma GCC unroll 16
    for (std::int32_t i = 0; i < N; ++i) {
        const double ex = e * x[i];
#pragma GCC unroll 16
        for (std::int32_t j = 0; j <= i; ++j) {
            r[j] += ex * x[j];
            if constexpr (Twice) t[j] += ex * x[j];
        }
        r += i + 1;
        if constexpr (Twice) t += i + 1;
        s1[i] += ex;
        if constexpr (Twice) t1[i] += ex;
    }
}

using PackedFixedFn = void (*)(double* __restrict, double* __restrict, double* __restrict, double* __restrict,
                               const double* __restrict, double);

template <bool Twice, std::int32_t... N>
constexpr auto packed_fixed_table(std::integer_sequence<std::int32_t, N...>) {
    return std::array<PackedFixedFn, sizeof...(N)>{&add_packed_fixed<N + 1, Twice>...};
}

template <bool Twice>
inline constexpr auto kPlainPackedFixed =
    packed_fixed_table<Twice>(std::make_integer_sequence<std::int32_t, kFixedPackedColumns>{});

// The same forms by 256-bit vectors (likelihood/wide_packed.cpp), the same
// numbers to the bit: kFixedPackedColumns of them, or null when the
// processor has no AVX2.
const PackedFixedFn* wide_packed_table(bool twice);

// The fixed form for q columns, or null when q is 0 or beyond the fixed
// counts: the vector form where the processor has it, unless plain.
template <bool Twice>
inline PackedFixedFn packed_fixed(std::int32_t q, bool plain = false) {
    if (q < 1 || q > kFixedPackedColumns) return nullptr;
    static const PackedFixedFn* const wide = wide_packed_table(Twice);
    return (wide != nullptr && !plain ? wide : kPlainPackedFixed<Twice>.data())[static_cast<std::size_t>(q - 1)];
}

// y += a x over N doubles, N known when compiled: straight-line code.
template <std::int32_t N>
inline void add_scaled_n(double* __restrict y, const double* __restrict x, double a) {
#pragma GCC unroll 16
    for (std::int32_t i = 0; i < N; ++i) y[i] += a * x[i];
}

// y += a x over n doubles; a count of covariates (up to kFixedPackedColumns)
// takes the straight-line form.
inline void add_scaled(double* __restrict y, const double* __restrict x, std::int64_t n, double a) {
    switch (n) {
        case 1: return add_scaled_n<1>(y, x, a);
        case 2: return add_scaled_n<2>(y, x, a);
        case 3: return add_scaled_n<3>(y, x, a);
        case 4: return add_scaled_n<4>(y, x, a);
        case 5: return add_scaled_n<5>(y, x, a);
        case 6: return add_scaled_n<6>(y, x, a);
        case 7: return add_scaled_n<7>(y, x, a);
        case 8: return add_scaled_n<8>(y, x, a);
        case 9: return add_scaled_n<9>(y, x, a);
        case 10: return add_scaled_n<10>(y, x, a);
        case 11: return add_scaled_n<11>(y, x, a);
        case 12: return add_scaled_n<12>(y, x, a);
        default: break;
    }
    for (std::int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

// sums += e (x x', x, 1) over the parts that mode M keeps; packed rows are
// contiguous, so the inner loop vectorises.
template <PassMode M>
inline void add_row(double* __restrict sums, const double* __restrict x, std::int32_t q, std::int64_t Q, double e) {
    double* s1 = sums + Q;
    if constexpr (M == PassMode::Information) {
        if (const PackedFixedFn f = packed_fixed<false>(q)) {
            f(sums, nullptr, s1, nullptr, x, e);
            s1[q] += e;
            return;
        }
        double* r = sums;
        for (std::int32_t i = 0; i < q; ++i) {
            const double ex = e * x[i];
            for (std::int32_t j = 0; j <= i; ++j) r[j] += ex * x[j];
            r += i + 1;
            s1[i] += ex;
        }
    } else if constexpr (M == PassMode::Gradient) {
        add_scaled(s1, x, q, e);
    }
    s1[q] += e;
}

// The same for an event row of a tie group: both sums in one sweep.
template <PassMode M>
inline void add_row_twice(double* __restrict sums, double* __restrict tied, const double* __restrict x, std::int32_t q,
                          std::int64_t Q, double e, double eTied) {
    double* s1 = sums + Q;
    double* t1 = tied + Q;
    if constexpr (M == PassMode::Information) {
        if (e == eTied) {
            if (const PackedFixedFn f = packed_fixed<true>(q)) {
                f(sums, tied, s1, t1, x, e);
                s1[q] += e;
                t1[q] += eTied;
                return;
            }
        }
        double* r = sums;
        double* t = tied;
        for (std::int32_t i = 0; i < q; ++i) {
            const double ex = e * x[i], tx = eTied * x[i];
            for (std::int32_t j = 0; j <= i; ++j) {
                r[j] += ex * x[j];
                t[j] += tx * x[j];
            }
            r += i + 1;
            t += i + 1;
            s1[i] += ex;
            t1[i] += tx;
        }
    } else if constexpr (M == PassMode::Gradient) {
        add_scaled(s1, x, q, e);
        add_scaled(t1, x, q, eTied);
    }
    s1[q] += e;
    t1[q] += eTied;
}

// info += a (c S2 - m m') over the packed triangle: one event time's
// information, formed element by element before it is added.
inline void add_time_information(double* __restrict info, const double* __restrict S2, const double* __restrict m,
                                 std::int32_t q, double a, double c) {
    double* r = info;
    const double* s = S2;
    for (std::int32_t i = 0; i < q; ++i) {
        for (std::int32_t j = 0; j <= i; ++j) r[j] += a * (c * s[j] - m[i] * m[j]);
        r += i + 1;
        s += i + 1;
    }
}

// The risk sums a close takes (PassState): without a prefix the own S1 and
// S0 at the running anchor; with one, both with the prefix added into
// work.prefixed at the anchor c that the state's rule picks. own is the
// factor on the own S2 (and on the open group's sums), prefix the
// coefficient of the prefix's P2 (at its anchor) in S2 at c.
struct CloseSums {
    const double* S1;  // q (null in value mode with a prefix)
    double S0;
    double anchor;
    double own;
    double prefix;
};

template <PassMode M>
inline CloseSums close_sums(const PassSpec& s, PassState& st, std::int32_t n, std::int64_t Q) {
    const double* S = s.work.risk;
    if (st.prefix == nullptr) return {S + Q, S[Q + n], st.anchor, 1.0, 0.0};
    const double a = st.anchor, b = st.prefixAnchor;
    const bool atOwn = b - a <= kPrefixSpan;
    if (!st.factorsSet || st.factorAnchor != a) {
        st.ownFactor = atOwn ? 1.0 : std::exp(a - b);
        st.prefixFactor = atOwn ? std::exp(b - a) : 1.0;
        st.factorAnchor = a;
        st.factorsSet = true;
    }
    const double fo = st.ownFactor, fp = st.prefixFactor;
    const double* P = st.prefix;
    if constexpr (M == PassMode::Value) {
        return {nullptr, fo * S[Q + n] + fp * P[0], atOwn ? a : b, fo, fp};
    } else {
        double* out = s.work.prefixed;
        for (std::int32_t i = 0; i <= n; ++i) out[i] = fo * S[Q + i] + fp * P[i];
        return {out, out[n], atOwn ? a : b, fo, fp};
    }
}

// The value and score terms of Breslow's close of an event time over n
// columns whose risk sums (s.work.risk) hold the packed S2 (Q doubles), then
// S1 and S0: ll -= d (log S0 + a) for the state's weighted events d, which it
// clears; outside value mode also xbar = S1/S0 into s.work.mean and
// score -= d xbar. S1, S0 and a are those of close_sums. The information
// term is the caller's: the ordinary pass and the frailty pass store S2
// differently.
struct BreslowClose {
    double d;
    double inv;  // 1/S0; 0 in value mode
    double anchor, own, prefix;  // as close_sums gives them
};

template <PassMode M>
BreslowClose breslow_close_terms(const PassSpec& s, PassState& st, std::int32_t n, std::int64_t Q) {
    const CloseSums r = close_sums<M>(s, st, n, Q);
    const double d = st.events;
    st.events = 0.0;
    *s.out.logLik -= d * (std::log(r.S0) + r.anchor);
    if constexpr (M == PassMode::Value) return {d, 0.0, r.anchor, r.own, r.prefix};
    const double inv = 1.0 / r.S0;
    double* xbar = s.work.mean;
    for (std::int32_t i = 0; i < n; ++i) xbar[i] = inv * r.S1[i];
    add_scaled(s.out.score, xbar, n, -d);
    return {d, inv, r.anchor, r.own, r.prefix};
}

// Calls f with the mode as a compile-time constant, so that each mode's
// pass is compiled without the work the mode does not need.
template <class F>
inline void with_mode(PassMode mode, F&& f) {
    switch (mode) {
        case PassMode::Value:
            return f(std::integral_constant<PassMode, PassMode::Value>{});
        case PassMode::Gradient:
            return f(std::integral_constant<PassMode, PassMode::Gradient>{});
        case PassMode::Information:
            return f(std::integral_constant<PassMode, PassMode::Information>{});
    }
}

inline bool covariate_missing(const PassSpec& s, const double* row) {
    const double* x = row + s.layout.x;
    for (std::int32_t j = 0; j < s.layout.columns; ++j)
        if (x[j] != x[j]) return true;
    return false;
}

// The ordinary layout: a row's tieCode says whether it is an event and
// whether it closes an event time.
template <class Terms>
inline void ordinary_rows(const PassSpec& s, PassState& st, const double* rows, std::int64_t count) {
    for (std::int64_t r = 0; r < count; ++r) {
        const double* row = rows + r * s.layout.width;
        const double code = row[s.layout.tieCode];
        Terms::add(s, st, row, row_status(code) == RowStatus::Event, false);
        if (tie_closes(code) && st.events != 0.0) {
            if (s.closes != nullptr) s.closes->rowEnd = r + 1;
            Terms::close(s, st);
        }
    }
}

// ordinary_rows over copies of the pass's settings and state that no call out of
// the loop sees, so that a loop compiled whole (flatten) keeps their fields
// in registers across the calls to exp and the packed updates; the state is
// handed back after the rows.
template <class Terms>
inline void ordinary_rows_held(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count) {
    const PassSpec s = spec;
    PassState st = state;
    ordinary_rows<Terms>(s, st, rows, count);
    state = st;
}

// A row that keeps its times, centred at the stratum's means into
// work.centred: the design columns and the offset less their means.
inline const double* centred_row(const PassSpec& s, const double* row) {
    const RiskRowLayout& L = s.layout;
    double* c = s.work.centred;
    for (std::int32_t k = 0; k < L.width; ++k) c[k] = row[k];
    for (std::int32_t j = 0; j < L.columns; ++j) c[L.x + j] -= s.means[j];
    if (L.offset >= 0) c[L.offset] -= s.means[L.columns];
    return c;
}

// One event time's block: rows first, first + 1, ... of the block; those
// from candidatesFrom on are its candidate events; a row with a missing
// covariate is neither at risk nor an event. Rows that keep their times
// are tested against the event time instead and centred as they are read.
template <class Terms>
inline void block_rows(const PassSpec& s, PassState& st, const double* rows, std::int64_t count, std::int64_t first,
                       std::int64_t candidatesFrom) {
    const RiskRowLayout& L = s.layout;
    for (std::int64_t r = 0; r < count; ++r) {
        const double* row = rows + r * L.width;
        bool candidate = first + r >= candidatesFrom;
        if (L.stop >= 0) {
            if (!(row[L.start] < s.eventTime)) continue;
            candidate = row[L.stop] == s.eventTime;
        }
        if (covariate_missing(s, row)) continue;
        if (L.stop >= 0) row = centred_row(s, row);
        Terms::add(s, st, row, candidate && row_status(row[L.tieCode]) == RowStatus::Event, false);
    }
}

// The sweep over a stratum's rows that keep their times, stored latest stop
// first (SweepRows): at each event time t, latest first, the rows whose
// start is at or above t leave the sums, then the rows whose stop is at or
// above t join them, those whose stop is t as candidate events, and the
// time's terms are taken; a row whose start is at or above t when its stop
// is reached never joins. A row that leaves was in the sums exactly when the
// rows that join have passed it (the rows leave before the time's rows join,
// and a row passed over at its stop has left the start order before then).
//
// Removals cancel: after a row of large e leaves, the sums of the rows that
// stay are differences of much larger numbers. The rounding of such a
// difference grows with the largest S0 that the sums held since they were
// last formed afresh (peak) against the S0 they hold now, so when S0 falls
// below peak / kSweepFreshRatio the sums are formed afresh from the rows at
// risk (with a fresh anchor), and when no row is at risk they are cleared.
//
// A sweep begun part-way through the event times (likelihood/chunked_sweep.h)
// keeps in its own sums the rows that join and leave from there on, signed,
// and takes the sums of the rows at risk before it as a prefix (PassState).
// Its S0 is then the own S0 and the prefix's at their anchors, compared on
// the log scale with logPeak; the sums formed afresh, or cleared, hold every
// row at risk, and the prefix is let go for the rest of the sweep.
inline constexpr double kSweepFreshRatio = 1024.0;

// Rows ahead of the start order's place whose memory is asked for early:
// the start order visits the rows in no order the caches can foresee.
inline constexpr std::int64_t kSweepPrefetch = 8;

// The rows that leave the sums at event time t, in start order: f(row) for
// each usable row that had joined; the cursor's place moves past every row
// whose start is at or above t.
template <class F>
inline void leaving_rows(const PassSpec& s, SweepCursor& c, double t, F&& f) {
    const RiskRowLayout& L = s.layout;
    for (; c.left < c.count; ++c.left) {
        if (c.left + kSweepPrefetch < c.count) {
            const double* ahead = c.rows + (c.startOrder[c.left + kSweepPrefetch] - 1) * L.width;
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + L.width - 1);
        }
        const std::int64_t j = c.startOrder[c.left] - 1;
        const double* r = c.rows + j * L.width;
        if (!(r[L.start] >= t)) break;
        if (j >= c.joined || covariate_missing(s, r)) continue;
        f(r);
    }
}

// The rows that join the sums at event time t: f(row, event) for each
// usable row before through whose start is below t.
template <class F>
inline void joining_rows(const PassSpec& s, SweepCursor& c, double t, std::int64_t through, F&& f) {
    const RiskRowLayout& L = s.layout;
    for (; c.joined < through; ++c.joined) {
        const double* r = c.rows + c.joined * L.width;
        if (!(r[L.start] < t) || covariate_missing(s, r)) continue;
        f(r, r[L.stop] == t && row_status(r[L.tieCode]) == RowStatus::Event);
    }
}

template <class Terms>
struct Sweep {
    const PassSpec& s;
    PassState& st;
    SweepCursor& c;

    const double* row(std::int64_t j) const { return c.rows + j * s.layout.width; }
    double total() const { return s.work.risk[packed_count(s) + s.selection.count]; }

    // log S0 of the own sums and the prefix together (-inf when not
    // positive, as rounding may leave it).
    double log_total() const {
        const double P0 = st.prefix[s.mode == PassMode::Value ? 0 : s.selection.count];
        const double b = st.prefixAnchor;
        const double a = st.anchored ? st.anchor : b;
        const double m = std::max(a, b);
        const double v = total() * std::exp(a - m) + P0 * std::exp(b - m);
        return v > 0.0 ? std::log(v) + m : -std::numeric_limits<double>::infinity();
    }

    // The sums now hold every row at risk: the prefix is let go.
    void absolute() {
        st.prefix = nullptr;
        st.factorsSet = false;
        c.refreshed = true;
    }

    // The sums formed afresh from the rows that joined and have not left.
    void fresh(double t) {
        clear_run(kept_sums(s, s.work.risk));
        st.anchored = false;
        st.threshold = -1.7976931348623157e308;
        for (std::int64_t j = 0; j < c.joined; ++j) {
            const double* r = row(j);
            if (r[s.layout.start] < t && !covariate_missing(s, r)) Terms::add(s, st, centred_row(s, r), false, false);
        }
        c.peak = total();
        absolute();
    }

    // The peak follows the anchor: sums kept at anchor a are multiplied by
    // exp(a_old - a) when it moves.
    void follow_anchor(bool wasAnchored, double before) {
        if (wasAnchored && st.anchor != before) c.peak *= std::exp(before - st.anchor);
    }

    void leave(double t) {
        const bool wasAnchored = st.anchored;
        const double before = st.anchor;
        bool left = false;
        leaving_rows(s, c, t, [&](const double* r) {
            Terms::add(s, st, centred_row(s, r), false, true);
            --c.atRisk;
            left = true;
        });
        follow_anchor(wasAnchored, before);
        if (!left) return;
        if (c.atRisk == 0) {
            clear_run(kept_sums(s, s.work.risk));
            c.peak = 0.0;
            absolute();
        } else if (st.prefix != nullptr) {
            if (!(log_total() >= c.logPeak - std::log(kSweepFreshRatio))) fresh(t);
        } else if (total() < c.peak / kSweepFreshRatio) {
            fresh(t);
        }
    }

    void join(double t, std::int64_t through) {
        const bool wasAnchored = st.anchored;
        const double before = st.anchor;
        joining_rows(s, c, t, through, [&](const double* r, bool event) {
            Terms::add(s, st, centred_row(s, r), event, false);
            ++c.atRisk;
        });
        follow_anchor(wasAnchored, before);
        if (st.prefix != nullptr) c.logPeak = std::max(c.logPeak, log_total());
        else c.peak = std::max(c.peak, total());
    }

    void time(double t, std::int64_t through) {
        leave(t);
        join(t, std::min(through, c.count));
        if (st.events != 0.0) Terms::close(s, st);
    }
};

template <class Terms>
inline void sweep_time(const PassSpec& s, PassState& st, SweepCursor& c, double t, std::int64_t through) {
    Sweep<Terms>{s, st, c}.time(t, through);
}

// The signed sums alone of one event time of the sweep, in mode M (the
// totals of likelihood/chunked_sweep.h): the rows leave and join as the
// sweep takes them, each added as Terms::add adds it to the risk sums (the
// same anchor rule, the same e), with no close and no fresh start; the
// cursor's atRisk counts the rows that joined less those that left.
template <PassMode M>
inline void sweep_sums_time(const PassSpec& s, PassState& st, SweepCursor& c, double t, std::int64_t through) {
    const std::int32_t q = s.selection.count;
    const std::int64_t Q = packed_count(s);
    double* sums = s.work.risk;
    leaving_rows(s, c, t, [&](const double* r) {
        const AnchoredRow a = anchored_row(s, st, centred_row(s, r), true, sums);
        add_row<M>(sums, a.x, q, Q, a.e);
        --c.atRisk;
    });
    joining_rows(s, c, t, std::min(through, c.count), [&](const double* r, bool) {
        const AnchoredRow a = anchored_row(s, st, centred_row(s, r), false, sums);
        add_row<M>(sums, a.x, q, Q, a.e);
        ++c.atRisk;
    });
}

}  // namespace tavro::pass
