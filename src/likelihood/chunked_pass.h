// The Breslow and Efron passes over one stratum's rows in memory, split into
// chunks that the host's workers pass side by side.
//
// The risk-set sums S = (S2, S1, S0) at a row are sums over every row before
// it. Each chunk's pass keeps the sums of its own rows alone, begun afresh
// at its first row, and takes the sums (S1, S0) of the chunks before it,
// its prefix, as a term of its own at every close (PassState). The cross
// products P2 of the rows before enter each time's information linearly
// (the S2/S0 terms), so the pass only sums their coefficient, prefixCoef,
// and the outputs add prefixCoef P2 at the end from the chunks' own S2,
// O(p^2) a chunk. Chunks end after a row that closes an event time, so no
// tie group spans two chunks.
//
// On the workers the pass runs in four steps:
//   1. totals (parallel): per chunk but the last the sums (S1, S0) of its
//      own rows (S0 alone in the value mode), begun afresh as its pass
//      begins them: O(p) a row;
//   2. prefixes (in chunk order): the prefix of each chunk, the totals of
//      the chunks before it added one by one at the larger anchor;
//   3. passes (parallel): each chunk's pass with its prefix;
//   4. outputs (in chunk order): each chunk's log likelihood, score,
//      information and positive part, and prefixCoef times the cross
//      products P2 of the chunks before it, added into the pass's outputs.
// In order on one thread, step 3 passes chunk after chunk and each chunk's
// totals are the own sums its pass ends with: the numbers step 1 forms,
// as the same rows are added the same way from the same fresh start, so
// step 1 is not needed.
//
// Anchors. Each chunk's sums are kept relative to an anchor of its own;
// sums at anchors a and b are added at c = max(a, b), each multiplied by
// exp(anchor - c) <= 1, so nothing overflows; a close adds its own sums and
// its prefix as PassState says.
//
// The chunks follow from the rows and the covariate count alone (not from
// the worker count), and everything is combined in chunk order: the result
// is the same to the last bit whatever the thread count, whichever worker
// runs which chunk, and on one thread; it equals the unsplit pass's up to
// rounding.
#pragma once

#include <cstdint>
#include <vector>

#include "likelihood/risk_set_pass.h"
#include "linalg/dense/puddle_pool.h"

namespace tavro {

// Calls job(data, k) for k = 0 .. count - 1, in any order and on any
// threads, and returns once every call has returned.
struct ChunkRunner {
    void (*run)(void* self, std::int32_t count, ChunkJob job, void* data) = nullptr;
    void* self = nullptr;
};

// The chunk count for n rows of q selected covariates: one chunk per
// kChunkRows rows, at most kMaxChunks, and no more than the chunks' work
// arrays (about 4 q(q+1)/2 doubles each) fit in kChunkWorkBytes.
inline constexpr std::int64_t kChunkRows = 4096;
inline constexpr std::int32_t kMaxChunks = 64;
inline constexpr std::int64_t kChunkWorkBytes = std::int64_t{128} << 20;
std::int32_t chunk_count(std::int64_t n, std::int32_t q);

// Chunk boundaries over n rows: 0, then for k = 1 .. chunks - 1 the row
// after the first row whose tieCode closes an event time from row
// k n / chunks - 1 on, or from the boundary before if that is further (so
// that a stretch without a close makes fewer chunks), then n. Chunk k is
// rows bounds[k] .. bounds[k+1] - 1.
std::vector<std::int64_t> chunk_bounds(const RiskRowLayout& layout, const double* rows, std::int64_t n,
                                       std::int32_t chunks);

// The pass of rowsFn (breslow_rows or efron_rows) over rows 0 .. n - 1 of
// one stratum begun afresh, n = bounds.back(), in the given chunks run by
// runner, or in order on the calling thread when runner.run is null; the
// pass's outputs are added into as by the serial pass. The pass's work
// arrays are not used: every chunk has its own. A gradient pass that keeps
// its closes (spec.closes) gets them in row order, as the unsplit pass
// records them.
void chunked_stratum_pass(const PassSpec& spec, StratumRowsFn rowsFn, const double* rows,
                          const std::vector<std::int64_t>& bounds, const ChunkRunner& runner);

// The same in chunk_count(n, q) chunks, on the kernel's worker pool of
// `threads` workers when threads >= 2 and a pool can be had, else in order
// on the calling thread (the same numbers either way). False, with nothing
// done, when the rows make fewer than two chunks.
bool split_stratum_pass(const PassSpec& spec, StratumRowsFn rowsFn, const double* rows, std::int64_t n,
                        std::int32_t threads);

// From keep_pass_work to release_pass_work, the chunked passes on the
// calling thread keep their chunks' work arrays from one pass to the next,
// and KeptCloseRecord lends one close record, cleared, to a pass at a time
// (likelihood/blocked_information.h); the fit's hold on its rows
// (hold_stratum_rows) keeps them.
void keep_pass_work();
void release_pass_work();

// The thread's kept close record, cleared, while the work is kept and the
// record is not lent already; else a record of its own.
class KeptCloseRecord {
public:
    KeptCloseRecord();
    ~KeptCloseRecord();
    KeptCloseRecord(const KeptCloseRecord&) = delete;
    KeptCloseRecord& operator=(const KeptCloseRecord&) = delete;
    CloseRecord& get() { return kept_ != nullptr ? *kept_ : own_; }

private:
    CloseRecord* kept_ = nullptr;
    CloseRecord own_;
};

// Writes zeros over the bytes of block, a piece on each of `threads` of the
// kernel's workers. A block whose pages were never touched (a fresh block
// reads as zero without them) then has them faulted in side by side, not one
// after another by the read that fills it. False, with nothing written, when
// threads < 2 or no pool can be had.
bool threaded_clear(void* block, std::int64_t bytes, std::int32_t threads);

}  // namespace tavro
