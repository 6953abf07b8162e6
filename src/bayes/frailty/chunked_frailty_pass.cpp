/*
 * Computes the log partial likelihood of a shared-frailty Cox model, and on request its gradient,
 * over rows cut into chunks that a crew can work on at once. A plan made once from the rows fixes
 * the chunks, the slots for their closes and each cluster's row list. Each evaluation then
 * alternates crew steps with short serial loops: the chunks' own sums, a forward loop for
 * prefixes, the closes, a backward loop for suffixes, the row terms, and last the cluster scores.
 * Crew jobs write only to slots of their own chunk or clusters, while the serial loops carry sums
 * across chunks. The order is fixed, as each step reads what the one before left in the pass.
 */
#include "bayes/frailty/chunked_frailty_pass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/risk_rows.h"
#include "effects/level_threads.h"
#include "frailty/frailty_fit.h"
#include "frailty/frailty_likelihood.h"
#include "likelihood/efron_terms.h"
#include "linalg/dense/chunk_crew.h"
#include "prob/exp_rows.h"

namespace tavro {

namespace {

// Rows of a chunk's exp taken as one vector loop.
constexpr std::int64_t kExpBlockRows = 256;
// Clusters of step 5 per job, at least.
constexpr std::int32_t kClustersPerJob = 64;

using StepFn = void (*)(ChunkedFrailtyPass& p, std::int64_t job);

// The crew numbers the jobs of each batch from 0, so base turns k back into the step's own job
// number: job 2 of the second batch is job kCrewMaxChunks + 2.
struct Batch {
    ChunkedFrailtyPass* pass;
    std::int64_t base;
    StepFn step;
};

void batch_job(void* data, std::int32_t k) {
    const auto& b = *static_cast<Batch*>(data);
    b.step(*b.pass, b.base + k);
}

// step(p, j) for j < count, on the crew in batches of at most
// kCrewMaxChunks jobs.
void run_step(ChunkedFrailtyPass& p, std::int64_t count, StepFn step) {
    for (std::int64_t base = 0; base < count; base += kCrewMaxChunks) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count - base, kCrewMaxChunks));
        // The batch lives on this stack frame and the next step reads this one's results, so the
        // loop relies on run_crew_batch returning only once its n jobs are done.
        Batch b{&p, base, step};
        run_crew_batch(n > 1 ? p.crew : nullptr, n, &batch_job, &b);
    }
}

