#include "bayes/passes/cox_model_access.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/passes/eta_likelihood.h"
#include "bayes/passes/kept_predictors.h"
#include "bayes/priors/normal_prior.h"
#include "bayes/passes/wide_eta_likelihood.h"
#include "bayes/piecewise/piecewise_kept.h"
#include "bayes/passes/timed_crews.h"
#include "common/codes.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/risk_rows.h"
#include "effects/level_threads.h"
#include "host/services.h"
#include "likelihood/chunked_pass.h"
#include "likelihood/risk_set_pass.h"
#include "likelihood/selectors.h"
#include "util/host_helpers.h"

namespace tavro {

// The linear predictors of the group's risk-set rows at beta, stratum after
// stratum (group pool): the rows of each stratum where they lie in memory,
// the predictors in one array over all of them.
struct LinearPredictors {
    RiskRowLayout layout;
    bool efron = false;
    std::int32_t p = 0;
    std::int32_t strata = 0;
    const double** rows = nullptr;  // per stratum
    std::int64_t* counts = nullptr;  // per stratum
    std::int64_t n = 0;
    double* eta = nullptr;   // n
    double* beta = nullptr;  // p: the point eta stands for
    std::int64_t updates = 0;  // coefficients taken in since eta was formed afresh
    std::int32_t* changed = nullptr;  // p: the coefficients one take_in adds
    double* deltas = nullptr;         // p: their changes
    // Per stratum: its chunks and their count (below 2: passed whole), and
    // its rows as the chunks read them; trialCopies copies of the chunks
    // one after another, so that as many trial values go in one batch.
    EtaChunk** chunks = nullptr;
    EtaRows* chunkRows = nullptr;
    std::int32_t* chunkCounts = nullptr;
    std::int32_t trialCopies = 1;
    // Trial values of a column that one pass takes together (0: none);
    // every stratum then has its chunks (a whole one: one chunk), in at
    // least as many copies.
    std::int32_t sharedTrials = 0;
    double* columnMax = nullptr;  // p: each design column's largest |value|
    // What bounds the kept passes' rounding (wide_predictors): the offsets'
    // largest |value| and the events' weight; a point beyond it is passed
    // the wide way from wideBeta (p), after which eta is stale, formed
    // afresh at the next kept evaluation. Every point is, when the run's
    // posterior reaches that far (wideRun, wide_posterior).
    double offsetMax = 0.0;
    double eventWeight = 0.0;
    double* wideBeta = nullptr;
    bool stale = false;
    bool wideRun = false;
    double* trialDeltas = nullptr;  // max(trialCopies, sharedTrials): a batch's changes
    double* trialValues = nullptr;  // the same: a batch's log likelihoods
    TimedCrews crews;  // the chunked passes' workers and the way the passes run
};

namespace {

// The most bytes of a split stratum's design columns copied for its chunks.
constexpr std::int64_t kColumnCopyBytes = std::int64_t{256} << 20;
// The most trial values passed together, and the most bytes of the closes
// of the chunks' further copies that their batches need: a batch saves
// hand-overs, which matter on small strata only, so large ones get none.
constexpr std::int32_t kMostTrialCopies = 16;
constexpr std::int64_t kTrialCopyBytes = std::int64_t{16} << 20;
// The most bytes of the closes of the chunks' copies for a shared pass.
constexpr std::int64_t kSharedCopyBytes = std::int64_t{64} << 20;

// The predictors of rows first .. end - 1 of one stratum (rows, and eta
// at its first row): formed afresh from beta (changes < 0), or with
// delta_i x_{column_i} added for i < changes, row by row in that order (the
// sums one pass per column makes).
struct PredictorRows {
    const LinearPredictors* k;
    const double* rows;
    double* eta;
    const EtaChunk* chunks;
    const std::int32_t* column;
    const double* delta;
    std::int32_t changes;
    const double* columns;  // the stratum's design columns one after another, or null
    std::int64_t count;     // its rows
};

// The copied columns' rows first .. end - 1: the offsets, then the terms a
// block of rows and a column at a time (add_column_terms).
void predictor_columns(const PredictorRows& w, std::int64_t first, std::int64_t end) {
    const LinearPredictors& k = *w.k;
    const RiskRowLayout& L = k.layout;
    const bool afresh = w.changes < 0;
    if (afresh)
        for (std::int64_t r = first; r < end; ++r) w.eta[r] = L.offset >= 0 ? w.rows[r * L.width + L.offset] : 0.0;
    add_column_terms(w.eta, w.columns, w.count, afresh ? nullptr : w.column, afresh ? k.beta : w.delta,
                     afresh ? k.p : w.changes, first, end);
}

void predictor_rows(const PredictorRows& w, std::int64_t first, std::int64_t end) {
    const LinearPredictors& k = *w.k;
    const RiskRowLayout& L = k.layout;
    if (w.columns != nullptr) {
        predictor_columns(w, first, end);
        return;
    }
    if (w.changes >= 0) {
        for (std::int64_t r = first; r < end; ++r) {
            double e = w.eta[r];
            for (std::int32_t i = 0; i < w.changes; ++i) e += w.delta[i] * w.rows[r * L.width + L.x + w.column[i]];
            w.eta[r] = e;
        }
        return;
    }
    for (std::int64_t r = first; r < end; ++r) {
        const double* row = w.rows + r * L.width;
        double e = L.offset >= 0 ? row[L.offset] : 0.0;
        for (std::int32_t j = 0; j < k.p; ++j) e += row[L.x + j] * k.beta[j];
        w.eta[r] = e;
    }
}

void predictor_chunk(void* data, std::int32_t c) {
    const auto* w = static_cast<const PredictorRows*>(data);
    predictor_rows(*w, w->chunks[c].first, w->chunks[c].end);
}

// predictor_rows over every stratum, a split one's chunks on the crew.
void each_stratum(const LinearPredictors& k, const std::int32_t* column, const double* delta, std::int32_t changes) {
    std::int64_t at = 0;
    for (std::int32_t s = 0; s < k.strata; ++s) {
        const bool split = k.chunkCounts[s] >= 2;
        PredictorRows w{&k, k.rows[s], k.eta + at, k.chunks[s], column, delta, changes, nullptr, k.counts[s]};
        if (split) {
            w.columns = k.chunkRows[s].columns;
            run_crew_batch(active_crew(k.crews), k.chunkCounts[s], &predictor_chunk, &w);
        } else {
            predictor_rows(w, 0, k.counts[s]);
        }
        at += k.counts[s];
    }
}

void form_afresh(LinearPredictors& k) {
    each_stratum(k, nullptr, nullptr, -1);
    k.updates = 0;
}

// Takes in every coefficient of beta but trial that differs from the kept
// point: eta += delta_j x_j, all of them in one pass over the rows, or eta
// formed afresh when the updates call for it (bayes/passes/kept_predictors.h).
// Work arrays: k.changed and k.deltas.
void take_in(LinearPredictors& k, const double* beta, std::int32_t trial) {
    if (k.stale) {
        // After a wide evaluation the predictors are formed afresh at beta
        // (the trial coefficient's kept value too), not updated from far out.
        std::copy(beta, beta + k.p, k.beta);
        form_afresh(k);
        k.stale = false;
        return;
    }
    const PredictorChanges c = collect_changes(beta, k.beta, k.p, trial, &k.updates, k.changed, k.deltas);
    if (c.refresh) form_afresh(k);
    else if (c.count > 0) each_stratum(k, k.changed, k.deltas, c.count);
}

double kept_value(const LinearPredictors& k, std::int32_t column, double delta) {
    double ll = 0.0;
    std::int64_t at = 0;
    for (std::int32_t s = 0; s < k.strata; ++s) {
        if (k.chunkCounts[s] >= 2)
            ll += chunked_eta_log_likelihood(k.chunkRows[s], k.efron, k.eta + at, column, delta, k.chunks[s],
                                             k.chunkCounts[s], active_crew(k.crews));
        else
            ll += eta_log_likelihood(k.layout, k.efron, k.rows[s], k.counts[s], k.eta + at, column, delta);
        at += k.counts[s];
    }
    return ll;
}

// kept_value at each of `count` (<= k.trialCopies) changes deltas of
// column, into out.
void kept_values(LinearPredictors& k, std::int32_t column, const double* deltas, std::int32_t count, double* out) {
    std::fill(out, out + count, 0.0);
    std::int64_t at = 0;
    for (std::int32_t s = 0; s < k.strata; ++s) {
        if (k.chunkCounts[s] >= 2) {
            chunked_eta_log_likelihoods(k.chunkRows[s], k.efron, k.eta + at, column, deltas, count, k.chunks[s],
                                        k.chunkCounts[s], active_crew(k.crews), k.trialValues);
            for (std::int32_t t = 0; t < count; ++t) out[t] += k.trialValues[t];
        } else {
            for (std::int32_t t = 0; t < count; ++t)
                out[t] += eta_log_likelihood(k.layout, k.efron, k.rows[s], k.counts[s], k.eta + at, column, deltas[t]);
        }
        at += k.counts[s];
    }
}

// The log likelihoods at `count` values of coefficient `trial` in one
// shared pass over each stratum's rows (eta_likelihood.h), into out; false,
// nothing written, when the values cannot share one (too many, or spread
// too wide for the column's values).
bool shared_values(LinearPredictors& k, std::int32_t trial, const double* values, std::int32_t count, double* out) {
    if (count > k.sharedTrials) return false;
    const double base = k.beta[trial];
    double magnitude = std::fabs(base);
    for (std::int32_t t = 0; t < count; ++t) {
        k.trialDeltas[t] = values[t] - base;
        magnitude = std::max(magnitude, std::fabs(values[t]));
    }
    if (!eta_trials_share(k.trialDeltas, count, k.columnMax[trial])) return false;
    std::fill(out, out + count, 0.0);
    std::int64_t at = 0;
    for (std::int32_t s = 0; s < k.strata; ++s) {
        const std::int32_t chunks = k.chunkCounts[s];
        shared_eta_log_likelihoods(k.chunkRows[s], k.efron, k.eta + at, trial, k.trialDeltas, count, magnitude,
                                   k.chunks[s], chunks, chunks >= 2 ? active_crew(k.crews) : nullptr, k.trialValues);
        for (std::int32_t t = 0; t < count; ++t) out[t] += k.trialValues[t];
        at += k.counts[s];
    }
    return true;
}

// Each design column's largest |value| over the strata's rows.
void column_bounds(HostPool* pool, LinearPredictors& k) {
    k.columnMax = pool_new<double>(pool, std::max(k.p, 1));
    std::fill(k.columnMax, k.columnMax + std::max(k.p, 1), 0.0);
    const RiskRowLayout& L = k.layout;
    for (std::int32_t s = 0; s < k.strata; ++s)
        for (std::int64_t r = 0; r < k.counts[s]; ++r)
            for (std::int32_t j = 0; j < k.p; ++j)
                k.columnMax[j] = std::max(k.columnMax[j], std::fabs(k.rows[s][r * L.width + L.x + j]));
}

// The offsets' largest |value| and the events' weight (frequency times
// weight) over the strata's rows.
void rounding_bounds(LinearPredictors& k) {
    const RiskRowLayout& L = k.layout;
    for (std::int32_t s = 0; s < k.strata; ++s)
        for (std::int64_t r = 0; r < k.counts[s]; ++r) {
            const double* row = k.rows[s] + r * L.width;
            if (L.offset >= 0) k.offsetMax = std::max(k.offsetMax, std::fabs(row[L.offset]));
            if (row_status(row[L.tieCode]) != RowStatus::Event) continue;
            k.eventWeight += (L.freq >= 0 ? row[L.freq] : 1.0) * (L.weight >= 0 ? row[L.weight] : 1.0);
        }
}

// The rounding of the kept passes grows with the predictors: their sums of
// c eta over the events and of d a over the event times are each about the
// events' weight times the largest |eta|, and the log likelihood is their
// difference. Where that bound, times the double's epsilon, exceeds this
// (in log likelihood), the point is evaluated the wide way, which forms
// every predictor afresh: only a coefficient far out under a wide prior
// (the data separating it) comes near it.
constexpr double kKeptRoundingLimit = 1e-3;

// Whether predictors of size up to bound lie beyond kKeptRoundingLimit.
bool beyond_kept_rounding(const LinearPredictors& k, double bound) {
    return k.eventWeight * bound * std::numeric_limits<double>::epsilon() > kKeptRoundingLimit;
}

// Whether beta (with coefficient trial at each of values[0 .. count), or
// as it is when count is 0) lies beyond kKeptRoundingLimit: the largest
// |eta| bounded by the offsets' and each column's largest |value| times its
// coefficient's.
bool wide_predictors(const LinearPredictors& k, const double* beta, std::int32_t trial, const double* values,
                     std::int32_t count) {
    double bound = k.offsetMax;
    for (std::int32_t j = 0; j < k.p; ++j) {
        double b = std::fabs(beta[j]);
        if (j == trial)
            for (std::int32_t t = 0; t < count; ++t) b = std::max(b, std::fabs(values[t]));
        bound += b * k.columnMax[j];
    }
    return beyond_kept_rounding(k, bound);
}

// How far out the sampled coefficients reach, in prior standard deviations
// beyond the estimate, where the likelihood does not bound them: a Gibbs
// range moves out until the prior has fallen by e^-18, 6 of them, by
// doublings that may pass it twice over.
constexpr double kPriorReach = 12.0;

// Whether the group's posterior reaches predictors beyond
// kKeptRoundingLimit: the coefficients at their estimates, those whose
// estimate may be infinite (the fit's divergent list) kPriorReach prior
// standard deviations further out. There the kept passes would round the
// flat stretch of the likelihood into noise that a Gibbs draw's envelope
// reads as a likelihood that is not log-concave, beside the points that
// the wide way gives exactly: every point of such a run goes the wide way.
bool wide_posterior(const ProcContext* ctx, const LinearPredictors& k, const double* beta) {
    const BayesRun& run = bayes_run(ctx);
    if (run.coeffPrior == nullptr || run.coeffPrior->joint) return false;
    const NormalPrior& prior = run.coeffPrior->coefficients;
    double bound = k.offsetMax;
    for (std::int32_t j = 0; j < k.p; ++j) {
        double reach = std::fabs(beta[j]);
        for (std::int32_t d = 0; d < run.divergentCount; ++d)
            if (run.divergent[d] == j) reach += kPriorReach * std::sqrt(prior_variance(prior, j));
        bound += reach * k.columnMax[j];
    }
    return beyond_kept_rounding(k, bound);
}

// The log likelihood at beta the wide way, stratum by stratum, its
// predictors formed in eta: eta is stale after it.
double wide_value(LinearPredictors& k, const double* beta) {
    double ll = 0.0;
    std::int64_t at = 0;
    for (std::int32_t s = 0; s < k.strata; ++s) {
        ll += wide_eta_log_likelihood(k.layout, k.efron, k.rows[s], k.counts[s], beta, k.eta + at);
        at += k.counts[s];
    }
    k.stale = true;
    return ll;
}

// The rows of a split stratum as its chunks read them (group pool): the
// design columns copied one after another while they take no more than
// kColumnCopyBytes, else read from the rows.
EtaRows chunk_rows(HostPool* pool, const LinearPredictors& k, std::int32_t s) {
    const RiskRowLayout& L = k.layout;
    EtaRows r;
    r.layout = L;
    r.rows = k.rows[s];
    r.count = k.counts[s];
    const bool weighted = L.freq >= 0 || L.weight >= 0;
    // Without room for the copy (null) the rows are read.
    double* columns = r.count * k.p * std::int64_t{8} <= kColumnCopyBytes
                          ? pool_new<double>(pool, std::max<std::int64_t>(r.count * k.p, 1))
                          : nullptr;
    fill_eta_rows(r, pool_new<std::uint8_t>(pool, r.count), weighted ? pool_new<double>(pool, r.count) : nullptr,
                  L.freq >= 0 ? pool_new<double>(pool, r.count) : nullptr, columns);
    return r;
}

// The copies of the chunks that batches of up to `wanted` trial values
// need, given the closes of one copy (closeRoom records) and its largest
// chunk count: at most kMostTrialCopies, their closes within
// kTrialCopyBytes, a batch's jobs within a crew batch; 1 at least.
std::int32_t trial_copies(std::int32_t wanted, std::int64_t closeRoom, std::int32_t mostChunks) {
    std::int64_t copies = std::clamp<std::int32_t>(wanted, 1, kMostTrialCopies);
    const std::int64_t copyBytes = std::max<std::int64_t>(closeRoom, 1) * static_cast<std::int64_t>(sizeof(EtaClose));
    copies = std::min(copies, 1 + kTrialCopyBytes / copyBytes);
    if (mostChunks > 0) copies = std::min<std::int64_t>(copies, kCrewMaxChunks / mostChunks);
    return static_cast<std::int32_t>(std::max<std::int64_t>(copies, 1));
}

// The trial values that one shared pass takes: wantedTrials (below 2:
// none) within kEtaSharedTrials, their copies' closes (closeRoom records
// each) within kSharedCopyBytes.
std::int32_t shared_trials(std::int32_t wantedTrials, std::int64_t closeRoom) {
    if (wantedTrials < 2 || wantedTrials > kEtaSharedTrials) return 0;
    const std::int64_t copyBytes = std::max<std::int64_t>(closeRoom, 1) * static_cast<std::int64_t>(sizeof(EtaClose));
    return copyBytes * wantedTrials <= kSharedCopyBytes ? wantedTrials : 0;
}

// Each stratum's chunks, cut between event times by the rows alone, with
// room for their closes, in as many copies as batches of up to
// wantedTrials values can use (group pool); a stratum of fewer than two
// chunks is passed whole, and has one chunk for shared passes when they
// are taken.
void plan_chunks(ProcContext* ctx, LinearPredictors& k, std::int32_t wantedTrials) {
    HostPool* pool = ctx->host.groupPool;
    k.chunks = pool_new<EtaChunk*>(pool, std::max(k.strata, 1));
    k.chunkRows = pool_new<EtaRows>(pool, std::max(k.strata, 1));
    k.chunkCounts = pool_new<std::int32_t>(pool, std::max(k.strata, 1));
    // The bounds and closes of each stratum's chunks first: the copies
    // depend on them all.
    std::vector<std::vector<std::int64_t>> bounds(static_cast<std::size_t>(k.strata));
    std::vector<std::vector<std::int64_t>> closes(static_cast<std::size_t>(k.strata));
    std::int64_t closeRoom = 0, largest = 0;  // of one copy; rows of the largest split stratum
    std::int64_t sharedRoom = 0;                // of one copy of every stratum's chunks
    std::int32_t mostChunks = 0;
    for (std::int32_t s = 0; s < k.strata; ++s) {
        const std::int64_t n = k.counts[s];
        auto& b = bounds[static_cast<std::size_t>(s)];
        b = chunk_bounds(k.layout, k.rows[s], n, eta_chunk_count(n));
        const auto count = static_cast<std::int32_t>(b.size() - 1);
        for (std::int32_t c = 0; c < count; ++c) {
            const std::int64_t room = closing_rows(k.layout, k.rows[s], b[c], b[c + 1]) + 1;
            closes[static_cast<std::size_t>(s)].push_back(room);
            sharedRoom += room;
            if (count >= 2) closeRoom += room;
        }
        if (count < 2) continue;
        mostChunks = std::max(mostChunks, count);
        largest = std::max(largest, n);
    }
    // Without workers a batch saves nothing.
    const std::int32_t plain = largest > 0 ? eta_crew_threads(pass_threads(), largest) : 1;
    k.trialCopies = plain < 2 ? 1 : trial_copies(wantedTrials, closeRoom, mostChunks);
    k.sharedTrials = shared_trials(wantedTrials, sharedRoom);
    const std::int32_t copies = std::max(k.trialCopies, k.sharedTrials);
    k.trialDeltas = pool_new<double>(pool, copies);
    k.trialValues = pool_new<double>(pool, copies);
    for (std::int32_t s = 0; s < k.strata; ++s) {
        k.chunks[s] = nullptr;
        k.chunkCounts[s] = 0;
        const auto& b = bounds[static_cast<std::size_t>(s)];
        const auto count = static_cast<std::int32_t>(b.size() - 1);
        if (count < 2 && k.sharedTrials == 0) continue;
        EtaChunk* chunks = pool_new<EtaChunk>(pool, static_cast<std::int64_t>(count) * copies);
        for (std::int32_t t = 0; t < copies; ++t) {
            for (std::int32_t c = 0; c < count; ++c) {
                EtaChunk& chunk = chunks[t * count + c];
                chunk = EtaChunk{};
                chunk.first = b[static_cast<std::size_t>(c)];
                chunk.end = b[static_cast<std::size_t>(c) + 1];
                chunk.closes = pool_new<EtaClose>(pool, closes[static_cast<std::size_t>(s)][static_cast<std::size_t>(c)]);
            }
        }
        k.chunks[s] = chunks;
        k.chunkRows[s] = chunk_rows(pool, k, s);
        k.chunkCounts[s] = count;
    }
    // The crews' threads from the rows a pass covers, whatever the trials a
    // batch takes.
    if (largest > 0) start_timed_crews(k.crews, largest, pass_threads());
}

// The strata's rows in memory at once, or false: the risk-set file's own
// memory, or the stratum buffer when it holds the only stratum.
bool rows_in_memory(ProcContext* ctx, LinearPredictors& k) {
    std::int32_t strata = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next)
        if (s->skipped == 0 && stratum_risk_rows(ctx, s) > 0) ++strata;
    if (strata > 1 && !ctx->likelihood.rowsInPlace) return false;
    k.rows = pool_new<const double*>(ctx->host.groupPool, std::max(strata, 1));
    k.counts = pool_new<std::int64_t>(ctx->host.groupPool, std::max(strata, 1));
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        const std::int64_t count = stratum_risk_rows(ctx, s);
        if (s->skipped != 0 || count <= 0) continue;
        xcpntd(ctx->data.utilityFiles[kObsFileSlot], s->riskRowPosition);
        const double* rows = stratum_in_memory(ctx, s, count * k.layout.bytes());
        if (rows == nullptr) return false;
        k.rows[k.strata] = rows;
        k.counts[k.strata++] = count;
        k.n += count;
    }
    return true;
}

}  // namespace

