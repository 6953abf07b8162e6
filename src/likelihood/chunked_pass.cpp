#include "likelihood/chunked_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "linalg/dense/puddle_pool.h"
#include "likelihood/pass_chunk.h"
#include "likelihood/pass_kernels.h"

namespace tavro {

std::int32_t chunk_count(std::int64_t n, std::int32_t q) {
    const std::int64_t perChunk = 8 * 4 * (packed_size(q) + q + 1);
    const std::int64_t byRows = n / kChunkRows;
    const std::int64_t byMemory = kChunkWorkBytes / perChunk;
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min({byRows, byMemory, std::int64_t{kMaxChunks}})));
}

std::vector<std::int64_t> chunk_bounds(const RiskRowLayout& layout, const double* rows, std::int64_t n,
                                       std::int32_t chunks) {
    std::vector<std::int64_t> bounds{0};
    for (std::int32_t k = 1; k < chunks; ++k) {
        std::int64_t r = std::max(k * n / chunks - 1, bounds.back());
        while (r < n && !tie_closes(rows[r * layout.width + layout.tieCode])) ++r;
        if (r + 1 >= n) break;
        bounds.push_back(r + 1);
    }
    bounds.push_back(n);
    return bounds;
}

namespace {
constexpr std::int32_t kLineDoubles = 8;  // a cache line of doubles

// Closes that the chunks of a kept pass keep room for, in bytes: more are
// let go once appended, so that a stratum's closes are not held twice.
constexpr std::size_t kKeptCloseBytes = std::size_t{32} << 20;

// The chunks, and the close record of the information by blocks, that the
// passes on this thread keep from evaluation to evaluation while
// keep_pass_work lasts: arrays made afresh at every evaluation would be
// handed back to the system when freed and have their pages faulted in
// again by the next one. inUse guards against a pass inside a pass.
struct KeptWork {
    bool keeping = false;
    bool chunksInUse = false, closesInUse = false;
    std::vector<Chunk> chunks;
    CloseRecord closes;
};
thread_local KeptWork t_work;

void clear_record(CloseRecord& r) {
    r.vectorsPerClose = 0;
    r.rowEnd = 0;
    CloseRecord::for_each_list([&r](auto list) { (r.*list).clear(); });
}

std::size_t record_bytes(const CloseRecord& r) {
    std::size_t bytes = 0;
    CloseRecord::for_each_list([&](auto list) { bytes += (r.*list).capacity() * sizeof((r.*list)[0]); });
    return bytes;
}

}  // namespace

void keep_pass_work() { t_work.keeping = true; }

void release_pass_work() { t_work = KeptWork{}; }

KeptCloseRecord::KeptCloseRecord() {
    if (!t_work.keeping || t_work.closesInUse) return;
    t_work.closesInUse = true;
    kept_ = &t_work.closes;
    clear_record(*kept_);
}

KeptCloseRecord::~KeptCloseRecord() {
    if (kept_ != nullptr) t_work.closesInUse = false;
}

