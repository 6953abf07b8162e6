#include "frailty/frailty_likelihood.h"

#include <algorithm>
#include <cmath>

#include "common/proc_context.h"
#include "common/statement_records.h"
#include "frailty/frailty_fit.h"
#include "host/packed.h"
#include "likelihood/efron_terms.h"
#include "likelihood/exact_ties.h"
#include "likelihood/pass_kernels.h"
#include "likelihood/selectors.h"
#include "linalg/parallel/la_blas.h"

namespace tavro {

namespace {

void flush_outer(OuterTerms& o) {
    if (o.count == 0) return;
    blas::syrk('L', 'N', o.n, o.count, -1.0, o.columns, o.n, 1.0, o.lower, o.n);
    o.count = 0;
}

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

// info += a S2 over the elements a widened row can reach: the frailties'
// diagonal, the frailty-by-fixed rows and the fixed block (the frailties'
// off-diagonal elements of S2 stay 0).
void add_reached(double* __restrict info, const double* __restrict S2, double a, std::int32_t q, std::int32_t m) {
    for (std::int32_t k = 0; k < q; ++k) info[packed_index(k, k)] += a * S2[packed_index(k, k)];
    for (std::int32_t i = 0; i < m; ++i) {
        const std::int64_t r = packed_index(q + i, 0);
        for (std::int32_t j = 0; j <= q + i; ++j) info[r + j] += a * S2[r + j];
    }
}

void push_outer(OuterTerms& o, const double* v, double w) {
    const std::int32_t n = o.n;
    if (!(w > 0.0)) return;
    if (o.lower == nullptr) {
        for (std::int32_t i = 0; i < n; ++i) {
            double* r = o.information + packed_index(i, 0);
            const double wv = w * v[i];
            for (std::int32_t j = 0; j <= i; ++j) r[j] -= wv * v[j];
        }
        return;
    }
    const double s = std::sqrt(w);
    double* c = o.columns + static_cast<std::int64_t>(o.count) * n;
    for (std::int32_t i = 0; i < n; ++i) c[i] = s * v[i];
    if (++o.count == kOuterBatch) flush_outer(o);
}

// Settles cluster k's score up to the running sum C (ClusterScores).
void settle_cluster(ClusterScores& z, std::int32_t k) {
    const auto i = static_cast<std::size_t>(k);
    z.score[k] -= z.risk[i] * (z.running - z.mark[i]);
    z.mark[i] = z.running;
}

// Cluster k's S1_k grows by e: settled first, listed when new.
void add_cluster_risk(ClusterScores& z, std::int32_t k, double e) {
    const auto i = static_cast<std::size_t>(k);
    if (z.listed[i] == 0) {
        z.listed[i] = 1;
        z.touched.push_back(k);
        z.risk[i] = 0.0;
        z.mark[i] = z.running;
    } else {
        settle_cluster(z, k);
    }
    z.risk[i] += e;
}

// Every touched cluster settled, then S1 and the open group's tied risks
// multiplied by factor (the anchor moved).
void rescale_clusters(ClusterScores& z, double factor) {
    for (const std::int32_t k : z.touched) {
        settle_cluster(z, k);
        z.risk[static_cast<std::size_t>(k)] *= factor;
    }
    for (double& e : z.tiedRisk) e *= factor;
}

// The end of a stratum or of an event time's block: every touched cluster
// settled and cleared, C back to 0.
void flush_clusters(ClusterScores& z) {
    for (const std::int32_t k : z.touched) {
        settle_cluster(z, k);
        z.listed[static_cast<std::size_t>(k)] = 0;
        z.risk[static_cast<std::size_t>(k)] = 0.0;
    }
    z.touched.clear();
    z.running = 0.0;
}

// The lazy tracker sized for q clusters, its scores in score.
void start_cluster_scores(ClusterScores& z, std::int32_t q, double* score) {
    const auto n = static_cast<std::size_t>(q);
    z.score = score;
    z.risk.assign(n, 0.0);
    z.mark.assign(n, 0.0);
    z.listed.assign(n, 0);
    z.touched.clear();
    z.tiedCluster.clear();
    z.tiedRisk.clear();
    z.running = 0.0;
}

// The fixed columns' part of a close's score term, score_i -= a S1_i for
// the m columns after the q clusters' (whose part C carries).
void fixed_score_term(double* score, const double* S1, double a, std::int32_t q, std::int32_t n) {
    for (std::int32_t i = q; i < n; ++i) score[i] -= a * S1[i];
}

// Breslow's close of an event time, its frailties' score terms lazy:
//     ll -= d (log S0 + a),  score_i -= (d/S0) S1_i (fixed i),  C += d/S0.
void breslow_time_lazy(const PassSpec& w, PassState& st, const ClusterRows& c) {
    const std::int32_t n = c.q + c.m;
    const std::int64_t Q = packed_size(n);
    const pass::CloseSums r = pass::close_sums<PassMode::Gradient>(w, st, n, Q);
    const double d = st.events;
    st.events = 0.0;
    *w.out.logLik -= d * (std::log(r.S0) + r.anchor);
    const double a = d / r.S0;
    fixed_score_term(w.out.score, r.S1, a, c.q, n);
    c.lazy->running += a;
}

// Breslow's close of an event time with weighted events d:
//     ll -= d (log S0 + a),  score -= d xbar,  information += d (S2/S0 - xbar xbar').
template <PassMode M>
void breslow_time(const PassSpec& w, PassState& st, const ClusterRows& c) {
    const std::int32_t n = c.q + c.m;
    const std::int64_t Q = packed_size(n);
    const pass::BreslowClose t = pass::breslow_close_terms<M>(w, st, n, Q);
    if constexpr (M == PassMode::Value) return;
    const double* S = w.work.risk;
    const double d = t.d, inv = t.inv;
    const double* xbar = w.work.mean;
    if constexpr (M == PassMode::Information) {
        add_reached(w.out.information, S, d * inv, c.q, c.m);
        push_outer(*c.outer, xbar, d);
    }
}

// The sums of an Efron tie group's close (likelihood/efron_terms.h) from
// the risk and tied totals, its log-likelihood term added: with d the
// group's frequency and m its mean event weight,
//     ll += m (sum log(1/D_k) - floor(d) a).
GroupSums efron_close_terms(const PassSpec& w, const PassState& st, std::int32_t n, std::int64_t Q) {
    const double d = st.events, mw = st.eventWeight / d;
    const GroupSums t = group_sums(w.work.risk[Q + n], w.work.tied[Q + n], d);
    *w.out.logLik += mw * (t.logInv - std::floor(d) * st.anchor);
    return t;
}

// What both of Efron's closes start from, the log-likelihood term added
// (efron_close_terms): the widened order n and its packed size Q, the risk
// and tied sums S and T, the mean event weight m and the group's sums.
struct EfronClose {
    std::int32_t n;
    std::int64_t Q;
    const double* S;
    double* T;
    double mw;
    GroupSums t;
};

EfronClose efron_close(const PassSpec& w, const PassState& st, const ClusterRows& c) {
    const std::int32_t n = c.q + c.m;
    const std::int64_t Q = packed_size(n);
    return {n, Q, w.work.risk, w.work.tied, st.eventWeight / st.events, efron_close_terms(w, st, n, Q)};
}

// The end of a tie group's close: no events are pending.
void clear_events(PassState& st) {
    st.events = 0.0;
    st.eventWeight = 0.0;
}

// Efron's close of a tie group (likelihood/efron_terms.h): with the group's
// sums A, B, W, phibar, V and m its mean event weight,
//     ll += m (sum log(1/D_k) - floor(d) a),  score -= m (A S1 - B T1),
//     information += m (A S2 - B T2 - W u u' - V T1 T1'),  u = S1 - phibar T1.
template <PassMode M>
void efron_time(const PassSpec& w, PassState& st, const ClusterRows& c) {
    const auto [n, Q, S, T, mw, t] = efron_close(w, st, c);
    if constexpr (M != PassMode::Value) {
        double* v = w.work.mean;
        for (std::int32_t i = 0; i < n; ++i) w.out.score[i] -= mw * (t.A * S[Q + i] - t.B * T[Q + i]);
        if constexpr (M == PassMode::Information) {
            add_reached(w.out.information, S, mw * t.A, c.q, c.m);
            add_reached(w.out.information, T, -mw * t.B, c.q, c.m);
            for (std::int32_t i = 0; i < n; ++i) v[i] = S[Q + i] - t.phiBar * T[Q + i];
            push_outer(*c.outer, v, mw * t.W);
            push_outer(*c.outer, T + Q, mw * t.V);
        }
    }
    pass::clear_run(pass::kept_sums(w, T));
    clear_events(st);
}

// Efron's close of a tie group, its frailties' score terms lazy: the
// fixed columns as efron_time, C += m A, and + m B e for each event row of
// the group (risk e, cluster k) to score_k; the tied sums cleared over the
// fixed columns and the total alone (the clusters' stay 0).
void efron_time_lazy(const PassSpec& w, PassState& st, const ClusterRows& c) {
    const auto [n, Q, S, T, mw, t] = efron_close(w, st, c);
    fixed_score_term(w.out.score, S + Q, mw * t.A, c.q, n);
    fixed_score_term(w.out.score, T + Q, -mw * t.B, c.q, n);
    ClusterScores& z = *c.lazy;
    z.running += mw * t.A;
    for (std::size_t i = 0; i < z.tiedCluster.size(); ++i) z.score[z.tiedCluster[i]] += mw * t.B * z.tiedRisk[i];
    z.tiedCluster.clear();
    z.tiedRisk.clear();
    std::fill(T + Q + c.q, T + Q + n + 1, 0.0);
    clear_events(st);
}

// One row as its widened row into the Breslow or Efron sums of the widened
// spec (the anchor rule of the passes): at risk, and an event when event.
// Rows that keep their times come centred, as the per-event-time kernels
// hand them on.
template <PassMode M>
void widened_row(const PassSpec& spec, PassState& st, const double* in, bool event) {
    const ClusterRows& c = *spec.clusters;
    const PassSpec& w = c.widened;
    const RiskRowLayout& L = spec.layout;
    const std::int32_t q = c.q, m = c.m;
    const std::int64_t Q = packed_size(q + m);
    const bool efron = c.inner == efron_rows;
    double* x = c.row;
    const double* beta = w.beta;
    const std::int32_t k = q > 0 ? c.levelColumn[static_cast<std::int32_t>(in[L.cluster])] : -1;
    const double* values = in + L.x;
    double eta = L.offset >= 0 ? in[L.offset] : 0.0;
    if (k >= 0) eta += beta[k];
    for (std::int32_t i = 0; i < m; ++i) {
        const std::int32_t j = c.positions != nullptr ? c.positions[i] : i;
        x[i] = values[j];
        eta += beta[q + i] * x[i];
    }
    const double f = L.freq >= 0 ? in[L.freq] : 1.0;
    const double cw = f * (L.weight >= 0 ? in[L.weight] : 1.0);
    ClusterScores* lazy = M == PassMode::Gradient ? c.lazy : nullptr;
    // A stratum's or an event time's block's first row: the sums were
    // cleared, so the clusters of the one before settle now.
    if (lazy != nullptr && !st.anchored) flush_clusters(*lazy);
    const double factor = pass::move_anchor(st, eta);
    if (factor != 1.0) {
        pass::scale_run(pass::kept_sums(w, w.work.risk), factor);
        if (efron && st.events != 0.0) pass::scale_run(pass::kept_sums(w, w.work.tied), factor);
        if (lazy != nullptr) rescale_clusters(*lazy, factor);
    }
    const double e = cw * std::exp(eta - st.anchor);
    const std::int32_t column = lazy != nullptr ? -1 : k;
    add_widened<M>(w.work.risk, q, m, Q, column, x, e);
    if (lazy != nullptr && k >= 0) add_cluster_risk(*lazy, k, e);
    if (!event) return;
    if (efron) add_widened<M>(w.work.tied, q, m, Q, column, x, e);
    if (efron && lazy != nullptr && k >= 0) {
        lazy->tiedCluster.push_back(k);
        lazy->tiedRisk.push_back(e);
    }
    *w.out.logLik += cw * eta;
    if constexpr (M != PassMode::Value) {
        if (k >= 0) w.out.score[k] += cw;
        for (std::int32_t i = 0; i < m; ++i) w.out.score[q + i] += cw * x[i];
    }
    st.events += efron ? f : cw;
    if (efron) st.eventWeight += cw;
}

// The event time's terms, when it has events.
template <PassMode M>
void widened_time(const PassSpec& spec, PassState& st) {
    if (st.events == 0.0) return;
    const ClusterRows& c = *spec.clusters;
    if (M == PassMode::Gradient && c.lazy != nullptr) {
        if (c.inner == efron_rows) efron_time_lazy(c.widened, st, c);
        else breslow_time_lazy(c.widened, st, c);
        return;
    }
    if (c.inner == efron_rows) efron_time<M>(c.widened, st, c);
    else breslow_time<M>(c.widened, st, c);
}

// The terms of the pass kernels over widened rows: the rows of a stratum
// (pass::ordinary_rows) or of an event time's block (pass::block_rows,
// which settles the rows at risk and the candidates and centres rows that
// keep their times), each as its widened row into the Breslow or Efron sums
// of the widened spec. The frailty passes never sweep, so no row leaves.
template <PassMode M>
struct WidenedTerms {
    static void add(const PassSpec& s, PassState& st, const double* row, bool event, bool /*leaves*/) {
        widened_row<M>(s, st, row, event);
    }
    static void close(const PassSpec& s, PassState& st) { widened_time<M>(s, st); }
};

void widened_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count, std::int64_t first,
                   std::int64_t candidatesFrom) {
    pass::with_mode(spec.mode, [&](auto mode) {
        pass::block_rows<WidenedTerms<decltype(mode)::value>>(spec, state, rows, count, first, candidatesFrom);
    });
}

void widened_close(const PassSpec& spec, PassState& state) {
    pass::with_mode(spec.mode, [&](auto mode) { widened_time<decltype(mode)::value>(spec, state); });
}

void widened_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count) {
    pass::with_mode(spec.mode, [&](auto mode) {
        pass::ordinary_rows<WidenedTerms<decltype(mode)::value>>(spec, state, rows, count);
    });
}

