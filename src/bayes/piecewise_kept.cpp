#include "bayes/piecewise_kept.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bayes/kept_predictors.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_sums.h"
#include "likelihood/piecewise.h"

namespace tavro {

// The kept terms of the BY group's rows (n of them, J intervals, p
// coefficients). Per row: the interval of its time and its exposure there
// (t - a_j), the interval of its start time and its exposure there (start
// -1: none), w_i, w_i for an event row and 0 otherwise, eta_i at beta.
struct PiecewiseKept {
    PiecewiseView view;
    bool logScale = false;
    std::int64_t n = 0;
    std::int32_t p = 0;
    std::vector<std::int32_t> stop, start;
    std::vector<double> stopExposure, startExposure;
    std::vector<double> weight, eventWeight;
    std::vector<double> columns;  // the design columns one after another (p n)
    std::vector<double> beta, eta;
    std::int64_t updates = 0;  // coefficients taken in since eta was formed afresh
    PiecewiseSums sums;        // at beta, while current
    bool sumsCurrent = false;
    PiecewiseSums trialSums;           // of the latest trial step
    std::vector<double> tail, own;     // work: the per-interval buckets (J each)
    std::vector<std::int32_t> changed;  // work: the coefficients one take_in adds
    std::vector<double> deltas;         // work: their changes
};

namespace {

// Each row's weight, intervals, exposures and design columns, read once.
void read_rows(PiecewiseKept& k) {
    const PiecewiseView& v = k.view;
    const auto n = static_cast<std::size_t>(k.n);
    k.stop.resize(n);
    k.start.assign(n, -1);
    k.stopExposure.resize(n);
    k.startExposure.assign(n, 0.0);
    k.weight.resize(n);
    k.eventWeight.resize(n);
    k.columns.resize(n * static_cast<std::size_t>(k.p));
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = v.rows + static_cast<std::int64_t>(i) * v.rowDoubles;
        const double w = piecewise_row_weight(v, row);
        k.weight[i] = w;
        k.eventWeight[i] = row[v.status] == kPiecewiseEventStatus ? w : 0.0;
        k.stop[i] = v.stopInterval[i];
        k.stopExposure[i] = row[0] - v.intervals[k.stop[i]].lowerBound;
        if (v.start >= 0) {
            k.start[i] = v.startInterval != nullptr ? v.startInterval[i] : 0;
            k.startExposure[i] = row[v.start] - v.intervals[k.start[i]].lowerBound;
        }
        for (std::int32_t c = 0; c < k.p; ++c) k.columns[static_cast<std::size_t>(c) * n + i] = row[v.x + c];
    }
}

// eta_i = offset_i + sum_c x_ic beta_c, in the value routine's order.
void form_afresh(PiecewiseKept& k) {
    const PiecewiseView& v = k.view;
    const auto n = static_cast<std::size_t>(k.n);
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = v.rows + static_cast<std::int64_t>(i) * v.rowDoubles;
        double e = v.offset >= 0 ? row[v.offset] : 0.0;
        for (std::int32_t c = 0; c < k.p; ++c) e += k.beta[static_cast<std::size_t>(c)] * k.columns[static_cast<std::size_t>(c) * n + i];
        k.eta[i] = e;
    }
    k.updates = 0;
    k.sumsCurrent = false;
}

// Takes in every coefficient but trial that differs from the kept ones:
// eta += delta_c x_c, all of them in one pass over the rows, or eta formed
// afresh when the updates call for it (bayes/kept_predictors.h).
void take_in(PiecewiseKept& k, const double* beta, std::int32_t trial) {
    const PredictorChanges c = collect_changes(beta, k.beta.data(), k.p, trial, &k.updates, k.changed.data(), k.deltas.data());
    if (c.count == 0) return;
    k.sumsCurrent = false;
    if (c.refresh) return form_afresh(k);
    const auto n = static_cast<std::size_t>(k.n);
    for (std::size_t m = 0; m < static_cast<std::size_t>(c.count); ++m) {
        const double* x = k.columns.data() + static_cast<std::size_t>(k.changed[m]) * n;
        const double delta = k.deltas[m];
        for (std::size_t i = 0; i < n; ++i) k.eta[i] += delta * x[i];
    }
}

