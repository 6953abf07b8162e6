#include "frailty/frailty_likelihood.h"

#include <algorithm>
#include <cmath>

#include "common/proc_context.h"
#include "common/statement_records.h"
#include "frailty/frailty_fit.h"
#include "host/packed.h"
#include "likelihood/pass_kernels.h"

namespace tavro {

namespace {

// sums += e (z z', z, 1) over the parts that mode M keeps, for the widened
// row z: 1 in cluster column k (none when k < 0), then the m values x. Only
// the elements that z reaches are touched: (k, k), (q + i, k) and the fixed
// block, so a row costs O(m^2) whatever q is.
template <PassMode M>
void add_widened(double* __restrict sums, std::int32_t q, std::int32_t m, std::int64_t Q, std::int32_t k,
                 const double* __restrict x, double e) {
    double* s1 = sums + Q;
    if constexpr (M == PassMode::Information) {
        if (k >= 0) sums[packed_index(k, k)] += e;
        for (std::int32_t i = 0; i < m; ++i) {
            double* row = sums + packed_index(q + i, 0);
            const double ex = e * x[i];
            if (k >= 0) row[k] += ex;
            double* fixed = row + q;
            for (std::int32_t j = 0; j <= i; ++j) fixed[j] += ex * x[j];
        }
    }
    if constexpr (M != PassMode::Value) {
        if (k >= 0) s1[k] += e;
        for (std::int32_t i = 0; i < m; ++i) s1[q + i] += e * x[i];
    }
    s1[q + m] += e;
}

// The rows of a stratum, each as its widened row, into the Breslow or
// Efron sums of the widened spec (same anchor rule, same closes).
template <PassMode M>
void widened_rows_in(const PassSpec& spec, PassState& st, const double* rows, std::int64_t count) {
    const ClusterRows& c = *spec.clusters;
    const PassSpec& w = c.widened;
    const RiskRowLayout& L = spec.layout;
    const std::int32_t q = c.q, m = c.m;
    const std::int64_t Q = packed_size(q + m);
    const bool efron = c.inner == efron_rows;
    double* x = c.row;
    const double* beta = w.beta;
    for (std::int64_t r = 0; r < count; ++r) {
        const double* in = rows + r * L.width;
        const double code = in[L.tieCode];
        const RowStatus status = row_status(code);
        const bool event = status == RowStatus::Event;
        const std::int32_t k = q > 0 ? c.levelColumn[static_cast<std::int32_t>(in[L.cluster])] : -1;
        const double* values = in + L.x;
        double eta = L.offset >= 0 ? in[L.offset] : 0.0;
        if (k >= 0) eta += beta[k];
        for (std::int32_t i = 0; i < m; ++i) {
            x[i] = values[c.positions != nullptr ? c.positions[i] : i];
            eta += beta[q + i] * x[i];
        }
        const double f = L.freq >= 0 ? in[L.freq] : 1.0;
        const double cw = f * (L.weight >= 0 ? in[L.weight] : 1.0);
        const double factor = pass::move_anchor(st, eta);
        if (factor != 1.0) {
            pass::scale_run(pass::kept_sums(w, w.work.risk), factor);
            if (efron && st.events != 0.0) pass::scale_run(pass::kept_sums(w, w.work.tied), factor);
        }
        const double e = cw * std::exp(eta - st.anchor);
        add_widened<M>(w.work.risk, q, m, Q, k, x, status == RowStatus::Removal ? -e : e);
        if (event) {
            if (efron) add_widened<M>(w.work.tied, q, m, Q, k, x, e);
            *w.out.logLik += cw * eta;
            if constexpr (M != PassMode::Value) {
                if (k >= 0) w.out.score[k] += cw;
                for (std::int32_t i = 0; i < m; ++i) w.out.score[q + i] += cw * x[i];
            }
            st.events += efron ? f : cw;
            if (efron) st.eventWeight += cw;
        }
        if (tie_closes(code) && st.events != 0.0) {
            if (efron) efron_close(w, st);
            else breslow_close(w, st);
        }
    }
}

void widened_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count) {
    pass::with_mode(spec.mode, [&](auto mode) { widened_rows_in<decltype(mode)::value>(spec, state, rows, count); });
}

}  // namespace

void frailty_likelihood(ProcContext* ctx, const double* x, double* logLik, double* gradient, double* information) {
    const FrailtyRecord* f = ctx->requests.frailty;
    FrailtyFit* fit = f != nullptr ? f->fit : nullptr;
    const std::int32_t p = ctx->design.parameterCount;
    ClusterRows c;
    c.inner = ctx->model.ties == Ties::Efron ? efron_rows : breslow_rows;
    c.q = fit != nullptr ? fit->q : 0;
    c.m = fit != nullptr ? fit->m : p;
    c.levelColumn = fit != nullptr ? fit->levelColumn.data() : nullptr;
    c.positions = fit != nullptr && fit->m < p ? fit->estimable.data() : nullptr;
    const std::int32_t n = c.q + c.m;

    // The work: the fit's arrays, or, for the plain model, local ones.
    std::vector<double> local;
    double *risk, *tied, *mean, *row;
    const RiskRowLayout L = context_risk_row_layout(ctx);
    const RiskRowLayout W = risk_row_layout(false, L.freq >= 0, L.weight >= 0, L.offset >= 0, false, n);
    const std::size_t sums = static_cast<std::size_t>(packed_size(n) + n + 1);
    if (fit != nullptr && fit->risk.size() >= sums && fit->row.size() >= static_cast<std::size_t>(W.width)) {
        risk = fit->risk.data();
        tied = fit->tied.data();
        mean = fit->mean.data();
        row = fit->row.data();
    } else {
        local.assign(2 * sums + static_cast<std::size_t>(n) + static_cast<std::size_t>(W.width), 0.0);
        risk = local.data();
        tied = risk + sums;
        mean = tied + sums;
        row = mean + n;
    }
    std::fill(row, row + W.width, 0.0);
    c.row = row;

    const PassMode mode =
        information != nullptr ? PassMode::Information : (gradient != nullptr ? PassMode::Gradient : PassMode::Value);
    PassSpec& w = c.widened;
    w.layout = W;
    w.selection.count = n;
    w.beta = x;
    w.mode = mode;
    w.work.risk = risk;
    w.work.tied = tied;
    w.work.mean = mean;
    w.out = PassOutput{logLik, gradient, information, nullptr};

    PassSpec outer = w;
    outer.layout = L;
    outer.clusters = &c;
    const PassMethod method{.rows = widened_rows};
    run_strata(ctx, outer, method);
}

}  // namespace tavro