void make_chunk(Chunk& c, const PassSpec& spec, std::int64_t first, std::int64_t end) {
    const std::int32_t q = spec.selection.count;
    const auto Q = static_cast<std::size_t>(packed_size(q));
    c.first = first;
    c.end = end;
    c.state = PassState{};
    c.logLik = 0.0;
    c.prefix.clear();
    c.totals.clear();
    clear_record(c.closes);
    c.totalsAnchor = 0.0;
    c.startAnchor = 0.0;
    c.rowsKnown = false;
    c.risk.assign(Q + static_cast<std::size_t>(q) + 1, 0.0);
    c.tied.assign(c.risk.size(), 0.0);
    c.mean.assign(static_cast<std::size_t>(q), 0.0);
    c.gathered.assign(static_cast<std::size_t>(q), 0.0);
    c.prefixed.assign(static_cast<std::size_t>(q) + 1, 0.0);
    c.score.assign(static_cast<std::size_t>(q), 0.0);
    c.information.assign(spec.out.information != nullptr ? Q : 0, 0.0);
    c.positive.assign(spec.out.positive != nullptr ? Q : 0, 0.0);
    c.spec = spec;
    c.spec.work = PassWork{c.risk.data(), c.tied.data(), c.mean.data(),
                           spec.selection.positions != nullptr ? c.gathered.data() : nullptr};
    c.spec.work.prefixed = c.prefixed.data();
    if (spec.layout.stop >= 0) {
        // Written at every row: a cache line's room on either side, so that
        // it shares none with the next chunk's sums on another worker.
        c.centred.assign(static_cast<std::size_t>(spec.layout.width + 2 * kLineDoubles), 0.0);
        c.spec.work.centred = c.centred.data() + kLineDoubles;
    }
    c.spec.out = PassOutput{&c.logLik, spec.out.score != nullptr ? c.score.data() : nullptr,
                            spec.out.information != nullptr ? c.information.data() : nullptr,
                            spec.out.positive != nullptr ? c.positive.data() : nullptr};
    c.spec.closes = spec.closes != nullptr ? &c.closes : nullptr;
}

void add_at_anchor(double* into, double* intoAnchor, bool* set, const double* from, double fromAnchor,
                   std::int64_t length) {
    if (!*set) {
        std::copy(from, from + length, into);
        *intoAnchor = fromAnchor;
        *set = true;
        return;
    }
    if (fromAnchor > *intoAnchor) {
        pass::scale_run({into, length}, std::exp(*intoAnchor - fromAnchor));
        *intoAnchor = fromAnchor;
    }
    pass::add_scaled(into, from, length, std::exp(fromAnchor - *intoAnchor));
}

namespace {

struct ChunkedPass {
    PassSpec spec;
    StratumRowsFn rowsFn;
    const double* rows;
    std::vector<Chunk>& chunks;
    bool kept;  // the chunks are the thread's kept ones
};

// The mode of the totals: (S1, S0), or S0 alone in the value mode.
PassMode totals_mode(const PassSpec& spec) {
    return spec.mode == PassMode::Value ? PassMode::Value : PassMode::Gradient;
}

// Keeps the part of sums that the totals hold, at anchor, as the chunk's
// totals.
void keep_totals(Chunk& c, double* sums, double anchor) {
    PassSpec s = c.spec;
    s.mode = totals_mode(c.spec);
    const pass::SumsRun kept = pass::kept_sums(s, sums);
    c.totals.assign(kept.first, kept.first + kept.length);
    c.totalsAnchor = anchor;
}

// Step 1 for chunk k: (S1, S0) of its rows (S0 alone in the value mode)
// into the kept part of its risk sums, begun afresh as its pass begins
// them; each row's eta and e kept for the chunk's pass, which would form
// the same numbers again (its anchor moves as this one does).
template <PassMode M>
__attribute__((flatten)) void total_rows(const ChunkedPass& p, Chunk& c) {
    PassSpec begun = c.spec;
    begun.mode = M;
    PassState started;
    begin_stratum(begun, started);
    // Copies that no call out sees, so that they stay in registers.
    const PassSpec s = begun;
    PassState st = started;
    const std::int32_t q = s.selection.count;
    const std::int64_t Q = packed_size(q);
    const auto rows = static_cast<std::size_t>(c.end - c.first);
    c.rowEta.resize(rows);
    c.rowRisk.resize(rows);
    double* sums = c.risk.data();
    double* eta = c.rowEta.data();
    double* risk = c.rowRisk.data();
    const double* row = p.rows + c.first * s.layout.width;
    for (std::size_t r = 0; r < rows; ++r, row += s.layout.width) {
        const pass::AnchoredRow a = pass::anchored_row(s, st, row, false, sums);
        pass::add_row<M>(sums, a.x, q, Q, a.e);
        eta[r] = a.eta;
        risk[r] = a.e;
    }
    c.rowsKnown = true;
    keep_totals(c, sums, st.anchor);
    pass::clear_run(pass::kept_sums(s, c.risk.data()));
}

void total_job(void* data, std::int32_t k) {
    auto* p = static_cast<ChunkedPass*>(data);
    Chunk& c = p->chunks[static_cast<std::size_t>(k)];
    if (totals_mode(p->spec) == PassMode::Value) total_rows<PassMode::Value>(*p, c);
    else total_rows<PassMode::Gradient>(*p, c);
}

// Step 2 as it goes: the running prefix, to which each chunk's totals are
// added in chunk order, and the prefix a chunk begins from.
struct Prefix {
    std::vector<double> sums;
    double anchor = 0.0;
    bool set = false;