FittedCox read_fitted_cox(const ProcContext* ctx, const CoxFit& fit) {
    FittedCox f;
    f.p = ctx->design.parameterCount;
    f.estimates = fit.beta;
    f.covariance = fit.covariance;
    f.status = ctx->likelihood.paramStatus;
    for (std::int32_t i = 0; i < f.p; ++i)
        if (f.status != nullptr && f.status[i] == '1') ++f.rank;
    f.logLik = fit.logLik;
    switch (fit.fitEnd) {
    case FitEnd::Converged: f.fitStatus = 0; break;
    case FitEnd::IterationLimit: f.fitStatus = 1; break;
    case FitEnd::StepFailure: f.fitStatus = 2; break;
    }
    f.divergent = fit.divergent;
    f.divergentCount = fit.divergentCount;
    f.eventTotal = ctx->data.groupEventTotal;
    return f;
}

void open_linear_predictors(ProcContext* ctx, const double* beta, std::int32_t batch) {
    BayesRun& run = bayes_run(ctx);
    run.linearPredictors = nullptr;
    const Ties ties = ctx->model.ties;
    if ((ties != Ties::Breslow && ties != Ties::Efron) || per_event_time(ctx) || ctx->requests.frailty != nullptr) return;
    auto* k = pool_new<LinearPredictors>(ctx->host.groupPool);
    *k = LinearPredictors{};
    k->layout = context_risk_row_layout(ctx);
    k->efron = ties == Ties::Efron;
    k->p = ctx->design.parameterCount;
    if (k->layout.columns != k->p || !rows_in_memory(ctx, *k)) return;
    k->eta = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(k->n, 1));
    k->beta = pool_new<double>(ctx->host.groupPool, std::max(k->p, 1));
    std::copy(beta, beta + k->p, k->beta);
    k->changed = pool_new<std::int32_t>(ctx->host.groupPool, std::max(k->p, 1));
    k->deltas = pool_new<double>(ctx->host.groupPool, std::max(k->p, 1));
    plan_chunks(ctx, *k, batch);
    column_bounds(ctx->host.groupPool, *k);
    rounding_bounds(*k);
    k->wideBeta = pool_new<double>(ctx->host.groupPool, std::max(k->p, 1));
    k->wideRun = wide_posterior(ctx, *k, beta);
    form_afresh(*k);
    if (!agrees_with_value_routine(ctx, beta, kept_value(*k, -1, 0.0))) {
        stop_timed_crews(k->crews);
        return;
    }
    restart_crew_round(k->crews);
    run.linearPredictors = k;
}