// The sums of order 0 at eta + delta x_column (column < 0: at eta): one pass
// into per-interval buckets (a row adds r_i = w_i exp(eta_i) to the count
// bucket and r_i e to the exposure bucket of its time's interval, and takes
// the same away for its start time's), then a walk down the intervals:
// A_j = width_j (count buckets above j) + exposure bucket of j.
void sums_pass(PiecewiseKept& k, std::int32_t column, double delta, PiecewiseSums& out) {
    const auto n = static_cast<std::size_t>(k.n);
    const auto J = static_cast<std::size_t>(k.view.J);
    k.tail.assign(J, 0.0);
    k.own.assign(J, 0.0);
    const double* x = column >= 0 ? k.columns.data() + static_cast<std::size_t>(column) * n : nullptr;
    double eventEta = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double eta = x != nullptr ? k.eta[i] + delta * x[i] : k.eta[i];
        eventEta += k.eventWeight[i] * eta;
        const double r = k.weight[i] * std::exp(eta);
        const auto ks = static_cast<std::size_t>(k.stop[i]);
        k.tail[ks] += r;
        k.own[ks] += r * k.stopExposure[i];
        if (k.start[i] >= 0) {
            const auto kb = static_cast<std::size_t>(k.start[i]);
            k.tail[kb] -= r;
            k.own[kb] -= r * k.startExposure[i];
        }
    }
    out.order = 0;
    out.eventEta = eventEta;
    out.s0.assign(J, 0.0);
    double above = 0.0;
    for (std::size_t j = J; j-- > 0;) {
        out.s0[j] = k.view.intervals[j].width * above + k.own[j];
        above += k.tail[j];
    }
}

}  // namespace

double piecewise_kept_log_likelihood(PiecewiseKept& k, const double* whole, std::int32_t trial) {
    const double* beta = whole + k.view.J;
    take_in(k, beta, trial);
    if (trial < 0 || beta[trial] == k.beta[static_cast<std::size_t>(trial)]) {
        if (!k.sumsCurrent) {
            sums_pass(k, -1, 0.0, k.sums);
            k.sumsCurrent = true;
        }
        return piecewise_log_likelihood(k.view, k.sums, whole, k.logScale, nullptr);
    }
    sums_pass(k, trial, beta[trial] - k.beta[static_cast<std::size_t>(trial)], k.trialSums);
    return piecewise_log_likelihood(k.view, k.trialSums, whole, k.logScale, nullptr);
}

PiecewiseKept* keep_piecewise_terms(const PiecewiseView& v, bool logScale) {
    auto* k = new PiecewiseKept;
    k->view = v;
    k->logScale = logScale;
    k->n = v.n;
    k->p = v.p;
    read_rows(*k);
    k->beta.assign(static_cast<std::size_t>(k->p), 0.0);
    k->eta.resize(static_cast<std::size_t>(k->n));
    k->changed.resize(static_cast<std::size_t>(k->p));
    k->deltas.resize(static_cast<std::size_t>(k->p));
    form_afresh(*k);
    return k;
}

void release_piecewise_terms(PiecewiseKept* k) { delete k; }

void open_piecewise_kept(ProcContext* ctx) {
    BayesRecord* b = ctx->requests.bayes;
    b->piecewiseKept = nullptr;
    PiecewiseKept* k = keep_piecewise_terms(piecewise_view(ctx), b->logHazardScale != 0);
    const auto J = static_cast<std::size_t>(k->view.J);
    std::vector<double> start(J + static_cast<std::size_t>(k->p), 0.0);
    std::fill_n(start.begin(), J, k->logScale ? 0.0 : 1.0);
    if (!agrees_with_value_routine(ctx, start.data(), piecewise_kept_log_likelihood(*k, start.data(), -1))) {
        release_piecewise_terms(k);
        return;
    }
    b->piecewiseKept = k;
}

void close_piecewise_kept(ProcContext* ctx) {
    BayesRecord* b = ctx->requests.bayes;
    release_piecewise_terms(b->piecewiseKept);
    b->piecewiseKept = nullptr;
}

}  // namespace tavro
