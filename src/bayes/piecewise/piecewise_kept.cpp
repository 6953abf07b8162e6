#include "bayes/piecewise/piecewise_kept.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/passes/eta_likelihood.h"
#include "bayes/passes/kept_predictors.h"
#include "bayes/passes/timed_crews.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "data/piecewise_sums.h"
#include "effects/level_threads.h"
#include "likelihood/piecewise.h"
#include "linalg/dense/chunk_crew.h"
#include "prob/exp_rows.h"

namespace tavro {

// While one coefficient k is drawn, the interval parameters and the other
// coefficients stay where they are, and so
//   sum_j lambda_j A_j(beta_k + delta) = sum_i a_i exp(delta x_ik),
//   a_i = w_i exp(eta_i) C_i,  C_i = sum_j lambda_j E_ij,
// C_i the row's exposure-weighted hazard: a trial value is then one exp
// and one multiply-add per row. The trial terms: w_i C_i and
// sum_j d_j log lambda_j at the interval parameters `theta` (formed when
// they move: once a sweep of a Gibbs sampler), a_i and the events' sum of
// w eta at the kept eta for coefficient `column` (formed once for each
// coefficient's draw). An evaluation at a point that leaves a coefficient
// out of the kept ones (trial -1) uses the interval sums instead.
// A column of few distinct values (a CLASS effect's, a binary variable's)
// takes its trial values from the sums of a_i over each value's rows:
//   sum_i a_i exp(delta x_ik) = sum_v exp(delta v) sum_{i: x_ik = v} a_i,
// O(levels) each.
struct TrialTerms {
    std::int32_t column = -1;       // -1: a_i not formed at the kept eta
    bool finite = false;            // every a_i finite (else the sums pass stands in)
    std::vector<double> scale;      // a_i
    double eventEta = 0.0;
    bool hazardsFormed = false;
    bool hazardsFinite = false;     // every hazard within e^kPiecewiseShiftBound (else the sums pass stands in)
    std::vector<double> theta;      // the interval parameters of the hazards
    std::vector<double> weightedHazard;  // w_i C_i
    std::vector<double> levelSums;  // of a column with levels: sum of a_i over each level's rows
    double eventTerm = 0.0;         // sum_j d_j log lambda_j
};

// The most distinct values of a column with levels.
constexpr std::size_t kMostColumnLevels = 16;

// A design column's distinct values in order of first appearance and each
// row's index among them; no values: more than kMostColumnLevels.
struct ColumnLevels {
    std::vector<double> values;
    std::vector<std::uint8_t> code;
};

// The kept terms of the BY group's rows (n of them, J intervals, p
// coefficients). Per row: the interval of its time and its exposure there
// (t - a_j), the interval of its start time and its exposure there (start
// -1: none), w_i, w_i for an event row and 0 otherwise, eta_i at beta.
// The trial passes go over the rows in chunks fixed by n alone, on the
// crew that the evaluations' times choose (or the calling thread alone),
// their sums added in chunk order: the same numbers on any number of
// threads.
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
    std::vector<double> tail, own;     // work: the per-interval buckets (J each) of all chunks
    std::vector<std::int32_t> changed;  // work: the coefficients one take_in adds
    std::vector<double> deltas;         // work: their changes
    std::vector<double> columnEvents;   // the events' sum of w x, per coefficient
    std::vector<ColumnLevels> levels;   // per coefficient
    TrialTerms trialTerms;
    std::vector<std::int64_t> chunkBounds;  // chunk c holds rows chunkBounds[c] .. chunkBounds[c + 1] - 1
    std::vector<double> chunkSums;          // work: up to two sums per chunk
    std::vector<double> chunkReach;         // work: a sums pass's largest |eta| per chunk
    std::vector<double> chunkTail, chunkOwn;  // work: a sums pass's buckets, J per chunk
    std::vector<double> chunkLevels;          // work: a column's level sums, kMostColumnLevels per chunk
    std::vector<double> hazards, cumulative;  // work: lambda_j and sum_{l<j} lambda_l width_l
    TimedCrews crews;  // the trial passes' workers and the way the passes run
};