std::int32_t unevaluable_reach(ProcContext* ctx, const double* beta) {
    const BayesRun& run = bayes_run(ctx);
    if (run.linearPredictors != nullptr || run.divergentCount == 0 || run.coeffPrior == nullptr) return -1;
    LinearPredictors k;
    k.layout = context_risk_row_layout(ctx);
    k.p = ctx->design.parameterCount;
    if (k.layout.columns != k.p || !rows_in_memory(ctx, k)) return -1;
    column_bounds(ctx->host.groupPool, k);
    rounding_bounds(k);
    if (!wide_posterior(ctx, k, beta)) return -1;
    // The divergent coefficient that reaches furthest.
    const NormalPrior& prior = run.coeffPrior->coefficients;
    std::int32_t widest = run.divergent[0];
    for (std::int32_t d = 1; d < run.divergentCount; ++d) {
        const std::int32_t j = run.divergent[d];
        if (std::sqrt(prior_variance(prior, j)) * k.columnMax[j] > std::sqrt(prior_variance(prior, widest)) * k.columnMax[widest]) widest = j;
    }
    return widest;
}

void close_linear_predictors(ProcContext* ctx) {
    LinearPredictors* k = bayes_run(ctx).linearPredictors;
    if (k != nullptr) stop_timed_crews(k->crews);
    bayes_run(ctx).linearPredictors = nullptr;
}