// Step 1: the chunk's etas, in the member's order of terms (offset, the
// frailty, then the fixed effects one by one), their range (a NaN makes
// it NaN), and at the chunk's own anchor, its largest eta, e = c exp(eta -
// anchor) a block at a time; the chunk's own S0 at its closes with events,
// its events' c eta and (gradient) c x, and its own sum of e x.
void chunk_own_sums(ChunkedFrailtyPass& p, std::int64_t c) {
    FrailtyChunk& ch = p.chunks[static_cast<std::size_t>(c)];
    const BorderedRows& R = *p.rows;
    const std::int32_t m = p.m;
    const double* beta = p.x;
    const double* u = p.x + m;
    double high = -std::numeric_limits<double>::infinity(), low = std::numeric_limits<double>::infinity();
    bool nan = false;
    for (std::int64_t i = ch.first; i < ch.end; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const std::int32_t k = R.cluster[at];
        const double* z = R.x.data() + i * m;
        double e = R.offset[at];
        // A negative cluster marks a row without a frailty; its eta is the offset and fixed
        // effects alone.
        if (k >= 0) e += u[k];
        for (std::int32_t j = 0; j < m; ++j) e += beta[j] * z[j];
        p.eta[at] = e;
        high = std::max(high, e);
        low = std::min(low, e);
        // std::max and std::min keep their first argument when the second is NaN, so a NaN eta
        // would vanish from the range without this flag.
        nan = nan || e != e;
    }
    ch.high = nan ? std::numeric_limits<double>::quiet_NaN() : high;
    ch.low = low;
    double* own = p.ownX.data() + c * m;
    double* fixed = p.fixedScore.data() + c * m;
    if (p.gradient) {
        std::fill(own, own + m, 0.0);
        std::fill(fixed, fixed + m, 0.0);
    }
    // S0 runs on through the whole chunk, since a risk set holds all rows before its close. T0,
    // events and weight belong to one group of ties and restart after each recorded close.
    double S0 = 0.0, T0 = 0.0, events = 0.0, weight = 0.0, ll = 0.0;
    std::int64_t close = ch.closeFirst;
    std::array<double, kExpBlockRows> distance;
    for (std::int64_t from = ch.first; from < ch.end; from += kExpBlockRows) {
        const std::int64_t n = std::min(kExpBlockRows, ch.end - from);
        // The distances are at most 0, so no exponential exceeds 1 and none can overflow, however
        // large the etas are.
        for (std::int64_t i = 0; i < n; ++i) distance[static_cast<std::size_t>(i)] = p.eta[static_cast<std::size_t>(from + i)] - high;
        exp_scaled_rows(distance.data(), R.weight.data() + from, p.e.data() + from, n);
        for (std::int64_t i = from; i < from + n; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const double ei = p.e[at], cw = R.weight[at];
            const std::uint8_t flags = R.flags[at];
            const double* z = R.x.data() + i * m;
            S0 += ei;
            if (p.gradient)
                for (std::int32_t j = 0; j < m; ++j) own[j] += ei * z[j];
            if ((flags & kRowEvent) != 0) {
                ll += cw * p.eta[at];
                if (p.gradient)
                    for (std::int32_t j = 0; j < m; ++j) fixed[j] += cw * z[j];
                // Efron counts the tied events by frequency and sums their weights apart, as its
                // formula needs both; Breslow needs only the summed weight, kept in events.
                if (p.efron) {
                    T0 += ei;
                    events += R.freq[at];
                    weight += cw;
                } else {
                    events += cw;
                }
            }
            // A close without events adds nothing to the likelihood and takes no slot, so closeEnd
            // may fall short of the slots planned for the chunk. Recorded closes therefore have
            // nonzero events, which chunk_closes relies on when it divides by them.
            if ((flags & kRowCloses) == 0 || events == 0.0) continue;
            FrailtyClose& t = p.closes[static_cast<std::size_t>(close++)];
            t.row = i;
            t.S0 = S0;
            t.T0 = T0;
            t.events = events;
            t.weight = weight;
            T0 = events = weight = 0.0;
        }
    }
    ch.closeEnd = close;
    ch.S0 = S0;
    ch.logLik = ll;
}

// Step 2: each close's S0 (its prefix and its own at the pass's anchor), its log-likelihood
// term and its a (and Efron's b); the chunk's sum of a.
void chunk_closes(ChunkedFrailtyPass& p, std::int64_t c) {
    FrailtyChunk& ch = p.chunks[static_cast<std::size_t>(c)];
    double ll = ch.logLik, sumA = 0.0;
    const auto first = static_cast<std::size_t>(ch.closeFirst);
    const std::int64_t count = ch.closeEnd - ch.closeFirst;
    if (!p.efron) {
        double* S0 = p.closeLogs.data() + first;
        // The buffer's first half holds the S0 values and its second half their logs: with 10
        // closes, slot 3 has its S0 at 3 and its log at 13.
        double* logs = S0 + p.closes.size();
        // The risk set is the stratum's earlier chunks plus this chunk's rows up to the close.
        // With prefix 10, scale 0.135 and own S0 4, it sums to 10.54.
        for (std::int64_t t = 0; t < count; ++t) S0[t] = ch.prefix + ch.scale * p.closes[first + static_cast<std::size_t>(t)].S0;
        log_poly_rows(S0, logs, count);
        for (std::int64_t t = 0; t < count; ++t) {
            FrailtyClose& close = p.closes[first + static_cast<std::size_t>(t)];
            const double d = close.events;
            // The sums are of exp(eta - anchor), so the log of the true sum is the log of S0 plus
            // the anchor.
            ll -= d * (logs[t] + p.anchor);
            close.a = d / S0[t];
            sumA += close.a;
        }
    } else {
        for (std::int64_t t = 0; t < count; ++t) {
            FrailtyClose& close = p.closes[first + static_cast<std::size_t>(t)];
            // Efron's term uses the mean weight of the tied events: three events weighing 1, 2 and
            // 3 give d = 3 and mw = 2.
            const double d = close.events, mw = close.weight / d;
            const GroupSums g = group_sums(ch.prefix + ch.scale * close.S0, ch.scale * close.T0, d);
            ll += mw * (g.logInv - std::floor(d) * p.anchor);
            close.a = mw * g.A;
            close.b = mw * g.B;
            sumA += close.a;
        }
    }
    ch.logLik = ll;
    ch.closesA = sumA;
}