namespace {

// The distinct values of column x (n rows) and each row's index among
// them, while there are no more than kMostColumnLevels.
void find_levels(const double* x, std::size_t n, ColumnLevels& out) {
    out.values.clear();
    out.code.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto at = std::find(out.values.begin(), out.values.end(), x[i]);
        if (at == out.values.end() && out.values.size() == kMostColumnLevels) {
            out.values.clear();
            out.code.clear();
            return;
        }
        out.code[i] = static_cast<std::uint8_t>(at - out.values.begin());
        if (at == out.values.end()) out.values.push_back(x[i]);
    }
}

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
    k.columnEvents.assign(static_cast<std::size_t>(k.p), 0.0);
    for (std::int32_t c = 0; c < k.p; ++c) {
        const double* x = k.columns.data() + static_cast<std::size_t>(c) * n;
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) s += k.eventWeight[i] * x[i];
        k.columnEvents[static_cast<std::size_t>(c)] = s;
    }
    k.levels.resize(static_cast<std::size_t>(k.p));
    for (std::int32_t c = 0; c < k.p; ++c) find_levels(k.columns.data() + static_cast<std::size_t>(c) * n, n, k.levels[static_cast<std::size_t>(c)]);
}

// The chunks of the trial passes: eta_chunk_count(n) of about equal rows.
void plan_chunks(PiecewiseKept& k) {
    const std::int64_t count = eta_chunk_count(k.n);
    k.chunkBounds.resize(static_cast<std::size_t>(count) + 1);
    for (std::int64_t c = 0; c <= count; ++c) k.chunkBounds[static_cast<std::size_t>(c)] = k.n * c / count;
    k.chunkSums.resize(2 * static_cast<std::size_t>(count));
    k.chunkReach.resize(static_cast<std::size_t>(count));
    k.chunkTail.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(k.view.J));
    k.chunkOwn.resize(k.chunkTail.size());
    k.chunkLevels.resize(static_cast<std::size_t>(count) * kMostColumnLevels);
}

std::int32_t chunk_count(const PiecewiseKept& k) { return static_cast<std::int32_t>(k.chunkBounds.size() - 1); }

// The rows first .. end - 1 of chunk c.
struct RowSpan {
    std::size_t first, end;
};
RowSpan chunk_span(const PiecewiseKept& k, std::int32_t c) {
    return {static_cast<std::size_t>(k.chunkBounds[static_cast<std::size_t>(c)]),
            static_cast<std::size_t>(k.chunkBounds[static_cast<std::size_t>(c) + 1])};
}

// What a chunk job reads: a column and a change of its coefficient (a
// trial's; no column: none), the first `changes` of k.changed and k.deltas
// (a take-in's), the coefficient whose a_i are formed.
struct ChunkPass {
    PiecewiseKept* k;
    const double* x = nullptr;
    double delta = 0.0;
    std::int32_t changes = 0;
    std::int32_t column = -1;  // the coefficient whose trial terms are formed
};

// Runs job on every chunk, on the crew of the time (or the calling thread
// alone).
// Each run is timed for the choice of the crew: a pass over the rows, where
// the evaluations around it, most of them of the interval parameters
// alone, cost little and would hide what the crew does.
void run_chunks(PiecewiseKept& k, ChunkJob job, ChunkPass& pass) {
    const CrewEvaluation timer(&k.crews);
    run_crew_batch(active_crew(k.crews), chunk_count(k), job, &pass);
}

// eta_i = offset_i + sum_c x_ic beta_c, in the value routine's order, over
// chunk c's rows.
void afresh_chunk(void* data, std::int32_t chunk) {
    PiecewiseKept& k = *static_cast<ChunkPass*>(data)->k;
    const PiecewiseView& v = k.view;
    const RowSpan rows = chunk_span(k, chunk);
    for (std::size_t i = rows.first; i < rows.end; ++i)
        k.eta[i] = v.offset >= 0 ? v.rows[static_cast<std::int64_t>(i) * v.rowDoubles + v.offset] : 0.0;
    add_column_terms(k.eta.data(), k.columns.data(), k.n, nullptr, k.beta.data(), k.p,
                     static_cast<std::int64_t>(rows.first), static_cast<std::int64_t>(rows.end));
}

void form_afresh(PiecewiseKept& k) {
    ChunkPass pass{&k};
    run_chunks(k, &afresh_chunk, pass);
    k.updates = 0;
    k.sumsCurrent = false;
    k.trialTerms.column = -1;
}

