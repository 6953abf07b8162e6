// The Breslow and Efron log partial likelihoods of one stratum from its
// risk-set rows and their linear predictors, so that a sampler that changes
// one coefficient at a time pays O(n) per evaluation: eta is kept, and the
// trial value of the coefficient enters as eta_i + delta x_ij on the fly.
//
// A large stratum is passed in chunks of its rows cut between event times
// (eta_chunk_count, chunk_bounds of likelihood/chunked_pass.h), which the
// host's workers pass side by side:
//   1. own sums (parallel): each chunk's pass begun afresh at its first row,
//      its events' c eta summed and, at each close, its own S0 (and Efron's
//      T0) at its own running anchor recorded;
//   2. prefixes (in chunk order): the S0 of the chunks before each chunk,
//      their totals added one by one at the larger anchor;
//   3. closes (parallel): each recorded close's term, its own sums and its
//      prefix brought to the larger of their anchors, added to its chunk's
//      log likelihood;
//   4. the chunks' log likelihoods added in chunk order.
// The chunks follow from the rows alone, so the result is the same to the
// last bit on one thread and on any number of workers; it equals the
// unsplit pass's up to rounding.
#pragma once

#include <cstdint>

#include "data/risk_rows.h"
#include "linalg/dense/chunk_crew.h"