// Step 3: from the chunk's last row back, R_i = (the a of its closes at or
// after row i) + its suffix: the fixed effects' terms -e x (R - b) of its
// rows at its own closes and -prefix(e x) times its closes' a for the rows
// of the chunks before, and each row's term of its cluster.
void chunk_row_terms(ChunkedFrailtyPass& p, std::int64_t c) {
    const FrailtyChunk& ch = p.chunks[static_cast<std::size_t>(c)];
    const BorderedRows& R = *p.rows;
    const std::int32_t m = p.m;
    double* fixed = p.fixedScore.data() + c * m;
    const double* prefix = p.prefixX.data() + c * m;
    double local = 0.0, b = 0.0;
    std::int64_t t = ch.closeEnd - 1;
    // Going backwards lets local gather the closes whose risk sets contain the row. With closes at
    // rows 4 and 9 of a chunk from row 0 to 9, and a of 0.2 and 0.5, rows 9 to 5 see 0.5 and rows
    // 4 to 0 see 0.7.
    for (std::int64_t i = ch.end - 1; i >= ch.first; --i) {
        const auto at = static_cast<std::size_t>(i);
        if (t >= ch.closeFirst && p.closes[static_cast<std::size_t>(t)].row == i) {
            local += p.closes[static_cast<std::size_t>(t)].a;
            b = p.closes[static_cast<std::size_t>(t)].b;
            --t;
        }
        const bool event = (R.flags[at] & kRowEvent) != 0;
        const double tied = p.efron && event ? b : 0.0;
        const double ei = ch.scale * p.e[at];
        const double w = ei * (local - tied);
        const double* z = R.x.data() + i * m;
        // Only the chunk's own closes count here. The later chunks' closes reach these rows
        // through the prefix product in those chunks, so adding suffixA here would count them
        // twice.
        for (std::int32_t j = 0; j < m; ++j) fixed[j] -= w * z[j];
        // The derivative of the log-likelihood by this row's eta. Clusters cut across chunks and
        // have no prefix product, so the term must include the suffix.
        p.term[at] = (event ? R.weight[at] : 0.0) - ei * ((local + ch.suffixA) - tied);
    }
    for (std::int32_t j = 0; j < m; ++j) fixed[j] -= prefix[j] * ch.closesA;
}

// Step 4: job j's clusters, k from j q / J up to (j + 1) q / J with J jobs,
// each its rows' terms in row order.
std::int64_t cluster_jobs(std::int32_t q) {
    // The cap lets the whole step fit in one crew batch, and the floor keeps one job when q is
    // under 64. 1000 clusters give 15 jobs if kCrewMaxChunks allows it.
    return std::clamp<std::int64_t>(q / kClustersPerJob, 1, kCrewMaxChunks);
}

void cluster_scores(ChunkedFrailtyPass& p, std::int64_t job) {
    const std::int64_t jobs = cluster_jobs(p.q);
    // One job's end is the next one's start by the same formula, so no cluster is missed or
    // shared: with q = 1000 and 15 jobs, job 0 takes 0 to 65 and job 1 takes 66 to 132.
    const std::int64_t from = job * p.q / jobs, to = (job + 1) * p.q / jobs;
    for (std::int64_t k = from; k < to; ++k) {
        double s = 0.0;
        for (std::int64_t r = p.clusterStart[static_cast<std::size_t>(k)]; r < p.clusterStart[static_cast<std::size_t>(k) + 1]; ++r)
            s += p.term[static_cast<std::size_t>(p.clusterRows[static_cast<std::size_t>(r)])];
        p.scores[k] = s;
    }
}

}  // namespace