// eta += delta_m x_m over chunk c's rows, for the take-in's changes in order.
void update_chunk(void* data, std::int32_t c) {
    const ChunkPass& pass = *static_cast<ChunkPass*>(data);
    PiecewiseKept& k = *pass.k;
    const RowSpan rows = chunk_span(k, c);
    add_column_terms(k.eta.data(), k.columns.data(), k.n, k.changed.data(), k.deltas.data(), pass.changes,
                     static_cast<std::int64_t>(rows.first), static_cast<std::int64_t>(rows.end));
}

// Takes in every coefficient but trial that differs from the kept ones:
// eta += delta_c x_c, all of them in one pass over the rows, or eta formed
// afresh when the updates call for it (bayes/passes/kept_predictors.h).
void take_in(PiecewiseKept& k, const double* beta, std::int32_t trial) {
    const PredictorChanges c = collect_changes(beta, k.beta.data(), k.p, trial, &k.updates, k.changed.data(), k.deltas.data());
    if (c.count == 0) return;
    k.sumsCurrent = false;
    k.trialTerms.column = -1;
    if (c.refresh) return form_afresh(k);
    ChunkPass pass{&k};
    pass.changes = c.count;
    run_chunks(k, &update_chunk, pass);
}

// Rows of a sums pass taken a block at a time: their etas, their
// r_i = w_i exp(eta_i) in one vector loop, then the buckets row by row.
constexpr std::size_t kSumsBlockRows = 256;

// Chunk c's part of a sums pass at eta + delta x (no column: at eta): its
// rows into its own per-interval buckets (J each in chunkTail and
// chunkOwn: a row adds r_i = w_i exp(eta_i) to the count bucket and r_i e to
// the exposure bucket of its time's interval, and takes the same away for
// its start time's), its events' sum of w eta into chunkSums[c], its
// largest |eta| into chunkReach[c]. Work: e and r (one block's etas and
// r_i).
void sums_chunk(void* data, std::int32_t c) {
    const ChunkPass& pass = *static_cast<ChunkPass*>(data);
    PiecewiseKept& k = *pass.k;
    const auto J = static_cast<std::size_t>(k.view.J);
    double* tail = k.chunkTail.data() + static_cast<std::size_t>(c) * J;
    double* own = k.chunkOwn.data() + static_cast<std::size_t>(c) * J;
    std::fill_n(tail, J, 0.0);
    std::fill_n(own, J, 0.0);
    const RowSpan rows = chunk_span(k, c);
    double eventEta = 0.0, reach = 0.0;
    double e[kSumsBlockRows], r[kSumsBlockRows];
    for (std::size_t from = rows.first; from < rows.end; from += kSumsBlockRows) {
        const std::size_t m = std::min(kSumsBlockRows, rows.end - from);
        for (std::size_t b = 0; b < m; ++b) {
            const std::size_t i = from + b;
            e[b] = pass.x != nullptr ? k.eta[i] + pass.delta * pass.x[i] : k.eta[i];
            eventEta += k.eventWeight[i] * e[b];
            reach = std::max(reach, std::fabs(e[b]));
        }
        exp_scaled_rows(e, k.weight.data() + from, r, static_cast<std::int64_t>(m));
        for (std::size_t b = 0; b < m; ++b) {
            const std::size_t i = from + b;
            const auto ks = static_cast<std::size_t>(k.stop[i]);
            tail[ks] += r[b];
            own[ks] += r[b] * k.stopExposure[i];
            if (k.start[i] >= 0) {
                const auto kb = static_cast<std::size_t>(k.start[i]);
                tail[kb] -= r[b];
                own[kb] -= r[b] * k.startExposure[i];
            }
        }
    }
    k.chunkSums[static_cast<std::size_t>(c)] = eventEta;
    k.chunkReach[static_cast<std::size_t>(c)] = reach;
}