namespace tavro {

// Inputs: the stratum's count rows (ordinary layout: latest time first, a
// row whose tieCode is positive closes its event time), eta (count values),
// and the trial change delta of design column `column` (-1: none).
// Returns the log partial likelihood, with c = frequency x weight:
//   Breslow  sum_events c eta - sum_times d (log S0 + a),  d = sum of c over the time's events
//   Efron    sum_events c eta + sum_groups m sum_k (log 1/(S0 - k/d T0) - a),
//            d the group's frequency, m its weight over d, T0 its events' sum
// where S0 = sum over the rows at risk of c exp(eta - a) at the running
// anchor a (moved up to a row's eta when it exceeds a by more than 5), as
// the risk-set passes form them.
double eta_log_likelihood(const RiskRowLayout& layout, bool efron, const double* rows, std::int64_t count, const double* eta,
                          std::int32_t column, double delta);

// ---- the pass in chunks

// One close of a chunk's own pass: its sums at the chunk's running anchor
// then, and the event time's frequency and weight (Breslow: d in events).
struct EtaClose {
    double S0 = 0.0, T0 = 0.0, events = 0.0, weight = 0.0, anchor = 0.0;
};

// One chunk: rows first .. end - 1, room for a close at each of its closing
// rows, and what its pass leaves. Padded to two cache lines, so that the
// chunks that workers write side by side share none.
struct EtaChunk {
    std::int64_t first = 0, end = 0;
    EtaClose* closes = nullptr;      // closing_rows(first, end) records at least
    std::int64_t closeCount = 0;     // recorded by step 1
    double logLik = 0.0;             // its events' c eta
    double total = 0.0, totalAnchor = 0.0;  // the S0 of its rows at its anchor
    double prefix = 0.0, prefixAnchor = 0.0;  // the S0 of the chunks before
    double closesLogLik = 0.0;       // logLik and its closes' terms (step 3)
    bool hasPrefix = false;
    char padding[128 - 10 * 8 - 1];
};
static_assert(sizeof(EtaChunk) == 128);

// The rows from which a stratum is split, rows per chunk, and the most
// chunks: small chunks, so that the workers that the system runs share out
// a pass evenly, many as they are.
inline constexpr std::int64_t kEtaSplitRows = 4096;
inline constexpr std::int64_t kEtaChunkRows = 512;
inline constexpr std::int32_t kEtaMaxChunks = 64;

// The chunk count for a stratum of n rows: 1 (passed whole) below
// kEtaSplitRows, else n / kEtaChunkRows within 2 .. kEtaMaxChunks.
std::int32_t eta_chunk_count(std::int64_t n);

// Rows of a pass that repay a thread: a share of fewer (some 15
// microseconds of work) would cost about as much in the hand-over as it
// saves. And the total of closes from which a pass's close terms (a log
// each; some 10 microseconds of them) go to the crew rather than to the
// calling thread.
inline constexpr std::int64_t kEtaRowsPerThread = 2048;
inline constexpr std::int64_t kEtaCrewCloses = 1024;

// The threads of a crew for passes over strata of at most n rows, of the
// `threads` the step may use.
std::int32_t eta_crew_threads(std::int32_t threads, std::int64_t n);

// The rows among first .. end - 1 whose tieCode closes an event time.
std::int64_t closing_rows(const RiskRowLayout& layout, const double* rows, std::int64_t first, std::int64_t end);

// A stratum's rows as the chunked pass reads them: per row its status
// (kEtaEvent, kEtaCloses), c = frequency x weight and the frequency (null:
// 1 each), and the design columns one after another (null: read from the
// rows).
struct EtaRows {
    RiskRowLayout layout;
    const double* rows = nullptr;
    std::int64_t count = 0;
    const std::uint8_t* flags = nullptr;
    const double* c = nullptr;
    const double* f = nullptr;
    const double* columns = nullptr;  // count x p
};
inline constexpr std::uint8_t kEtaEvent = 1;   // the row is an event
inline constexpr std::uint8_t kEtaCloses = 2;  // its tieCode closes an event time

// Sets r's arrays from its layout, rows and count: flags (count), c and f
// (count each; null when the rows carry neither FREQ nor WEIGHT, f null
// without FREQ) and columns (count x p; null to read the rows).
void fill_eta_rows(EtaRows& r, std::uint8_t* flags, double* c, double* f, double* columns);

// The log partial likelihood of eta_log_likelihood over the rows of `count`
// chunks (their first, end and close room set; the rest is written), their
// own sums and their closes on crew, or in order on the calling thread when
// crew is null: the same number either way.
double chunked_eta_log_likelihood(const EtaRows& rows, bool efron, const double* eta, std::int32_t column, double delta,
                                  EtaChunk* chunks, std::int32_t count, ChunkCrew* crew);

// The same at `trials` changes deltas of one column, out[t] the value at
// deltas[t]: the trials' own sums go to the crew as one batch of jobs and
// their closes as another, so that a small stratum pays two hand-overs for
// all of them rather than two for each. chunks holds `trials` copies of the
// stratum's chunks one after another (copy t: chunks + t count), each set
// up as for chunked_eta_log_likelihood; trials count <= kCrewMaxChunks.
// out[t] equals chunked_eta_log_likelihood at deltas[t] to the last bit.
void chunked_eta_log_likelihoods(const EtaRows& rows, bool efron, const double* eta, std::int32_t column,
                                 const double* deltas, std::int32_t trials, EtaChunk* chunks, std::int32_t count,
                                 ChunkCrew* crew, double* out);

// ---- trial values of one column passed together

// The most trial values of one shared pass, and the most that their spread
// times the column's largest |value| may be: one anchor then serves every
// trial, no trial's sums falling below e^-kEtaSharedSpread of it.
inline constexpr std::int32_t kEtaSharedTrials = 16;
inline constexpr double kEtaSharedSpread = 100.0;

// Whether `trials` changes deltas of a column whose values lie within
// +-xMax can share a pass (shared_eta_log_likelihoods): 2 .. kEtaSharedTrials
// of them, their spread times xMax within kEtaSharedSpread.
bool eta_trials_share(const double* deltas, std::int32_t trials, double xMax);

// chunked_eta_log_likelihoods' values with the rows passed once for all the
// trials: each row's eta, value and event factors read once, its weights
// for every trial at one anchor (the highest trial eta's) and, where the
// changes step evenly (within a few rounding errors of magnitude, the size
// of the values the changes are differences of), formed as exp at the
// first change and one factor exp(step x) for each after it, so that a
// row costs two exps for all the trials rather than one each; the events'
// c eta as c eta + delta c x. The numbers equal chunked_eta_log_likelihoods'
// up to rounding. chunks as there (trials copies; count may be 1, a
// stratum passed whole), with eta_trials_share true; out[t] the value at
// deltas[t]. A batch of chunks each for the crew, whatever the trials.
void shared_eta_log_likelihoods(const EtaRows& rows, bool efron, const double* eta, std::int32_t column,
                                const double* deltas, std::int32_t trials, double magnitude, EtaChunk* chunks,
                                std::int32_t count, ChunkCrew* crew, double* out);

}  // namespace tavro