// The pass keeps a pointer to rows, which must outlive it and stay unchanged; other rows need a
// new plan.
void plan_chunked_frailty_pass(const BorderedRows& rows, std::int32_t q, std::int32_t m, bool efron,
                               std::int64_t chunkRows, ChunkedFrailtyPass& pass) {
    ChunkedFrailtyPass& p = pass;
    const auto N = static_cast<std::int64_t>(rows.cluster.size());
    p.rows = &rows;
    p.q = q;
    p.m = m;
    p.efron = efron;
    p.chunks.clear();
    std::int64_t closeCount = 0;
    FrailtyChunk chunk;
    chunk.opensStratum = true;
    for (std::int64_t i = 0; i < N; ++i) {
        const std::uint8_t flags = rows.flags[static_cast<std::size_t>(i)];
        const bool opens = (flags & kRowFirst) != 0;
        // A new stratum always starts a chunk. Otherwise a full chunk is cut only after a closing
        // row, so tied events stay together: with chunkRows 1000 and ties in rows 998 to 1004, the
        // first chunk ends after row 1004.
        if (i > 0 && (opens || (i - chunk.first >= chunkRows && (rows.flags[static_cast<std::size_t>(i) - 1] & kRowCloses) != 0))) {
            chunk.end = i;
            chunk.endsStratum = opens;
            p.chunks.push_back(chunk);
            chunk = FrailtyChunk{};
            chunk.first = i;
            chunk.opensStratum = opens;
            // Counts closing rows with or without events, so each chunk has room for its closes
            // and can fill its slots without knowing what the others recorded.
            chunk.closeFirst = closeCount;
        }
        if ((flags & kRowCloses) != 0) ++closeCount;
    }
    if (N > 0) {
        chunk.end = N;
        chunk.endsStratum = true;
        p.chunks.push_back(chunk);
    }
    const std::size_t C = p.chunks.size() * static_cast<std::size_t>(m);
    p.closes.assign(static_cast<std::size_t>(closeCount), FrailtyClose{});
    p.closeLogs.assign(efron ? 0 : 2 * static_cast<std::size_t>(closeCount), 0.0);
    p.ownX.assign(C, 0.0);
    p.prefixX.assign(C, 0.0);
    p.fixedScore.assign(C, 0.0);
    p.eta.assign(static_cast<std::size_t>(N), 0.0);
    p.e.assign(static_cast<std::size_t>(N), 0.0);
    p.term.assign(static_cast<std::size_t>(N), 0.0);
    // Each cluster's rows in row order, by counting.
    p.clusterStart.assign(static_cast<std::size_t>(q) + 1, 0);
    // Counts go one place up so that the running sum turns them into starts. Rows in clusters 1,
    // 0, 1 with q = 2 give counts 0, 1, 2, then starts 0, 1, 3 and the row list 1, 0, 2.
    for (const std::int32_t k : rows.cluster)
        if (k >= 0) ++p.clusterStart[static_cast<std::size_t>(k) + 1];
    for (std::size_t k = 0; k < static_cast<std::size_t>(q); ++k) p.clusterStart[k + 1] += p.clusterStart[k];
    p.clusterRows.assign(static_cast<std::size_t>(p.clusterStart.back()), 0);
    std::vector<std::int64_t> next(p.clusterStart.begin(), p.clusterStart.end() - 1);
    for (std::int64_t i = 0; i < N; ++i) {
        const std::int32_t k = rows.cluster[static_cast<std::size_t>(i)];
        if (k >= 0) p.clusterRows[static_cast<std::size_t>(next[static_cast<std::size_t>(k)]++)] = i;
    }
}