// The sums of order 0 at eta + delta x_column (column < 0: at eta): the
// chunks' buckets and events' sums added in chunk order, then a walk down
// the intervals: A_j = width_j (count buckets above j) + exposure bucket of j.
// Where a linear predictor lies beyond kPiecewiseShiftBound, the sums of
// the view's pass at the kept coefficients (so moved), with their shifts.
void sums_pass(PiecewiseKept& k, std::int32_t column, double delta, PiecewiseSums& out) {
    const auto n = static_cast<std::size_t>(k.n);
    const auto J = static_cast<std::size_t>(k.view.J);
    ChunkPass pass{&k};
    if (column >= 0) {
        pass.x = k.columns.data() + static_cast<std::size_t>(column) * n;
        pass.delta = delta;
    }
    run_chunks(k, &sums_chunk, pass);
    k.tail.assign(J, 0.0);
    k.own.assign(J, 0.0);
    double eventEta = 0.0, reach = 0.0;
    for (std::size_t c = 0; c < static_cast<std::size_t>(chunk_count(k)); ++c) {
        for (std::size_t j = 0; j < J; ++j) {
            k.tail[j] += k.chunkTail[c * J + j];
            k.own[j] += k.chunkOwn[c * J + j];
        }
        eventEta += k.chunkSums[c];
        reach = std::max(reach, k.chunkReach[c]);
    }
    if (reach > kPiecewiseShiftBound) {
        std::vector<double> beta = k.beta;
        if (column >= 0) beta[static_cast<std::size_t>(column)] += delta;
        piecewise_sums(k.view, {beta.data(), nullptr, k.p}, 0, out);
        return;
    }
    out.order = 0;
    out.shift.clear();
    out.eventEta = eventEta;
    out.s0.assign(J, 0.0);
    double above = 0.0;
    for (std::size_t j = J; j-- > 0;) {
        out.s0[j] = k.view.intervals[j].width * above + k.own[j];
        above += k.tail[j];
    }
}

// Inputs: theta (J interval parameters). Outputs: lambda_j in k.hazards,
// H_j = sum_{l<j} lambda_l width_l in k.cumulative, and the trial terms'
// eventTerm = sum_j d_j log lambda_j over the intervals with events and
// hazardsFinite; the trial terms' a_i no longer stand.
void form_hazards(PiecewiseKept& k, const double* theta) {
    TrialTerms& t = k.trialTerms;
    const auto J = static_cast<std::size_t>(k.view.J);
    t.theta.assign(theta, theta + J);
    t.hazardsFormed = true;
    t.column = -1;
    double eventTerm = 0.0, H = 0.0;
    bool finite = true;
    for (std::size_t j = 0; j < J; ++j) {
        const PiecewiseInterval& in = k.view.intervals[j];
        const double lambda = k.logScale ? std::exp(theta[j]) : theta[j];
        finite = finite && std::isfinite(lambda) && (k.logScale ? theta[j] : std::log(lambda)) <= kPiecewiseShiftBound;
        k.hazards[j] = lambda;
        k.cumulative[j] = H;
        H += lambda * in.width;
        if (in.eventWeight != 0.0) eventTerm += in.eventWeight * (k.logScale ? theta[j] : std::log(lambda));
    }
    t.eventTerm = eventTerm;
    t.hazardsFinite = finite;
}

// Row i's exposure-weighted hazard C_i = Lambda(t_i) - Lambda(s_i), with
// Lambda(t) = H_j + lambda_j (t - a_j) for t in interval j (s_i absent: 0);
// start and stop in one interval give lambda_j times the difference of
// their exposures, without the cancellation of H_j.
double row_hazard(const PiecewiseKept& k, std::size_t i) {
    const auto ks = static_cast<std::size_t>(k.stop[i]);
    const double* lambda = k.hazards.data();
    const double* H = k.cumulative.data();
    if (k.start[i] < 0) return H[ks] + lambda[ks] * k.stopExposure[i];
    const auto kb = static_cast<std::size_t>(k.start[i]);
    if (kb == ks) return lambda[ks] * (k.stopExposure[i] - k.startExposure[i]);
    return (H[ks] - H[kb]) + lambda[ks] * k.stopExposure[i] - lambda[kb] * k.startExposure[i];
}

// Forms chunk c's w_i C_i in the trial terms' weightedHazard, with C_i
// from the hazards.
void hazard_chunk(void* data, std::int32_t c) {
    PiecewiseKept& k = *static_cast<ChunkPass*>(data)->k;
    const auto [first, end] = chunk_span(k, c);
    double* wc = k.trialTerms.weightedHazard.data();
    for (std::size_t i = first; i < end; ++i) wc[i] = k.weight[i] * row_hazard(k, i);
}

