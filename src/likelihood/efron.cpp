#include <cmath>

#include "likelihood/efron_terms.h"
#include "likelihood/pass_kernels.h"

namespace tavro {

// info += m (A S2 - B T2 - W u u' - V T1 T1') over the packed triangle, A
// the coefficient of S2 as the caller scales it.
static void add_group_information(double* __restrict info, const double* S2, const double* T2, const double* u,
                                  std::int32_t q, double m, const GroupSums& t, double A) {
    const std::int64_t Q = packed_size(q);
    const double* T1 = T2 + Q;
    double* r = info;
    const double* s2 = S2;
    const double* t2 = T2;
    for (std::int32_t i = 0; i < q; ++i) {
        const double wu = t.W * u[i], vt = t.V * T1[i];
        for (std::int32_t j = 0; j <= i; ++j)
            r[j] += m * (A * s2[j] - t.B * t2[j] - wu * u[j] - vt * T1[j]);
        r += i + 1;
        s2 += i + 1;
        t2 += i + 1;
    }
}

// A group's record for the information by blocks: S2 enters it with the
// coefficient m A, its own T2 with -m B, and m (W u u' + V T1 T1') = v1 v1'
// + v2 v2' with v1 = sqrt(m W) u, v2 = sqrt(m V) T1, all at the close's
// anchor.
static void record_close(const PassSpec& s, const PassState& st, const pass::CloseSums& sums, double m,
                         const GroupSums& t) {
    const std::int32_t q = s.selection.count;
    const std::int64_t Q = pass::packed_count(s);
    const double* S1 = sums.S1;
    const double* T1 = s.work.tied + Q;
    CloseRecord& r = *s.closes;
    pass::open_close(r, st, 2, sums.anchor, m * t.A, m * t.B);
    const double rootW = std::sqrt(m * t.W), rootV = std::sqrt(m * t.V);
    for (std::int32_t i = 0; i < q; ++i) r.vectors.push_back(rootW * (S1[i] - t.phiBar * T1[i]));
    for (std::int32_t i = 0; i < q; ++i) r.vectors.push_back(rootV * T1[i]);
}

// The group's terms at the anchor of close_sums; the group's own sums T
// are brought there first (they are cleared after the close).
template <PassMode M>
static void close_group(const PassSpec& s, PassState& st) {
    const std::int32_t q = s.selection.count;
    const std::int64_t Q = pass::packed_count(s);
    const double* S = s.work.risk;
    const double* T = s.work.tied;
    const pass::CloseSums sums = pass::close_sums<M>(s, st, q, Q);
    if (sums.own != 1.0) pass::scale_run(pass::kept_sums(s, s.work.tied), sums.own);
    const double d = st.events, m = st.eventWeight / d;
    const GroupSums t = group_sums(sums.S0, T[Q + q], d);
    *s.out.logLik += m * (t.logInv - std::floor(d) * sums.anchor);
    if constexpr (M == PassMode::Value) return;
    const double* S1 = sums.S1;
    double* v = s.work.mean;
    for (std::int32_t i = 0; i < q; ++i) v[i] = t.A * S1[i] - t.B * T[Q + i];
    pass::add_scaled(s.out.score, v, q, -m);
    if (s.closes != nullptr) record_close(s, st, sums, m, t);
    if constexpr (M == PassMode::Information) {
        for (std::int32_t i = 0; i < q; ++i) v[i] = S1[i] - t.phiBar * T[Q + i];
        add_group_information(s.out.information, S, T, v, q, m, t, t.A * sums.own);
        st.prefixCoef += m * t.A * sums.prefix;
        if (s.out.positive != nullptr) pass::add_scaled(s.out.positive, S, Q, m * t.A * sums.own);
    }
}

// Efron's partial likelihood, one row and one tie group at a time.
//
// Inputs: spec (layout, selection of q covariates, beta, mode), the rows.
// State: the anchor; the open group's frequency d and weight W.
// Work:  spec.work.risk S (as for Breslow, e = f w exp(eta - a), negated for
//        a row that leaves the sweep's sums) and spec.work.tied T, the same
//        sums over the open group's events; spec.work.mean for the mean
//        vectors.
// Outputs, added into: at each event row ll += f w eta, score += f w x; at
// the close of a group the d terms of efron_close, after which T, d and W
// are cleared. When the anchor moves, S is rescaled, and T too while the
// open group holds an event.
template <PassMode M>
struct EfronTerms {
    static void add(const PassSpec& s, PassState& st, const double* row, bool event, bool leaves) {
        const std::int32_t q = s.selection.count;
        const std::int64_t Q = pass::packed_count(s);
        const double f = pass::row_freq(s.layout, row);
        const double c = f * pass::row_weight(s, row);
        const double* x = pass::needed_covariates(s, st, row, M);
        const double eta = pass::row_eta(s, st, row, x);
        const double factor = pass::move_anchor(st, eta);
        const bool moved = factor != 1.0;
        if (factor != 1.0) {
            pass::scale_run(pass::kept_sums(s, s.work.risk), factor);
            if (st.events != 0.0) pass::scale_run(pass::kept_sums(s, s.work.tied), factor);
        }
        const double e = pass::row_risk(st, c, eta);
        if (s.closes != nullptr) pass::record_row_risk(s, st, e, moved);
        if (!event) {
            pass::add_row<M>(s.work.risk, x, q, Q, leaves ? -e : e);
            return;
        }
        pass::add_row_twice<M>(s.work.risk, s.work.tied, x, q, Q, e, e);
        *s.out.logLik += c * eta;
        if constexpr (M != PassMode::Value) pass::add_scaled(s.out.score, x, q, c);
        st.events += f;
        st.eventWeight += c;
    }

    static void close(const PassSpec& s, PassState& st) {
        close_group<M>(s, st);
        pass::clear_run(pass::kept_sums(s, s.work.tied));
        st.events = 0.0;
        st.eventWeight = 0.0;
    }
};

__attribute__((flatten)) void efron_rows(const PassSpec& spec, PassState& state, const double* rows,
                                         std::int64_t count) {
    pass::with_mode(spec.mode, [&](auto mode) {
        pass::ordinary_rows_held<EfronTerms<decltype(mode)::value>>(spec, state, rows, count);
    });
}

void efron_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count, std::int64_t first,
                 std::int64_t candidatesFrom) {
    pass::with_mode(spec.mode, [&](auto mode) {
        pass::block_rows<EfronTerms<decltype(mode)::value>>(spec, state, rows, count, first, candidatesFrom);
    });
}

void efron_sweep(const PassSpec& spec, PassState& state, SweepCursor& cursor, double t, std::int64_t through) {
    pass::with_mode(spec.mode, [&](auto mode) {
        pass::sweep_time<EfronTerms<decltype(mode)::value>>(spec, state, cursor, t, through);
    });
}

void efron_close(const PassSpec& spec, PassState& state) {
    if (state.events == 0.0) return;
    pass::with_mode(spec.mode, [&](auto mode) { EfronTerms<decltype(mode)::value>::close(spec, state); });
}

}  // namespace tavro
