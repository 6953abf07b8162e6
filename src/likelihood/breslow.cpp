#include <cmath>

#include "likelihood/pass_kernels.h"

namespace tavro {

// Breslow's partial likelihood over count rows of one stratum.
//
// Inputs: spec (layout, selection of q covariates, beta, mode), the rows.
// State: the anchor and the open event time's weighted event count d.
// Work:  spec.work.risk, S = (S2, S1, S0) = sums over the rows at risk of
//        e (x x', x, 1), e = c exp(eta - a), c = frequency x weight,
//        negated for a removal row; spec.work.mean, the mean S1/S0.
// Outputs, added into: at each event row ll += c eta, score += c x; at each
// closing row, with d the time's sum of c over its events,
//     ll -= d (log S0 + a),  score -= d xbar,
//     negative -= d xbar xbar',  positive += (d / S0) S2,
// so that negative + positive is the information d (S2/S0 - xbar xbar').
template <PassMode M>
static void breslow_pass(const PassSpec& s, PassState& st, const double* rows, std::int64_t count) {
    const RiskRowLayout& L = s.layout;
    const std::int32_t q = s.selection.count;
    const std::int64_t Q = pass::packed_count(s);
    double* S = s.work.risk;
    double* S1 = S + Q;
    const pass::SumsRun kept = pass::kept_sums(s, S);
    for (std::int64_t r = 0; r < count; ++r) {
        const double* row = rows + r * L.width;
        const double c = pass::row_freq(L, row) * pass::row_weight(s, row);
        const double* x = pass::row_covariates(s, row);
        const double eta = pass::linear_predictor(s, row, x);
        const double factor = pass::move_anchor(st, eta);
        if (factor != 1.0) pass::scale_run(kept, factor);
        const double code = row[L.tieCode];
        const RowStatus status = row_status(code);
        const double e = c * std::exp(eta - st.anchor);
        pass::add_row<M>(S, x, q, Q, status == RowStatus::Removal ? -e : e);
        if (status == RowStatus::Event) {
            *s.out.logLik += c * eta;
            st.events += c;
            if constexpr (M != PassMode::Value) pass::add_scaled(s.out.score, x, q, c);
        }
        if (!tie_closes(code) || st.events == 0.0) continue;
        const double d = st.events, S0 = S1[q];
        st.events = 0.0;
        *s.out.logLik -= d * (std::log(S0) + st.anchor);
        if constexpr (M == PassMode::Value) continue;
        const double inv = 1.0 / S0;
        double* xbar = s.work.mean;
        for (std::int32_t i = 0; i < q; ++i) xbar[i] = inv * S1[i];
        pass::add_scaled(s.out.score, xbar, q, -d);
        if constexpr (M == PassMode::Information) {
            pass::subtract_outer(s.out.negative, xbar, q, d);
            pass::add_scaled(s.out.positive, S, Q, d * inv);
        }
    }
}

void breslow_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count) {
    pass::with_mode(spec.mode, [&](auto mode) { breslow_pass<decltype(mode)::value>(spec, state, rows, count); });
}

}  // namespace tavro