// Forms chunk c's a_i = (w_i C_i) exp(eta_i) in the trial terms' scale (the
// exp in one vector loop); its sum of a_i and of the events' w eta into
// chunkSums[2c], [2c + 1], its largest |eta| into chunkReach[c]; for a
// column with levels, its sums of a_i over each level's rows into
// chunkLevels.
void scale_chunk(void* data, std::int32_t c) {
    PiecewiseKept& k = *static_cast<ChunkPass*>(data)->k;
    const auto [first, end] = chunk_span(k, c);
    double* a = k.trialTerms.scale.data();
    exp_scaled_rows(k.eta.data() + first, k.trialTerms.weightedHazard.data() + first, a + first,
                    static_cast<std::int64_t>(end - first));
    double total = 0.0, eventEta = 0.0, reach = 0.0;
    for (std::size_t i = first; i < end; ++i) {
        total += a[i];
        eventEta += k.eventWeight[i] * k.eta[i];
        reach = std::max(reach, std::fabs(k.eta[i]));
    }
    k.chunkSums[2 * static_cast<std::size_t>(c)] = total;
    k.chunkSums[2 * static_cast<std::size_t>(c) + 1] = eventEta;
    k.chunkReach[static_cast<std::size_t>(c)] = reach;
    const ColumnLevels& levels = k.levels[static_cast<std::size_t>(static_cast<ChunkPass*>(data)->column)];
    if (levels.values.empty()) return;
    double* sums = k.chunkLevels.data() + static_cast<std::size_t>(c) * kMostColumnLevels;
    std::fill_n(sums, levels.values.size(), 0.0);
    for (std::size_t i = first; i < end; ++i) sums[levels.code[i]] += a[i];
}

// Chunk c's sum_i a_i exp(delta x_i) into chunkSums[c].
void trial_chunk(void* data, std::int32_t c) {
    const ChunkPass& pass = *static_cast<ChunkPass*>(data);
    PiecewiseKept& k = *pass.k;
    const auto [first, end] = chunk_span(k, c);
    k.chunkSums[static_cast<std::size_t>(c)] = exp_weighted_sum(k.trialTerms.scale.data() + first, pass.x + first, pass.delta,
                                                                static_cast<std::int64_t>(end - first));
}

// Makes the trial terms stand for coefficient column at the kept eta and
// the interval parameters theta (J values): the hazards and w_i C_i formed
// afresh when theta moved, a_i (with a column's level sums) and the
// events' sum of w eta when either moved or the column is another. False
// when a hazard or an a_i is not finite, or a hazard or a linear predictor
// lies beyond kPiecewiseShiftBound (where a_i, the product of exponentials,
// may under- or overflow where its value does not).
bool prepare_trial(PiecewiseKept& k, const double* theta, std::int32_t column) {
    TrialTerms& t = k.trialTerms;
    ChunkPass pass{&k};
    if (!t.hazardsFormed || !std::equal(theta, theta + k.view.J, t.theta.begin())) {
        form_hazards(k, theta);
        if (t.hazardsFinite) run_chunks(k, &hazard_chunk, pass);
    }
    if (!t.hazardsFinite) return false;
    if (t.column == column) return t.finite;
    pass.column = column;
    run_chunks(k, &scale_chunk, pass);
    const std::size_t levels = k.levels[static_cast<std::size_t>(column)].values.size();
    t.levelSums.assign(levels, 0.0);
    double total = 0.0, eventEta = 0.0, reach = 0.0;
    for (std::size_t c = 0; c < static_cast<std::size_t>(chunk_count(k)); ++c) {
        total += k.chunkSums[2 * c];
        eventEta += k.chunkSums[2 * c + 1];
        reach = std::max(reach, k.chunkReach[c]);
        for (std::size_t v = 0; v < levels; ++v) t.levelSums[v] += k.chunkLevels[c * kMostColumnLevels + v];
    }
    t.column = column;
    t.eventEta = eventEta;
    t.finite = std::isfinite(total) && !(reach > kPiecewiseShiftBound);
    return t.finite;
}

// The sums at the kept eta, formed when they are not current.
const PiecewiseSums& current_sums(PiecewiseKept& k) {
    if (!k.sumsCurrent) {
        sums_pass(k, -1, 0.0, k.sums);
        k.sumsCurrent = true;
    }
    return k.sums;
}