// The widened row of an input row in full, for the plain passes: the
// row's tie code, FREQ, WEIGHT and offset, then the n columns (1 in its
// cluster's column, 0 in the other q - 1, the m selected columns), in the
// widened layout, which keeps no times; with frailties, the offset plus
// the cluster's frailty, then the m columns alone. Rows that keep their
// times come centred (pass::block_rows).
const double* widen_whole(const PassSpec& spec, const double* in) {
    const ClusterRows& c = *spec.clusters;
    const RiskRowLayout& L = spec.layout;
    const RiskRowLayout& W = c.widened.layout;
    double* out = c.row;
    out[W.tieCode] = in[L.tieCode];
    if (W.freq >= 0) out[W.freq] = in[L.freq];
    if (W.weight >= 0) out[W.weight] = in[L.weight];
    const std::int32_t k = c.q > 0 ? c.levelColumn[static_cast<std::int32_t>(in[L.cluster])] : -1;
    double* z = out + W.x;
    if (c.frailties != nullptr) {
        out[W.offset] = (L.offset >= 0 ? in[L.offset] : 0.0) + (k >= 0 ? c.frailties[k] : 0.0);
    } else {
        if (W.offset >= 0) out[W.offset] = in[L.offset];
        std::fill(z, z + c.q, 0.0);
        if (k >= 0) z[k] = 1.0;
        z += c.q;
    }
    for (std::int32_t i = 0; i < c.m; ++i) z[i] = in[L.x + (c.positions != nullptr ? c.positions[i] : i)];
    return out;
}