// Returns false, with logLik and gradient untouched, when the etas rule out a common anchor; the
// caller must then evaluate another way. The pass holds the state of the current call, so it
// serves one evaluation at a time.
bool chunked_frailty_loglik(ChunkedFrailtyPass& p, const double* x, double* logLik, double* gradient) {
    const CrewEvaluation timer(&p.crews);
    if (has_crews(p.crews)) p.crew = active_crew(p.crews);
    const auto chunks = static_cast<std::int64_t>(p.chunks.size());
    const std::int32_t m = p.m;
    p.x = x;
    p.gradient = gradient != nullptr;
    run_step(p, chunks, &chunk_own_sums);
    double high = -std::numeric_limits<double>::infinity(), low = std::numeric_limits<double>::infinity();
    for (const FrailtyChunk& ch : p.chunks) {
        if (ch.high != ch.high) return false;
        high = std::max(high, ch.high);
        low = std::min(low, ch.low);
    }
    // Written as a negated comparison so that a NaN span, as from infinite etas, is refused as
    // well.
    if (chunks > 0 && !(high - low <= kBorderedEtaSpan)) return false;
    p.anchor = chunks > 0 ? high : 0.0;
    // Each chunk's sums at the pass's anchor, and the prefixes, stratum by
    // stratum in chunk order.
    double S0 = 0.0;
    std::vector<double> X(static_cast<std::size_t>(m), 0.0);
    for (std::int64_t c = 0; c < chunks; ++c) {
        FrailtyChunk& ch = p.chunks[static_cast<std::size_t>(c)];
        // The chunks ran before the overall maximum was known, so each used its own. The factor is
        // at most 1: a chunk high of 3 under an anchor of 5 gives exp(-2), about 0.135.
        ch.scale = exp_poly_row(ch.high - p.anchor);
        if (ch.opensStratum) {
            S0 = 0.0;
            std::fill(X.begin(), X.end(), 0.0);
        }
        // Stored before the chunk's own sum is added: scaled sums 4, 3 and 5 in one stratum give
        // prefixes 0, 4 and 7.
        ch.prefix = S0;
        S0 += ch.scale * ch.S0;
        if (!p.gradient) continue;
        double* prefix = p.prefixX.data() + c * m;
        const double* own = p.ownX.data() + c * m;
        for (std::int32_t j = 0; j < m; ++j) {
            prefix[j] = X[static_cast<std::size_t>(j)];
            X[static_cast<std::size_t>(j)] += ch.scale * own[j];
        }
    }
    run_step(p, chunks, &chunk_closes);
    double ll = 0.0;
    // Adding in chunk order on one thread keeps the rounding independent of which job finished
    // first.
    for (const FrailtyChunk& ch : p.chunks) ll += ch.logLik;
    *logLik = ll;
    if (!p.gradient) return true;
    // The suffixes, stratum by stratum in reverse chunk order.
    double after = 0.0;
    for (std::int64_t c = chunks - 1; c >= 0; --c) {
        FrailtyChunk& ch = p.chunks[static_cast<std::size_t>(c)];
        // Risk sets stop at the stratum's end, so the carry is cleared before it is stored.
        // closesA of 0.2, 0.3 and 0.5 in one stratum give suffixes 0.8, 0.5 and 0.
        if (ch.endsStratum) after = 0.0;
        ch.suffixA = after;
        after += ch.closesA;
    }
    run_step(p, chunks, &chunk_row_terms);
    std::fill(gradient, gradient + m, 0.0);
    for (std::int64_t c = 0; c < chunks; ++c)
        for (std::int32_t j = 0; j < m; ++j) gradient[j] += p.fixedScore[static_cast<std::size_t>(c * m + j)];
    // The cluster jobs write straight into the caller's gradient, whose q frailty entries follow
    // the m coefficients.
    p.scores = gradient + m;
    run_step(p, cluster_jobs(p.q), &cluster_scores);
    return true;
}

bool open_chunked_frailty_pass(ProcContext* ctx, FrailtyFit& fit, ChunkedFrailtyPass& pass) {
    const Ties ties = ctx->model.ties;
    if ((ties != Ties::Breslow && ties != Ties::Efron) || !reads_rows_once(ctx) || fit.q <= 0) return false;
    std::int64_t rows = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next)
        if (s->skipped == 0) rows += std::max<std::int64_t>(stratum_risk_rows(ctx, s), 0);
    if (rows < kFrailtyChunkedFrom) return false;
    // The rows belong to the fit and are prepared only if not ready yet. The pass points into
    // them, so the fit must outlive its use.
    BorderedRows& R = fit.bordered.rows;
    if (!R.ready) prepare_bordered_rows(ctx, fit, R);
    plan_chunked_frailty_pass(R, fit.q, fit.m, ties == Ties::Efron, kFrailtyChunkRows, pass);
    start_timed_crews(pass.crews, rows, pass_threads());
    return true;
}

void close_chunked_frailty_pass(ChunkedFrailtyPass& pass) {
    stop_timed_crews(pass.crews);
    // Drops the pointer so that the pass does not keep a crew that has been stopped.
    pass.crew = nullptr;
}

}  // namespace tavro
