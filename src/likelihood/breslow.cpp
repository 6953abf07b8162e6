#include <cmath>

#include "likelihood/pass_kernels.h"

namespace tavro {

// A close's record for the information by blocks: S2 enters it with the
// coefficient d / S0, and d xbar xbar' = v v' with v = sqrt(d) xbar.
static void record_close(const PassSpec& s, const PassState& st, double anchor, const double* xbar, double d,
                         double inv) {
    CloseRecord& r = *s.closes;
    pass::open_close(r, st, 1, anchor, d * inv, 0.0);
    const double root = std::sqrt(d);
    for (std::int32_t i = 0; i < s.selection.count; ++i) r.vectors.push_back(root * xbar[i]);
}

// Breslow's partial likelihood, one row and one event time at a time.
//
// Inputs: spec (layout, selection of q covariates, beta, mode), the rows.
// State: the anchor and the open event time's weighted event count d.
// Work:  spec.work.risk, S = (S2, S1, S0) = sums over the rows at risk of
//        e (x x', x, 1), e = c exp(eta - a), c = frequency x weight,
//        negated for a row that leaves the sweep's sums; spec.work.mean,
//        the mean S1/S0.
// Outputs, added into: at each event row ll += c eta, score += c x; at the
// close of an event time, with d the time's sum of c over its events,
//     ll -= d (log S0 + a),  score -= d xbar,
//     information += d (S2/S0 - xbar xbar'),  positive += (d / S0) S2,
// and, for a pass begun part-way (the sums then as close_sums gives them,
// the own S2 taken times its factor), prefixCoef += (d / S0) times the
// prefix's factor.
template <PassMode M>
struct BreslowTerms {
    static void add(const PassSpec& s, PassState& st, const double* row, bool event, bool leaves) {
        const std::int32_t q = s.selection.count;
        const std::int64_t Q = pass::packed_count(s);
        const double anchor = st.anchor;
        const pass::AnchoredRow r = pass::anchored_row(s, st, row, leaves, s.work.risk);
        if (s.closes != nullptr) pass::record_row_risk(s, st, r.e, st.anchor != anchor);
        const double c = r.c, eta = r.eta;
        const double* x = r.x;
        pass::add_row<M>(s.work.risk, x, q, Q, r.e);
        if (!event) return;
        *s.out.logLik += c * eta;
        st.events += c;
        if constexpr (M != PassMode::Value) pass::add_scaled(s.out.score, x, q, c);
    }

    static void close(const PassSpec& s, PassState& st) {
        const std::int32_t q = s.selection.count;
        const std::int64_t Q = pass::packed_count(s);
        const pass::BreslowClose t = pass::breslow_close_terms<M>(s, st, q, Q);
        if constexpr (M == PassMode::Value) return;
        const double* S = s.work.risk;
        const double d = t.d, inv = t.inv;
        double* xbar = s.work.mean;
        if (s.closes != nullptr) record_close(s, st, t.anchor, xbar, d, inv);
        if constexpr (M == PassMode::Information) {
            pass::add_time_information(s.out.information, S, xbar, q, d, inv * t.own);
            st.prefixCoef += d * inv * t.prefix;
            if (s.out.positive != nullptr) pass::add_scaled(s.out.positive, S, Q, d * inv * t.own);
        }
    }
};

__attribute__((flatten)) void breslow_rows(const PassSpec& spec, PassState& state, const double* rows,
                                           std::int64_t count) {
    pass::with_mode(spec.mode, [&](auto mode) {
        pass::ordinary_rows_held<BreslowTerms<decltype(mode)::value>>(spec, state, rows, count);
    });
}

void breslow_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count, std::int64_t first,
                   std::int64_t candidatesFrom) {
    pass::with_mode(spec.mode, [&](auto mode) {
        pass::block_rows<BreslowTerms<decltype(mode)::value>>(spec, state, rows, count, first, candidatesFrom);
    });
}

void breslow_sweep(const PassSpec& spec, PassState& state, SweepCursor& cursor, double t, std::int64_t through) {
    pass::with_mode(spec.mode, [&](auto mode) {
        pass::sweep_time<BreslowTerms<decltype(mode)::value>>(spec, state, cursor, t, through);
    });
}

void breslow_close(const PassSpec& spec, PassState& state) {
    if (state.events == 0.0) return;
    pass::with_mode(spec.mode, [&](auto mode) { BreslowTerms<decltype(mode)::value>::close(spec, state); });
}

}  // namespace tavro