// The terms of pass::block_rows over rows widened in full: each row at
// risk handed on to the plain method's block as a block of one row, a
// candidate exactly when it is an event then (the plain block takes a
// candidate's event from its tie code).
struct WholeTerms {
    static void add(const PassSpec& s, PassState& st, const double* row, bool event, bool /*leaves*/) {
        const ClusterRows& c = *s.clusters;
        c.plain.block(c.widened, st, widen_whole(s, row), 1, event ? 1 : 0, 1);
    }
};

// The ordinary layout, row by row through the plain method's rows.
void whole_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count) {
    const ClusterRows& c = *spec.clusters;
    for (std::int64_t r = 0; r < count; ++r)
        c.plain.rows(c.widened, state, widen_whole(spec, rows + r * spec.layout.width), 1);
}

// One event time's block, row by row through the plain method's block.
void whole_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count, std::int64_t first,
                 std::int64_t candidatesFrom) {
    pass::block_rows<WholeTerms>(spec, state, rows, count, first, candidatesFrom);
}

void whole_close(const PassSpec& spec, PassState& state) {
    const ClusterRows& c = *spec.clusters;
    c.plain.close(c.widened, state);
}

// The plain method over widened rows and the method that widens for it.
struct WholeMethods {
    PassMethod plain, outer;
};