    void add(const Chunk& c) {
        sums.resize(c.totals.size());
        add_at_anchor(sums.data(), &anchor, &set, c.totals.data(), c.totalsAnchor,
                      static_cast<std::int64_t>(c.totals.size()));
    }
    void give(Chunk& c) const {
        c.prefix = sums;
        c.startAnchor = anchor;
    }
};

void set_prefixes(ChunkedPass& p) {
    Prefix prefix;
    for (std::size_t k = 1; k < p.chunks.size(); ++k) {
        prefix.add(p.chunks[k - 1]);
        prefix.give(p.chunks[k]);
    }
}

// Step 3 for chunk k: its pass begun afresh, with its prefix from the
// second chunk on.
void pass_job(void* data, std::int32_t k) {
    auto* p = static_cast<ChunkedPass*>(data);
    Chunk& c = p->chunks[static_cast<std::size_t>(k)];
    begin_stratum(c.spec, c.state);
    if (k > 0) {
        c.state.prefix = c.prefix.data();
        c.state.prefixAnchor = c.startAnchor;
    }
    if (c.rowsKnown) {
        c.state.knownEta = c.rowEta.data();
        c.state.knownRisk = c.rowRisk.data();
    }
    p->rowsFn(c.spec, c.state, p->rows + c.first * c.spec.layout.width, c.end - c.first);
}

// Steps 2 and 3 in order on the calling thread: each chunk's totals are
// the own sums its pass ends with.
void pass_in_order(ChunkedPass& p) {
    Prefix prefix;
    for (std::size_t k = 0; k < p.chunks.size(); ++k) {
        Chunk& c = p.chunks[k];
        if (k > 0) {
            prefix.add(p.chunks[k - 1]);
            prefix.give(c);
        }
        pass_job(&p, static_cast<std::int32_t>(k));
        if (k + 1 < p.chunks.size()) keep_totals(c, c.risk.data(), c.state.anchor);
    }
}

// Appends from's elements to into, and lets from's memory go unless kept.
template <class T>
void move_onto(std::vector<T>& into, std::vector<T>& from, bool keep) {
    into.insert(into.end(), from.begin(), from.end());
    if (keep) from.clear();
    else std::vector<T>().swap(from);
}

// The chunks' closes appended in order, their rows counted from the
// stratum's first row; each chunk's record is let go once appended, so that
// the closes are held about once, unless kept chunks keep room for them
// (kKeptCloseBytes).
void add_closes(ChunkedPass& p) {
    CloseRecord& out = *p.spec.closes;
    std::size_t bytes = 0;
    for (const Chunk& c : p.chunks) bytes += record_bytes(c.closes);
    CloseRecord::for_each_list([&](auto list) {
        std::size_t size = (out.*list).size();
        for (const Chunk& c : p.chunks) size += (c.closes.*list).size();
        (out.*list).reserve(size);
    });
    const bool keep = p.kept && bytes <= kKeptCloseBytes;
    for (Chunk& c : p.chunks) {
        CloseRecord& r = c.closes;
        out.vectorsPerClose = std::max(out.vectorsPerClose, r.vectorsPerClose);
        for (std::int64_t& end : r.rowEnds) end += c.first;
        CloseRecord::for_each_list([&](auto list) { move_onto(out.*list, r.*list, keep); });
    }
}

// Step 4: the chunks' outputs in order, each chunk's information and
// positive part with prefixCoef P2 of the chunks before it, P2 brought from
// its own anchor to the one of the chunk's prefix.
void add_outputs(ChunkedPass& p) {
    const PassOutput& out = p.spec.out;
    const std::int32_t q = p.spec.selection.count;
    const std::int64_t Q = packed_size(q);
    if (p.spec.closes != nullptr) add_closes(p);
    std::vector<double> P2(static_cast<std::size_t>(Q), 0.0);
    double anchor = 0.0;
    bool set = false;
    for (const Chunk& c : p.chunks) {
        *out.logLik += c.logLik;
        if (p.spec.mode == PassMode::Value) continue;
        pass::add_scaled(out.score, c.score.data(), q, 1.0);
        if (p.spec.mode != PassMode::Information) continue;
        pass::add_scaled(out.information, c.information.data(), Q, 1.0);
        if (out.positive != nullptr) pass::add_scaled(out.positive, c.positive.data(), Q, 1.0);
        if (set) {
            const double coef = c.state.prefixCoef * std::exp(anchor - c.startAnchor);
            pass::add_scaled(out.information, P2.data(), Q, coef);
            if (out.positive != nullptr) pass::add_scaled(out.positive, P2.data(), Q, coef);
        }
        add_at_anchor(P2.data(), &anchor, &set, c.risk.data(), c.state.anchor, Q);
    }
}

// Piece k of `pieces` nearly equal pieces of a block, written with zeros.
struct ClearJob {
    char* block;
    std::int64_t bytes;
    std::int32_t pieces;
};

void clear_job(void* data, std::int32_t k) {
    const auto* j = static_cast<const ClearJob*>(data);
    const std::int64_t from = j->bytes * k / j->pieces, to = j->bytes * (k + 1) / j->pieces;
    std::memset(j->block + from, 0, static_cast<std::size_t>(to - from));
}

}  // namespace