// The log likelihood at the kept point with coefficient column moved by
// delta, from the prepared trial terms:
//   logL = sum over events of w eta + delta sum over events of w x_k
//          + sum_j d_j log lambda_j - sum_i a_i exp(delta x_ik),
// the last sum over the levels of a column with levels.
double trial_value(PiecewiseKept& k, std::int32_t column, double delta) {
    const TrialTerms& t = k.trialTerms;
    const std::vector<double>& levels = k.levels[static_cast<std::size_t>(column)].values;
    double hazardSum = 0.0;
    if (!levels.empty()) {
        for (std::size_t v = 0; v < levels.size(); ++v) hazardSum += t.levelSums[v] * exp_poly_row(delta * levels[v]);
    } else {
        const auto n = static_cast<std::size_t>(k.n);
        ChunkPass pass{&k, k.columns.data() + static_cast<std::size_t>(column) * n, delta};
        run_chunks(k, &trial_chunk, pass);
        for (std::size_t c = 0; c < static_cast<std::size_t>(chunk_count(k)); ++c) hazardSum += k.chunkSums[c];
    }
    return t.eventEta + delta * k.columnEvents[static_cast<std::size_t>(column)] + t.eventTerm - hazardSum;
}

}  // namespace

double piecewise_kept_log_likelihood(PiecewiseKept& k, const double* whole, std::int32_t trial) {
    const double* beta = whole + k.view.J;
    take_in(k, beta, trial);
    if (trial >= 0 && prepare_trial(k, whole, trial))
        return trial_value(k, trial, beta[trial] - k.beta[static_cast<std::size_t>(trial)]);
    if (trial < 0 || beta[trial] == k.beta[static_cast<std::size_t>(trial)])
        return piecewise_log_likelihood(k.view, current_sums(k), whole, k.logScale, nullptr);
    sums_pass(k, trial, beta[trial] - k.beta[static_cast<std::size_t>(trial)], k.trialSums);
    return piecewise_log_likelihood(k.view, k.trialSums, whole, k.logScale, nullptr);
}

void piecewise_exposure_sums(ProcContext* ctx, const double* whole, PiecewiseSums& out) {
    if (PiecewiseKept* k = bayes_run(ctx).piecewiseKept) {
        take_in(*k, whole + k->view.J, -1);
        out = current_sums(*k);
        return;
    }
    const PiecewiseView v = piecewise_view(ctx);
    piecewise_sums(v, {whole + v.J, nullptr, v.p}, 0, out);
}

void piecewise_exposures(ProcContext* ctx, const double* whole, std::vector<double>& out) {
    PiecewiseSums sums;
    piecewise_exposure_sums(ctx, whole, sums);
    out = sums.s0;
    for (std::size_t j = 0; j < sums.shift.size(); ++j) out[j] = std::exp(interval_log_exposure(sums, static_cast<std::int32_t>(j)));
}

PiecewiseKept* keep_piecewise_terms(const PiecewiseView& v, bool logScale, std::int32_t threads) {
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
    const auto J = static_cast<std::size_t>(v.J);
    k->hazards.resize(J);
    k->cumulative.resize(J);
    k->trialTerms.scale.resize(static_cast<std::size_t>(k->n));
    k->trialTerms.weightedHazard.resize(static_cast<std::size_t>(k->n));
    plan_chunks(*k);
    if (chunk_count(*k) >= 2) start_timed_crews(k->crews, k->n, threads);
    form_afresh(*k);
    return k;
}

void release_piecewise_terms(PiecewiseKept* k) {
    if (k != nullptr) stop_timed_crews(k->crews);
    delete k;
}

void open_piecewise_kept(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    run.piecewiseKept = nullptr;
    PiecewiseKept* k = keep_piecewise_terms(piecewise_view(ctx), b->logHazardScale != 0, pass_threads());
    const auto J = static_cast<std::size_t>(k->view.J);
    std::vector<double> start(J + static_cast<std::size_t>(k->p), 0.0);
    std::fill_n(start.begin(), J, k->logScale ? 0.0 : 1.0);
    // Both forms: the interval sums', and a coefficient trial's.
    const double sumsForm = piecewise_kept_log_likelihood(*k, start.data(), -1);
    const bool agrees = agrees_with_value_routine(ctx, start.data(), sumsForm) &&
                        (k->p == 0 ||
                         agrees_with_value_routine(ctx, start.data(), piecewise_kept_log_likelihood(*k, start.data(), 0)));
    if (!agrees) {
        release_piecewise_terms(k);
        return;
    }
    restart_crew_round(k->crews);
    run.piecewiseKept = k;
}

void close_piecewise_kept(ProcContext* ctx) {
    BayesRun& run = bayes_run(ctx);
    release_piecewise_terms(run.piecewiseKept);
    run.piecewiseKept = nullptr;
}

}  // namespace tavro