WholeMethods make_whole_methods(bool discrete, bool perTime) {
    WholeMethods w;
    if (discrete)
        w.plain = {.rows = discrete_rows, .block = discrete_block, .close = discrete_close, .byRecord = !perTime,
                   .subsets = true};
    else
        w.plain = {.rows = exact_rows, .block = exact_block, .close = exact_close};
    if (perTime) w.outer = {.block = whole_block, .close = whole_close, .perEventTime = true};
    else w.outer = {.rows = whole_rows, .close = whole_close, .byRecord = w.plain.byRecord, .subsets = w.plain.subsets};
    return w;
}

// TIES=DISCRETE or EXACT (widens_rows_whole), for the ordinary layout or
// per event time; made once.
const WholeMethods& whole_methods(const ProcContext* ctx) {
    static const WholeMethods kMethods[2][2] = {
        {make_whole_methods(false, false), make_whole_methods(false, true)},
        {make_whole_methods(true, false), make_whole_methods(true, true)}};
    return kMethods[ctx->model.ties == Ties::Discrete ? 1 : 0][per_event_time(ctx) ? 1 : 0];
}

std::int64_t tie_depth(const ProcContext* ctx) { return std::max<std::int64_t>(ctx->data.maxTiedEvents, 1); }

}  // namespace