bool threaded_clear(void* block, std::int64_t bytes, std::int32_t threads) {
    if (bytes <= 0) return false;
    ClearJob job{static_cast<char*>(block), bytes, threads};
    return run_jobs_threaded(threads, &clear_job, &job, threads);
}

void chunked_stratum_pass(const PassSpec& spec, StratumRowsFn rowsFn, const double* rows,
                          const std::vector<std::int64_t>& bounds, const ChunkRunner& runner) {
    const bool kept = t_work.keeping && !t_work.chunksInUse;
    std::vector<Chunk> own;
    ChunkedPass p{spec, rowsFn, rows, kept ? t_work.chunks : own, kept};
    if (kept) t_work.chunksInUse = true;
    p.chunks.resize(bounds.size() - 1);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) make_chunk(p.chunks[k], spec, bounds[k], bounds[k + 1]);
    const auto count = static_cast<std::int32_t>(p.chunks.size());
    if (runner.run == nullptr) {
        pass_in_order(p);
    } else {
        runner.run(runner.self, count - 1, &total_job, &p);  // the last chunk's totals start no chunk
        set_prefixes(p);
        runner.run(runner.self, count, &pass_job, &p);
    }
    add_outputs(p);
    if (kept) t_work.chunksInUse = false;
}

bool split_stratum_pass(const PassSpec& spec, StratumRowsFn rowsFn, const double* rows, std::int64_t n,
                        std::int32_t threads) {
    const std::vector<std::int64_t> bounds =
        chunk_bounds(spec.layout, rows, n, chunk_count(n, spec.selection.count));
    const auto chunks = static_cast<std::int32_t>(bounds.size() - 1);
    if (chunks < 2) return false;
    ScopedPool scoped;
    PuddlePool* pool = threads >= 2 ? pool_for(threads, chunks, scoped) : nullptr;
    if (pool != nullptr) {
        chunked_stratum_pass(spec, rowsFn, rows, bounds, ChunkRunner{&run_on_pool, pool});
        return true;
    }
    chunked_stratum_pass(spec, rowsFn, rows, bounds, ChunkRunner{});
    return true;
}

}  // namespace tavro