double cox_log_likelihood_trial(ProcContext* ctx, const double* beta, std::int32_t trial) {
    if (PiecewiseKept* kept = bayes_run(ctx).piecewiseKept) return piecewise_kept_log_likelihood(*kept, beta, trial);
    LinearPredictors* k = bayes_run(ctx).linearPredictors;
    if (k == nullptr) return value_routine(ctx, beta);
    if (k->wideRun || wide_predictors(*k, beta, -1, nullptr, 0)) return wide_value(*k, beta);
    const CrewEvaluation timer(&k->crews);
    take_in(*k, beta, trial);
    if (trial < 0 || beta[trial] == k->beta[trial]) return kept_value(*k, -1, 0.0);
    return kept_value(*k, trial, beta[trial] - k->beta[trial]);
}

bool cox_log_likelihood_trials(ProcContext* ctx, const double* beta, std::int32_t trial, const double* values,
                               std::int32_t count, double* out) {
    LinearPredictors* k = bayes_run(ctx).linearPredictors;
    if (k == nullptr || bayes_run(ctx).piecewiseKept != nullptr || trial < 0) return false;
    if (k->wideRun || wide_predictors(*k, beta, trial, values, count)) {
        std::copy(beta, beta + k->p, k->wideBeta);
        for (std::int32_t i = 0; i < count; ++i) {
            k->wideBeta[trial] = values[i];
            out[i] = wide_value(*k, k->wideBeta);
        }
        return true;
    }
    const CrewEvaluation timer(&k->crews);
    take_in(*k, beta, trial);
    if (shared_values(*k, trial, values, count, out)) return true;
    for (std::int32_t i = 0; i < count;) {
        // A value at the kept point goes the plain way, as one call would.
        if (values[i] == k->beta[trial]) {
            out[i++] = kept_value(*k, -1, 0.0);
            continue;
        }
        std::int32_t m = 0;
        for (; i + m < count && m < k->trialCopies && values[i + m] != k->beta[trial]; ++m)
            k->trialDeltas[m] = values[i + m] - k->beta[trial];
        kept_values(*k, trial, k->trialDeltas, m, out + i);
        i += m;
    }
    return true;
}

double cox_log_likelihood(ProcContext* ctx, const double* beta) { return cox_log_likelihood_trial(ctx, beta, -1); }

}  // namespace tavro
