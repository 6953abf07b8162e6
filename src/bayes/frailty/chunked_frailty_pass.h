// The log partial likelihood of the Bayesian shared frailty sampler, and its
// gradient, over many right-censored rows (TIES=BRESLOW or EFRON): the
// group's rows in the bordered passes' compact form (BorderedRows), cut into
// chunks that a crew of workers passes side by side, with the same numbers
// on any thread count.
//
// With the sampled vector x = (beta, u), eta_i = offset_i + u_k(i) + x_i'beta
// and, at one anchor G (the largest eta), e_i = c_i exp(eta_i - G),
// c = FREQ x WEIGHT. Within a stratum, rows latest time first, a close t
// (the last row j_t of an event time) sees the rows i <= j_t:
//   S0_t = sum_{i <= j_t} e_i,
//   Breslow: ll -= d_t (log S0_t + G), a_t = d_t / S0_t,
//   Efron (efron_terms.h, m_t the mean event weight of its group):
//            ll += m_t (sum log 1/D_k - floor(d_t) G), a_t = m_t A_t, b_t = m_t B_t,
// and every event adds c_i eta_i. The gradient:
//   d/d beta = sum_events c_i x_i - sum_i e_i x_i (R_i - b_t(i)),
//   d/d u_k  = sum_{i in k} [c_i event_i - e_i (R_i - b_t(i))],
// R_i = sum of a_t over the closes t with j_t >= i, b_t(i) the b of an
// Efron event row's own group (0 otherwise).
//
// The chunks follow from the rows alone (a chunk ends after a closing row,
// or where a stratum ends, kFrailtyChunkRows rows or a little more), and
// run in steps, each over every chunk on the crew:
//   1. etas, their range and e at the chunk's own anchor (its largest eta;
//      exp in vector loops), its own S0 at each of its closes, its events'
//      terms and (gradient) its own sum of e x;
//   (in chunk order: G, each chunk's scale exp(anchor - G) and prefix, the
//    scaled sums of the stratum's chunks before it)
//   2. each close's S0 = prefix + scale own, its log (vector loop) and terms;
//   (in reverse chunk order: each chunk's suffix, the a_t of the stratum's
//    chunks after it)
//   3. (gradient) each row's R_i, walking the chunk from its last row: the
//      fixed effects' terms of the chunk and each row's term of its cluster;
//   4. (gradient) each cluster's terms added in row order.
// Everything is combined in chunk (or row) order: the result is the same to
// the last bit on one thread and on any number of workers; it equals the
// row-by-row member's up to rounding.
#pragma once

#include <cstdint>
#include <vector>

#include "bayes/passes/timed_crews.h"
#include "frailty/bordered_likelihood.h"

namespace tavro {

struct ChunkCrew;
struct FrailtyFit;
struct ProcContext;

// Rows of a chunk, and the rows from which a group is passed in chunks.
inline constexpr std::int64_t kFrailtyChunkRows = 2048;
inline constexpr std::int64_t kFrailtyChunkedFrom = 8192;

// One close with events: its row, its chunk's own sums (S0; Efron's tied
// T0, frequency and weight; Breslow's d in events), then the close's terms
// a and b.
struct FrailtyClose {
    std::int64_t row = 0;
    double S0 = 0.0, T0 = 0.0, events = 0.0, weight = 0.0;
    double a = 0.0, b = 0.0;
};

struct FrailtyChunk {
    std::int64_t first = 0, end = 0;            // rows
    std::int64_t closeFirst = 0, closeEnd = 0;  // its closes in the pass's closes
    bool opensStratum = false, endsStratum = false;
    double high = 0.0, low = 0.0;  // the range of its etas; high its anchor
    double scale = 1.0;            // exp(high - the pass's anchor)
    double logLik = 0.0;           // its events' c eta and its closes' terms
    double S0 = 0.0, prefix = 0.0;  // its own sum of e; the stratum's chunks' before it (scaled)
    double closesA = 0.0, suffixA = 0.0;  // the sum of its closes' a; of the stratum's chunks' after it
};

// The pass: the rows (not owned), the plan, the work and the crew.
struct ChunkedFrailtyPass {
    const BorderedRows* rows = nullptr;
    std::int32_t q = 0, m = 0;
    bool efron = false;
    std::vector<FrailtyChunk> chunks;
    std::vector<FrailtyClose> closes;  // room for every closing row
    std::vector<double> closeLogs;     // Breslow: S0 of each close, then its log
    // m per chunk each: its own sum of e x, its prefix of those (scaled),
    // its part of the fixed effects' score.
    std::vector<double> ownX, prefixX, fixedScore;
    std::vector<double> eta, e, term;  // per row
    // The rows of each cluster in row order: clusterRows[clusterStart[k] ..
    // clusterStart[k + 1]).
    std::vector<std::int64_t> clusterRows, clusterStart;
    // The crew of the next evaluation (null: the calling thread alone); the
    // sampler's crews, when it has them, among which the evaluations'
    // times choose it (bayes/passes/timed_crews.h).
    ChunkCrew* crew = nullptr;
    TimedCrews crews;
    // One evaluation's inputs.
    const double* x = nullptr;
    double anchor = 0.0;
    bool gradient = false;
    double* scores = nullptr;  // q: the frailties' part of the gradient
};

// Plans the pass over rows (q clusters, m fixed effects) in chunks of about
// chunkRows rows; no crew.
void plan_chunked_frailty_pass(const BorderedRows& rows, std::int32_t q, std::int32_t m, bool efron,
                               std::int64_t chunkRows, ChunkedFrailtyPass& pass);

// Sets *logLik to the log partial likelihood at x = (beta, u) and, when
// gradient is given, the gradient in the same order (m + q values, set).
// false, nothing set, when the etas spread over more than kBorderedEtaSpan
// (one anchor would not do): the caller then takes the row-by-row member.
bool chunked_frailty_loglik(ChunkedFrailtyPass& pass, const double* x, double* logLik, double* gradient);

// For the group's sampler: when its rows are many (kFrailtyChunkedFrom),
// right-censored and under TIES=BRESLOW or EFRON, prepares the fit's
// compact rows, plans the pass and starts the crews of the step's threads
// that its evaluations choose among, and returns true; else false.
bool open_chunked_frailty_pass(ProcContext* ctx, FrailtyFit& fit, ChunkedFrailtyPass& pass);

// Stops the pass's crews (nothing when it has none).
void close_chunked_frailty_pass(ChunkedFrailtyPass& pass);

}  // namespace tavro
