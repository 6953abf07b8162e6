#include <cmath>

#include "likelihood/pass_kernels.h"

namespace tavro {

// The d denominator terms of a closing tie group (Efron's approximation).
//
// Inputs: S = (S2, S1, S0) over the rows at risk and T = (T2, T1, T0) over
// the group's events, both anchored at a; d the group's frequency (a whole
// number) and m = W/d its mean event weight.
// Outputs, added into, for k = 0 .. d-1 with phi = k/d and
// D_k = S0 - phi T0:
//     ll += m (log(1/D_k) - a),  xbar = (S1 - phi T1)/D_k,  score -= m xbar,
//     positive += (m/D_k) S2,    negative -= (m phi/D_k) T2 + m xbar xbar'.
template <PassMode M>
static void efron_close(const PassSpec& s, const PassState& st) {
    const std::int32_t q = s.selection.count;
    const std::int64_t Q = pass::packed_count(s);
    const double* S = s.work.risk;
    const double* T = s.work.tied;
    const double d = st.events, m = st.eventWeight / d;
    const auto terms = static_cast<std::int64_t>(d);
    for (std::int64_t k = 0; k < terms; ++k) {
        const double phi = static_cast<double>(k) / d;
        const double inv = 1.0 / (S[Q + q] - phi * T[Q + q]);
        *s.out.logLik += m * (std::log(inv) - st.anchor);
        if constexpr (M == PassMode::Value) continue;
        double* xbar = s.work.mean;
        for (std::int32_t i = 0; i < q; ++i) xbar[i] = inv * (S[Q + i] - phi * T[Q + i]);
        pass::add_scaled(s.out.score, xbar, q, -m);
        if constexpr (M == PassMode::Information) {
            pass::add_scaled(s.out.positive, S, Q, m * inv);
            pass::add_scaled(s.out.negative, T, Q, -m * phi * inv);
            pass::subtract_outer(s.out.negative, xbar, q, m);
        }
    }
}

// Efron's partial likelihood over count rows of one stratum.
//
// Inputs: spec (layout, selection of q covariates, beta, mode), the rows.
// State: the anchor; the open group's frequency d and weight W.
// Work:  spec.work.risk S (as for Breslow, e = f w exp(eta - a), negated for
//        a removal row) and spec.work.tied T, the same sums over the open
//        group's events; spec.work.mean for the mean of one term.
// Outputs, added into: at each event row ll += f w eta, score += f w x; at
// each closing row the d terms of efron_close, after which T, d and W are
// cleared. When the anchor moves, S is rescaled, and T too while the open
// group holds an event.
template <PassMode M>
static void efron_pass(const PassSpec& s, PassState& st, const double* rows, std::int64_t count) {
    const RiskRowLayout& L = s.layout;
    const std::int32_t q = s.selection.count;
    const std::int64_t Q = pass::packed_count(s);
    const pass::SumsRun keptS = pass::kept_sums(s, s.work.risk);
    const pass::SumsRun keptT = pass::kept_sums(s, s.work.tied);
    for (std::int64_t r = 0; r < count; ++r) {
        const double* row = rows + r * L.width;
        const double f = pass::row_freq(L, row);
        const double c = f * pass::row_weight(s, row);
        const double* x = pass::row_covariates(s, row);
        const double eta = pass::linear_predictor(s, row, x);
        const double factor = pass::move_anchor(st, eta);
        if (factor != 1.0) {
            pass::scale_run(keptS, factor);
            if (st.events != 0.0) pass::scale_run(keptT, factor);
        }
        const double code = row[L.tieCode];
        const RowStatus status = row_status(code);
        const double e = c * std::exp(eta - st.anchor);
        pass::add_row<M>(s.work.risk, x, q, Q, status == RowStatus::Removal ? -e : e);
        if (status == RowStatus::Event) {
            pass::add_row<M>(s.work.tied, x, q, Q, e);
            *s.out.logLik += c * eta;
            if constexpr (M != PassMode::Value) pass::add_scaled(s.out.score, x, q, c);
            st.events += f;
            st.eventWeight += c;
        }
        if (!tie_closes(code) || st.events == 0.0) continue;
        efron_close<M>(s, st);
        pass::clear_run(keptT);
        st.events = 0.0;
        st.eventWeight = 0.0;
    }
}

void efron_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count) {
    pass::with_mode(spec.mode, [&](auto mode) { efron_pass<decltype(mode)::value>(spec, state, rows, count); });
}

}  // namespace tavro