bool widens_rows_whole(const ProcContext* ctx) {
    return ctx->model.ties == Ties::Discrete || ctx->model.ties == Ties::Exact;
}

bool reads_rows_once(const ProcContext* ctx) { return !widens_rows_whole(ctx) && !per_event_time(ctx); }

std::int64_t plain_tie_doubles(const ProcContext* ctx, std::int32_t n) {
    const std::int64_t D = tie_depth(ctx), Q = packed_size(n);
    if (ctx->model.ties == Ties::Discrete) return D * (1 + n + Q);
    if (ctx->model.ties == Ties::Exact) return D * (2 + n + Q) + 3 * (D + 1) * (D + 2) + Q;
    return 0;
}

namespace {

// The plain passes' tie work in tie (plain_tie_doubles of it): the subset
// sums of DISCRETE into w, or the event slots of EXACT into exact.
void attach_tie_work(ProcContext* ctx, PassSpec& w, ExactWork& exact, double* tie) {
    const std::int32_t n = w.selection.count;
    const std::int64_t D = tie_depth(ctx), Q = packed_size(n);
    if (ctx->model.ties == Ties::Discrete) {
        w.work.subsets = tie;
        w.subsetDepth = ctx->data.maxTiedEvents;
    } else if (ctx->model.ties == Ties::Exact) {
        exact.capacity = D;
        exact.ratios = tie;
        exact.rows = exact.ratios + D;
        exact.blocks = exact.rows + D * n;
        exact.frequencies = exact.blocks + D * Q;
        exact.integral = exact.frequencies + D;
        exact.scratch = exact.integral + 3 * (D + 1) * (D + 2);
        exact.tolerance = ctx->likelihood.exactTolerance;
        w.work.exact = &exact;
    }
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
    // The value of the plain passes: the frailties into the offset.
    const bool whole = widens_rows_whole(ctx);
    if (whole && mode == PassMode::Value && c.q > 0) {
        c.frailties = x;
        w.layout = risk_row_layout(false, L.freq >= 0, L.weight >= 0, true, false, c.m);
        w.selection.count = c.m;
        w.beta = x + c.q;
    }
    w.work.risk = risk;
    w.work.tied = tied;
    w.work.mean = mean;
    w.out = PassOutput{logLik, gradient, information, nullptr};

    // The rank-one terms: batched into the fit's full lower triangle when the
    // fit has one, else straight into the packed information.
    OuterTerms terms;
    terms.n = n;
    terms.information = information;
    if (information != nullptr && fit != nullptr && !fit->outerLower.empty()) {
        terms.lower = fit->outerLower.data();
        terms.columns = fit->outerColumns.data();
        std::fill(fit->outerLower.begin(), fit->outerLower.end(), 0.0);
    }
    c.outer = &terms;

    // The plain passes over rows widened in full, with their tie work.
    ExactWork exact;
    std::vector<double> localTie;
    if (whole) {
        c.plain = whole_methods(ctx).plain;
        const auto tieDoubles = static_cast<std::size_t>(plain_tie_doubles(ctx, n));
        double* tie = nullptr;
        if (fit != nullptr && fit->tieWork.size() >= tieDoubles) {
            tie = fit->tieWork.data();
        } else if (tieDoubles > 0) {
            localTie.assign(tieDoubles, 0.0);
            tie = localTie.data();
        }
        attach_tie_work(ctx, w, exact, tie);
    }

    PassSpec outer = w;
    outer.layout = L;
    outer.clusters = &c;
    outer.work.centred = ctx->likelihood.centredRow;  // the blocks' rows that keep their times, centred
    PassMethod method{.rows = widened_rows};
    if (whole) method = whole_methods(ctx).outer;
    else if (per_event_time(ctx)) method = {.block = widened_block, .close = widened_close, .perEventTime = true};
    // The batches are small rank-k updates, one after another: threads of
    // the BLAS would only wait for each other.
    const blas::SingleThreaded serialBlas;
    // The gradient alone over Breslow or Efron rows: the frailties' scores lazily.
    ClusterScores lazy;
    if (mode == PassMode::Gradient && !whole && c.q > 0) {
        start_cluster_scores(lazy, c.q, gradient);
        c.lazy = &lazy;
    }
    run_strata(ctx, outer, method);
    if (c.lazy != nullptr) flush_clusters(lazy);
    if (terms.lower != nullptr) {
        flush_outer(terms);
        for (std::int32_t j = 0; j < n; ++j) {
            const double* col = terms.lower + static_cast<std::int64_t>(j) * n;
            for (std::int32_t i = j; i < n; ++i) information[packed_index(i, j)] += col[i];
        }
    }
}

}  // namespace tavro
