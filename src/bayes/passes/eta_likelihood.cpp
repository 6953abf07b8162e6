#include "bayes/passes/eta_likelihood.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "likelihood/efron_terms.h"
#include "prob/exp_rows.h"

namespace tavro {

namespace {

// The running anchor: set by the first row, moved up to a row's eta when
// that exceeds it by more than this; the sums are rescaled then.
constexpr double kAnchorSpan = 5.0;
// Rows taken a block at a time: their etas, then (when none of them moves
// the anchor) their exp in one vector loop, then the sums row by row.
constexpr std::int64_t kBlockRows = 128;

// The pass's running sums (see eta_likelihood.h).
struct PassSums {
    double ll = 0.0, S0 = 0.0, T0 = 0.0, events = 0.0, eventWeight = 0.0;
    double anchor = 0.0, threshold = 0.0;
    bool anchored = false;
};

// A design column as a pass reads it: row r's value at at[r * stride]
// (null: no column).
struct ColumnView {
    const double* at = nullptr;
    std::int64_t stride = 1;
};

// e[i] = eta[from + i] + delta x[from + i], i < m.
void trial_etas(ColumnView x, const double* eta, double delta, std::int64_t from, std::int64_t m, double* e) {
    if (x.at == nullptr) {
        std::copy(eta + from, eta + from + m, e);
        return;
    }
    if (x.stride == 1) {
        const double* v = x.at + from;
        for (std::int64_t i = 0; i < m; ++i) e[i] = eta[from + i] + delta * v[i];
        return;
    }
    const double* v = x.at + from * x.stride;
    for (std::int64_t i = 0; i < m; ++i, v += x.stride) e[i] = eta[from + i] + delta * v[0];
}

// d[i] = e[i] - the anchor, i < m; returns whether some e[i] exceeds the
// anchor's threshold (d is of no use then). The test kept as a select of
// doubles, a form the compiler vectorises (a running or does not).
bool distances(const PassSums& s, const double* e, double* d, std::int64_t m) {
    double above = 0.0;
    for (std::int64_t i = 0; i < m; ++i) {
        above = e[i] > s.threshold ? 1.0 : above;
        d[i] = e[i] - s.anchor;
    }
    return above != 0.0;
}

// trial_etas and distances in one loop for a column read in place or
// copied (stride 1), which is the common case; the two one after another
// otherwise.
bool block_etas(const PassSums& s, ColumnView x, const double* eta, double delta, std::int64_t from, std::int64_t m,
                double* e, double* d) {
    if (x.at == nullptr || x.stride != 1) {
        trial_etas(x, eta, delta, from, m, e);
        return distances(s, e, d, m);
    }
    const double* v = x.at + from;
    const double* base = eta + from;
    double above = 0.0;
    for (std::int64_t i = 0; i < m; ++i) {
        const double t = base[i] + delta * v[i];
        e[i] = t;
        above = t > s.threshold ? 1.0 : above;
        d[i] = t - s.anchor;
    }
    return above != 0.0;
}

// Sets the anchor at the first row, or moves it up to e when e exceeds the
// threshold, rescaling the sums to it.
void place_anchor(PassSums& s, double e) {
    if (s.anchored && e <= s.threshold) return;
    if (s.anchored) {
        const double factor = exp_poly_row(s.anchor - e);
        s.S0 *= factor;
        s.T0 *= factor;
    }
    s.anchored = true;
    s.anchor = e;
    s.threshold = e + kAnchorSpan;
}

// The term of one event time's close: S0 and T0 (the time's events' sum)
// at anchor a, events its frequency (Efron) or d (Breslow), weight its
// events' weight (Efron).
double close_term(bool efron, double S0, double T0, double events, double weight, double a) {
    if (!efron) return -(events * (std::log(S0) + a));
    const GroupSums t = group_sums(S0, T0, events);
    return weight / events * (t.logInv - static_cast<double>(static_cast<std::int64_t>(events)) * a);
}

// Takes in one row: its eta e and w = exp(e - anchor); when the row's tie
// code closes an event time that has events, hands the sums to close and
// begins the next time's.
template <class Close>
void take_row(PassSums& s, const RiskRowLayout& L, bool efron, const double* row, double e, double w, Close& close) {
    const double f = L.freq >= 0 ? row[L.freq] : 1.0;
    const double c = f * (L.weight >= 0 ? row[L.weight] : 1.0);
    const double risk = c * w;
    s.S0 += risk;
    const double code = row[L.tieCode];
    if (row_status(code) == RowStatus::Event) {
        s.ll += c * e;
        if (efron) {
            s.T0 += risk;
            s.events += f;
            s.eventWeight += c;
        } else {
            s.events += c;
        }
    }
    if (!tie_closes(code) || s.events == 0.0) return;
    close(s);
    s.T0 = 0.0;
    s.eventWeight = 0.0;
    s.events = 0.0;
}

// The rows' closes as a chunk's pass records them.
struct CloseRecorder {
    EtaClose* closes;
    std::int64_t count = 0;
};

// A close of a chunk's own pass, its sums S0 .. weight at the anchor: when
// the event time has events, the sums recorded and the next time's begun.
[[gnu::always_inline]] inline void record_close(double S0, double& T0, double& events, double& weight, double anchor,
                                                CloseRecorder& out) {
    if (events == 0.0) return;
    EtaClose& c = out.closes[out.count++];
    c.S0 = S0;
    c.T0 = T0;
    c.events = events;
    c.weight = weight;
    c.anchor = anchor;
    T0 = 0.0;
    weight = 0.0;
    events = 0.0;
}
void record_close(PassSums& s, CloseRecorder& out) { record_close(s.S0, s.T0, s.events, s.eventWeight, s.anchor, out); }

// take_row for a chunk's own pass on row i of r, with the sums as take_row
// forms them and no branch on the row's status (a row that is no event
// adds zeros), only on its close, which records the sums. Compiled apart
// for Efron and Breslow, and for rows with FREQ or WEIGHT (Weighted) and
// without, whose c and f are 1.
template <bool Efron, bool Weighted>
[[gnu::always_inline]] inline void record_row(PassSums& s, const EtaRows& r, std::int64_t i, double e, double w,
                                              CloseRecorder& out) {
    const double f = Weighted && r.f != nullptr ? r.f[i] : 1.0;
    const double c = Weighted ? r.c[i] : 1.0;
    const double risk = c * w;
    s.S0 += risk;
    const std::uint8_t flags = r.flags[i];
    const bool event = (flags & kEtaEvent) != 0;
    s.ll += event ? c * e : 0.0;
    if constexpr (Efron) {
        s.T0 += event ? risk : 0.0;
        s.events += event ? f : 0.0;
        s.eventWeight += event ? c : 0.0;
    } else {
        s.events += event ? c : 0.0;
    }
    if ((flags & kEtaCloses) != 0) record_close(s, out);
}

// A block of rows from .. from + m - 1, etas e, in which some row moves
// the anchor: row by row, the anchor placed before take(s, i, e, w) takes
// each in.
template <class Take>
void take_one_by_one(PassSums& s, const double* e, std::int64_t from, std::int64_t m, Take& take) {
    for (std::int64_t i = 0; i < m; ++i) {
        place_anchor(s, e[i]);
        take(s, from + i, e[i], exp_poly_row(e[i] - s.anchor));
    }
}

// The pass over rows first .. end - 1 into sums, x the trial's column:
// block(s, from, m, e, w) takes in the m rows from `from` on, etas e and
// w = exp(e - anchor), of a block whose rows leave the anchor where it is;
// take(s, i, e, w) takes in row i of one whose rows move it.
// Work arrays: e, d and w, one block's etas, their distances above the
// anchor and the exp of those.
// The sums are kept in a local copy, which no store through a row or
// record pointer can alias, so that they stay in registers.
template <class Take, class Block>
void pass_rows(PassSums& sums, ColumnView x, const double* eta, double delta, std::int64_t first, std::int64_t end,
               Take take, Block block) {
    PassSums s = sums;
    double e[kBlockRows], d[kBlockRows], w[kBlockRows];
    for (std::int64_t from = first; from < end; from += kBlockRows) {
        const std::int64_t m = std::min(kBlockRows, end - from);
        // The first row sets the anchor; a block in which some row moves it
        // goes row by row.
        if (!s.anchored) {
            trial_etas(x, eta, delta, from, 1, e);
            place_anchor(s, e[0]);
        }
        if (block_etas(s, x, eta, delta, from, m, e, d)) {
            take_one_by_one(s, e, from, m, take);
            continue;
        }
        exp_poly_rows(d, w, m);
        block(s, from, m, e, w);
    }
    sums = s;
}

// The block of pass_rows that takes its rows in one by one.
template <class Take>
auto row_by_row(Take& take) {
    return [&take](PassSums& s, std::int64_t from, std::int64_t m, const double* e, const double* w) {
        for (std::int64_t i = 0; i < m; ++i) take(s, from + i, e[i], w[i]);
    };
}

// ---- a chunk's own pass, a block at a time

// Chains of partial sums that a chunk's pass keeps side by side: row k of a
// stretch between two closes adds to chain k mod kLanes, and the chains are
// added in one fixed order, ((0 + 1) + (2 + 3)), where the stretch closes.
constexpr int kLanes = 4;

// A block's sums of the rows since its last close (or its first row),
// chain by chain, and its events' c eta, chain by chain.
struct LaneSums {
    double S0[kLanes] = {}, T0[kLanes] = {}, events[kLanes] = {}, weight[kLanes] = {}, ll[kLanes] = {};
    bool open = false;  // some chain holds a row since the last close
};
// The shortest stretch of rows within a block that goes to the chains: a
// shorter one (distinct event times give stretches of a row or two) costs
// less added straight to the pass's sums than the fold at its close.
constexpr std::int64_t kLaneRows = 2 * kLanes;

// The chains' total in their fixed order; the chains set to zero.
double take_lanes(double* v) {
    const double total = (v[0] + v[1]) + (v[2] + v[3]);
    std::fill(v, v + kLanes, 0.0);
    return total;
}

// One block's rows as the chains take them in: each row's trial eta e, the
// exp w of its distance above the anchor, its c (null: 1 each), and, as
// zero for a row that is no event, ce = c and fe = f.
struct BlockRows {
    const double* e;
    const double* w;
    const double* c;
    const double* ce;
    const double* fe;
};

// ce[i] and fe[i] (BlockRows) for rows from .. from + m - 1 from the
// rows' flags, c and f: the event flag as a factor of 0 or 1 rather than a
// branch, which rows in random order would mispredict.
template <bool Weighted>
void event_factors(const EtaRows& r, std::int64_t from, std::int64_t m, double* ce, double* fe) {
    static_assert(kEtaEvent == 1);
    const std::uint8_t* flags = r.flags + from;
    for (std::int64_t i = 0; i < m; ++i) ce[i] = static_cast<double>(flags[i] & kEtaEvent);
    if constexpr (Weighted) {
        if (r.f != nullptr)
            for (std::int64_t i = 0; i < m; ++i) fe[i] = ce[i] * r.f[from + i];
        else
            std::copy(ce, ce + m, fe);
        for (std::int64_t i = 0; i < m; ++i) ce[i] *= r.c[from + i];
    }
}

// Adds row i of block b to the sums S0 .. ll (a chain's or the pass's own).
template <bool Efron, bool Weighted>
[[gnu::always_inline]] inline void add_row(double& S0, double& T0, double& events, double& weight, double& ll,
                                           const BlockRows& b, std::int64_t i) {
    S0 += Weighted ? b.c[i] * b.w[i] : b.w[i];
    ll += b.ce[i] * b.e[i];
    if constexpr (Efron) {
        T0 += b.ce[i] * b.w[i];
        events += Weighted ? b.fe[i] : b.ce[i];
        weight += b.ce[i];
    } else {
        events += b.ce[i];
    }
}

// Adds rows first .. end - 1 of block b to the chains, row first + k to
// chain k mod kLanes.
template <bool Efron, bool Weighted>
void add_rows(LaneSums& l, const BlockRows& b, std::int64_t first, std::int64_t end) {
    const auto add = [&](std::int64_t i, int k) {
        add_row<Efron, Weighted>(l.S0[k], l.T0[k], l.events[k], l.weight[k], l.ll[k], b, i);
    };
    std::int64_t i = first;
    for (; i + kLanes <= end; i += kLanes)
        for (int k = 0; k < kLanes; ++k) add(i + k, k);
    for (int k = 0; i < end; ++i, ++k) add(i, k);
    l.open = true;
}

// One in each byte of a word, and the close bit of eight rows' flags read
// as one word.
constexpr std::uint64_t kByteOnes = 0x0101010101010101u;
constexpr std::uint64_t kCloseBytes = kByteOnes * kEtaCloses;

// The close bits of the eight flags from `at` on, one in each byte.
std::uint64_t close_bits(const std::uint8_t* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word & kCloseBytes;
}

// The first row among i .. m - 1 whose flags close an event time, m when
// none does: eight flags at a time.
std::int64_t next_close(const std::uint8_t* flags, std::int64_t i, std::int64_t m) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= m; i += 8) {
            const std::uint64_t word = close_bits(flags + i);
            if (word != 0) return i + std::countr_zero(word) / 8;
        }
    }
    for (; i < m; ++i)
        if ((flags[i] & kEtaCloses) != 0) return i;
    return m;
}

// Whether the closes among rows 0 .. m - 1 (flags) come more often than
// one in kLaneRows rows on average, counted eight flags at a time.
bool dense_closes(const std::uint8_t* flags, std::int64_t m) {
    std::int64_t closes = 0, i = 0;
    for (; i + 8 <= m; i += 8) {
        // Each byte's close bit moved to its lowest bit, and the bytes
        // added up in the top byte by the multiply (at most 8).
        closes += static_cast<std::int64_t>(((close_bits(flags + i) / kEtaCloses) * kByteOnes) >> 56);
    }
    for (; i < m; ++i) closes += (flags[i] & kEtaCloses) != 0 ? 1 : 0;
    return closes * kLaneRows > m;
}

// Brings the chains' sums since the last close (not their ll) into the
// sums S0 .. weight.
[[gnu::always_inline]] inline void fold_lanes(double& S0, double& T0, double& events, double& weight, LaneSums& l) {
    if (!l.open) return;
    S0 += take_lanes(l.S0);
    T0 += take_lanes(l.T0);
    events += take_lanes(l.events);
    weight += take_lanes(l.weight);
    l.open = false;
}

// The rows of one block whose anchor stays, from, m and flags the block's:
// each stretch up to and including a closing row added to the chains (or,
// short, one row after another to the sums), then closed; the chains
// folded into s at the block's end too, so that no other path through the
// rows need know of them. The sums are kept in local variables, so that
// they stay in registers.
template <bool Efron, bool Weighted>
void take_block(PassSums& s, const BlockRows& b, const std::uint8_t* flags, std::int64_t m, CloseRecorder& out) {
    LaneSums l;
    double S0 = s.S0, T0 = s.T0, events = s.events, weight = s.eventWeight, ll = s.ll;
    for (std::int64_t i = 0; i < m;) {
        const std::int64_t j = next_close(flags, i, m);
        const std::int64_t end = std::min(j + 1, m);
        if (end - i >= kLaneRows) {
            add_rows<Efron, Weighted>(l, b, i, end);
        } else {
            for (std::int64_t k = i; k < end; ++k) add_row<Efron, Weighted>(S0, T0, events, weight, ll, b, k);
        }
        if (j < m) {
            fold_lanes(S0, T0, events, weight, l);
            record_close(S0, T0, events, weight, s.anchor, out);
        }
        i = end;
    }
    fold_lanes(S0, T0, events, weight, l);
    s.S0 = S0;
    s.T0 = T0;
    s.events = events;
    s.eventWeight = weight;
    s.ll = ll + take_lanes(l.ll);
}

// ---- the chunks' steps

struct ChunkedPass {
    const EtaRows& rows;
    bool efron;
    const double* eta;
    ColumnView x;
    double delta;
    EtaChunk* chunks;
};

// Step 1 for chunk c: its own pass begun afresh, recording its closes.
// A block a time (pass_rows): its etas and their distances in one loop,
// the exp of the distances in one vector loop, its event factors, then the
// stretches between closes on the chains (take_block). A block in which
// some row moves the anchor goes row by row (record_row), and so does one
// whose closes come so often (distinct event times) that the chains would
// not repay their folds.
// Work arrays: ce and fe, one block's each (BlockRows).
template <bool Efron, bool Weighted>
void own_sums(const ChunkedPass& p, EtaChunk& c) {
    CloseRecorder out{c.closes};
    PassSums s;
    const EtaRows& r = p.rows;
    double ce[kBlockRows], fe[kBlockRows];
    auto take = [&](PassSums& t, std::int64_t i, double e, double w) { record_row<Efron, Weighted>(t, r, i, e, w, out); };
    auto rows = row_by_row(take);
    pass_rows(s, p.x, p.eta, p.delta, c.first, c.end, take,
              [&](PassSums& t, std::int64_t from, std::int64_t m, const double* e, const double* w) {
                  if (dense_closes(r.flags + from, m)) return rows(t, from, m, e, w);
                  event_factors<Weighted>(r, from, m, ce, fe);
                  const BlockRows b{e, w, Weighted ? r.c + from : nullptr, ce, fe};
                  take_block<Efron, Weighted>(t, b, r.flags + from, m, out);
              });
    c.closeCount = out.count;
    c.logLik = s.ll;
    c.total = s.S0;
    c.totalAnchor = s.anchor;
}

void own_sums_of(const ChunkedPass& p, std::int32_t k) {
    EtaChunk& c = p.chunks[k];
    const bool weighted = p.rows.c != nullptr;
    if (p.efron) weighted ? own_sums<true, true>(p, c) : own_sums<true, false>(p, c);
    else weighted ? own_sums<false, true>(p, c) : own_sums<false, false>(p, c);
}

// Step 2: each chunk's prefix, the totals of the chunks before it added in
// chunk order at the larger anchor.
void set_prefixes(EtaChunk* chunks, std::int32_t count) {
    double P = 0.0, G = 0.0;
    for (std::int32_t k = 1; k < count; ++k) {
        const EtaChunk& before = chunks[k - 1];
        if (k == 1) {
            P = before.total;
            G = before.totalAnchor;
        } else if (before.totalAnchor > G) {
            P = P * std::exp(G - before.totalAnchor) + before.total;
            G = before.totalAnchor;
        } else {
            P += before.total * std::exp(before.totalAnchor - G);
        }
        chunks[k].prefix = P;
        chunks[k].prefixAnchor = G;
        chunks[k].hasPrefix = true;
    }
    chunks[0].hasPrefix = false;
}

// A close's sums brought to the larger of its anchor a and the prefix's G
// (step 3): S0 own + prefix and T0 own at `at`. Formed again only when a
// moves, which it seldom does within a chunk.
struct CloseScale {
    double anchor = 0.0, own = 1.0, prefix = 0.0, at = 0.0;
    bool formed = false;
};

void scale_close(const EtaChunk& c, double a, CloseScale& s) {
    if (s.formed && a == s.anchor) return;
    s.formed = true;
    s.anchor = a;
    if (!c.hasPrefix) {
        s.own = 1.0;
        s.prefix = 0.0;
        s.at = a;
    } else if (a >= c.prefixAnchor) {
        s.at = a;
        s.own = 1.0;
        s.prefix = c.prefix * std::exp(c.prefixAnchor - a);
    } else {
        s.at = c.prefixAnchor;
        s.own = std::exp(a - c.prefixAnchor);
        s.prefix = c.prefix;
    }
}

// The closes of step 3 taken a block at a time: their logs' arguments
// gathered, the logs in one vector loop (log_poly_rows), then the terms.
constexpr std::int64_t kCloseBlock = 256;
// Breslow's closes of chunk c: sum over them of -d (log S0 + at), S0 and
// at as scale_close brings them together (once for each run of closes at
// one anchor); the terms of a block's close k added to chain k mod 4, the
// chains added in one fixed order at the end. The chains are named
// variables, so that they stay in registers.
double breslow_closes(const EtaChunk& c) {
    double S[kCloseBlock], at[kCloseBlock], d[kCloseBlock], logs[kCloseBlock];
    double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0;
    CloseScale scale;
    for (std::int64_t from = 0; from < c.closeCount; from += kCloseBlock) {
        const std::int64_t m = std::min(kCloseBlock, c.closeCount - from);
        const EtaClose* r = c.closes + from;
        for (std::int64_t i = 0; i < m;) {
            const double a = r[i].anchor;
            scale_close(c, a, scale);
            const double own = scale.own, prefix = scale.prefix, shared = scale.at;
            for (; i < m && r[i].anchor == a; ++i) {
                S[i] = r[i].S0 * own + prefix;
                at[i] = shared;
                d[i] = r[i].events;
            }
        }
        log_poly_rows(S, logs, m);
        std::int64_t i = 0;
        for (; i + 4 <= m; i += 4) {
            l0 -= d[i] * (logs[i] + at[i]);
            l1 -= d[i + 1] * (logs[i + 1] + at[i + 1]);
            l2 -= d[i + 2] * (logs[i + 2] + at[i + 2]);
            l3 -= d[i + 3] * (logs[i + 3] + at[i + 3]);
        }
        if (i < m) l0 -= d[i] * (logs[i] + at[i]);
        if (i + 1 < m) l1 -= d[i + 1] * (logs[i + 1] + at[i + 1]);
        if (i + 2 < m) l2 -= d[i + 2] * (logs[i + 2] + at[i + 2]);
    }
    return (l0 + l1) + (l2 + l3);
}

// Efron's closes of chunk c: sum over them of m (-sum_k log(S0 - k/d T0)
// - terms at), k < terms = floor(d), m = weight / d; a close of more
// terms than kLoopedTerms from the closed form (close_term). The
// arguments of a block of closes gathered (room for kEfronArguments, at
// least one close's), their logs taken together, the terms added in close
// order.
constexpr std::int64_t kEfronArguments = 2 * static_cast<std::int64_t>(kLoopedTerms);
double efron_closes(const EtaChunk& c) {
    struct Gathered {
        std::int64_t first, terms;
        double factor, at;
    };
    std::vector<double> arguments, logs;
    Gathered gathered[kCloseBlock];
    std::int64_t count = 0, used = 0;
    double ll = 0.0;
    const auto add_gathered = [&] {
        log_poly_rows(arguments.data(), logs.data(), used);
        for (std::int64_t q = 0; q < count; ++q) {
            double logInv = 0.0;
            for (std::int64_t k = 0; k < gathered[q].terms; ++k) logInv -= logs[gathered[q].first + k];
            ll += gathered[q].factor * (logInv - static_cast<double>(gathered[q].terms) * gathered[q].at);
        }
        count = 0;
        used = 0;
    };
    arguments.resize(kEfronArguments);
    logs.resize(kEfronArguments);
    CloseScale scale;
    for (std::int64_t i = 0; i < c.closeCount; ++i) {
        const EtaClose& r = c.closes[i];
        scale_close(c, r.anchor, scale);
        const double S0 = r.S0 * scale.own + scale.prefix, T0 = r.T0 * scale.own;
        if (r.events >= kLoopedTerms + 1.0) {
            add_gathered();
            ll += close_term(true, S0, T0, r.events, r.weight, scale.at);
            continue;
        }
        const auto terms = static_cast<std::int64_t>(r.events);
        if (used + terms > kEfronArguments || count == kCloseBlock) add_gathered();
        gathered[count++] = Gathered{used, terms, r.weight / r.events, scale.at};
        for (std::int64_t k = 0; k < terms; ++k) arguments[used++] = S0 - static_cast<double>(k) / r.events * T0;
    }
    add_gathered();
    return ll;
}

// Step 3 for chunk c: its log likelihood, its events' part and the terms
// of its closes, each close's own sums (at its anchor a) and the prefix P
// (at G) brought to max(a, G).
double chunk_log_likelihood(const EtaChunk& c, bool efron) {
    return c.logLik + (efron ? efron_closes(c) : breslow_closes(c));
}

// The passes of a batch of trial changes (chunked_eta_log_likelihoods):
// job k is trial k / count's chunk k % count, in the trial's copy of the
// chunks, which is chunks[k].
struct TrialBatch {
    const EtaRows& rows;
    bool efron;
    const double* eta;
    ColumnView x;
    const double* deltas;
    EtaChunk* chunks;
    std::int32_t count;
};

ChunkedPass trial_pass(const TrialBatch& t, std::int32_t k) {
    const std::int32_t d = k / t.count;
    return ChunkedPass{t.rows, t.efron, t.eta, t.x, t.deltas[d], t.chunks + d * t.count};
}

// The passes' step 1 built for wider vectors as well, every routine it
// calls that this file defines inlined into each build (flatten); no
// contraction (the file's compile options) and no sum reassociated, so
// every build gives the same numbers.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TAVRO_PASS_CLONES __attribute__((target_clones("avx512f", "avx2", "default"), flatten))
#else
#define TAVRO_PASS_CLONES
#endif

// Step 1 for job k on the crew.
TAVRO_PASS_CLONES void own_sums_job(void* data, std::int32_t k) {
    const auto* t = static_cast<const TrialBatch*>(data);
    own_sums_of(trial_pass(*t, k), k % t->count);
}

// Step 3 for job k on the crew: its chunk's log likelihood.
void closes_job(void* data, std::int32_t k) {
    const auto* t = static_cast<const TrialBatch*>(data);
    EtaChunk& c = t->chunks[k];
    c.closesLogLik = chunk_log_likelihood(c, t->efron);
}

// The view of design column `column` (-1: none) of a stratum's rows.
ColumnView column_view(const EtaRows& rows, std::int32_t column) {
    if (column < 0) return ColumnView{};
    if (rows.columns != nullptr) return ColumnView{rows.columns + column * rows.count, 1};
    return ColumnView{rows.rows + rows.layout.x + column, rows.layout.width};
}


// ---- trial values of one column passed together

// The trials of a shared pass: their changes of the column, the smallest
// and largest, and whether they step evenly (ratio), so that a row's
// weights follow one another by a factor: w_t = w_(t-1) exp(step x).
struct SharedTrials {
    const double* deltas;
    std::int32_t trials;
    double low, high;
    bool ratio;
    double step;
};

// A shared pass's running sums: per trial S0 and T0, at one anchor; the
// events' frequency and weight, and their c eta and c x, which every trial
// shares (a trial's c e is c eta + delta c x).
struct SharedSums {
    double S0[kEtaSharedTrials] = {}, T0[kEtaSharedTrials] = {};
    double events = 0.0, weight = 0.0, llEta = 0.0, llX = 0.0;
    double anchor = 0.0, threshold = 0.0;
    bool anchored = false;
};

// sum a[i] b[i] (b null: sum a[i]) over i = from .. end - 1, in kLanes
// chains added in their fixed order (named variables, so that they stay in
// registers).
static_assert(kLanes == 4);
double lane_dot(const double* a, const double* b, std::int64_t from, std::int64_t end) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::int64_t i = from;
    if (b == nullptr) {
        for (; i + kLanes <= end; i += kLanes) {
            s0 += a[i];
            s1 += a[i + 1];
            s2 += a[i + 2];
            s3 += a[i + 3];
        }
        for (; i < end; ++i) s0 += a[i];
    } else {
        for (; i + kLanes <= end; i += kLanes) {
            s0 += a[i] * b[i];
            s1 += a[i + 1] * b[i + 1];
            s2 += a[i + 2] * b[i + 2];
            s3 += a[i + 3] * b[i + 3];
        }
        for (; i < end; ++i) s0 += a[i] * b[i];
    }
    return (s0 + s1) + (s2 + s3);
}

// The shared pass's close: when the event time has events, each trial's
// sums recorded in its copy of chunk k (copy t: chunks[t count + k]) and
// the next time's begun.
void record_shared_close(SharedSums& s, const SharedTrials& t, EtaChunk* chunks, std::int32_t count, std::int32_t k) {
    if (s.events == 0.0) return;
    for (std::int32_t d = 0; d < t.trials; ++d) {
        EtaChunk& c = chunks[d * count + k];
        c.closes[c.closeCount++] = EtaClose{s.S0[d], s.T0[d], s.events, s.weight, s.anchor};
        s.T0[d] = 0.0;
    }
    s.events = 0.0;
    s.weight = 0.0;
}

// Sets the anchor at the first row, or moves it up to top when top exceeds
// the threshold, every trial's sums rescaled to it.
void place_shared_anchor(SharedSums& s, std::int32_t trials, double top) {
    if (s.anchored && top <= s.threshold) return;
    if (s.anchored) {
        const double factor = exp_poly_row(s.anchor - top);
        for (std::int32_t d = 0; d < trials; ++d) {
            s.S0[d] *= factor;
            s.T0[d] *= factor;
        }
    }
    s.anchored = true;
    s.anchor = top;
    s.threshold = top + kAnchorSpan;
}

// One block's rows as the shared pass reads them: the column's values
// (when they are not one after another in memory), each row's highest
// trial eta (then the exp's arguments), ce and fe (event_factors), a
// trial's weights w and the rows' factors r between evenly stepped trials.
struct SharedBlock {
    double x[kBlockRows], top[kBlockRows];
    double ce[kBlockRows], fe[kBlockRows];
    double w[kBlockRows], r[kBlockRows];
};

// The closes of one block of a shared pass that record: the rows up to
// each (at: the row after it), its event time's count and weight.
struct BlockCloses {
    const std::int64_t* at;
    const double* events;
    const double* weights;
    std::int32_t count;
};

// K evenly stepped trials' sums over one block of a shared pass in one loop
// over its rows, every trial's sums in registers: row i's c w_t for t = 0
// .. K - 1 formed as (c w_0) r^t, r = exp(step x), and added to trial t's
// S0 (and, an event, to its T0), which each close records in the trial's
// copy of chunk k.
template <int K, bool Efron, bool Weighted>
void ratio_block(SharedSums& s, const SharedBlock& b, const double* c, std::int64_t m, const BlockCloses& closes,
                 EtaChunk* chunks, std::int32_t count, std::int32_t k) {
    double S0[K], T0[K];
    for (int t = 0; t < K; ++t) {
        S0[t] = s.S0[t];
        T0[t] = s.T0[t];
    }
    std::int64_t i = 0;
    for (std::int32_t q = 0; q <= closes.count; ++q) {
        const std::int64_t end = q < closes.count ? closes.at[q] : m;
        for (; i < end; ++i) {
            const double r = b.r[i];
            double v = Weighted ? c[i] * b.w[i] : b.w[i];
            double u = Efron ? b.ce[i] * b.w[i] : 0.0;
            // Unrolled, so that the sums stay in registers.
#pragma GCC unroll 8
            for (int t = 0; t < K; ++t) {
                S0[t] += v;
                v *= r;
                if constexpr (Efron) {
                    T0[t] += u;
                    u *= r;
                }
            }
        }
        if (q == closes.count) break;
#pragma GCC unroll 8
        for (int t = 0; t < K; ++t) {
            EtaChunk& copy = chunks[t * count + k];
            copy.closes[copy.closeCount++] = EtaClose{S0[t], T0[t], closes.events[q], closes.weights[q], s.anchor};
            T0[t] = 0.0;
        }
    }
    for (int t = 0; t < K; ++t) {
        s.S0[t] = S0[t];
        s.T0[t] = T0[t];
    }
}

// ratio_block for `trials` of them: false for more than kMostRatioTrials,
// which go trial by trial.
constexpr std::int32_t kMostRatioTrials = 8;
template <bool Efron, bool Weighted>
bool ratio_block_of(std::int32_t trials, SharedSums& s, const SharedBlock& b, const double* c, std::int64_t m,
                    const BlockCloses& closes, EtaChunk* chunks, std::int32_t count, std::int32_t k) {
    switch (trials) {
    case 2: ratio_block<2, Efron, Weighted>(s, b, c, m, closes, chunks, count, k); return true;
    case 3: ratio_block<3, Efron, Weighted>(s, b, c, m, closes, chunks, count, k); return true;
    case 4: ratio_block<4, Efron, Weighted>(s, b, c, m, closes, chunks, count, k); return true;
    case 5: ratio_block<5, Efron, Weighted>(s, b, c, m, closes, chunks, count, k); return true;
    case 6: ratio_block<6, Efron, Weighted>(s, b, c, m, closes, chunks, count, k); return true;
    case 7: ratio_block<7, Efron, Weighted>(s, b, c, m, closes, chunks, count, k); return true;
    case kMostRatioTrials: ratio_block<kMostRatioTrials, Efron, Weighted>(s, b, c, m, closes, chunks, count, k); return true;
    default: return false;
    }
}

// The largest of top[i], i < m, on kTopLanes chains side by side
// (a running maximum would wait on each comparison in turn); -inf for
// none. A NaN is passed over, as the comparison with the threshold would
// pass it.
constexpr std::int64_t kTopLanes = 8;
double block_top(const double* top, std::int64_t m) {
    double lanes[kTopLanes];
    std::fill(lanes, lanes + kTopLanes, -std::numeric_limits<double>::infinity());
    std::int64_t i = 0;
    for (; i + kTopLanes <= m; i += kTopLanes)
        for (std::int64_t k = 0; k < kTopLanes; ++k) lanes[k] = top[i + k] > lanes[k] ? top[i + k] : lanes[k];
    for (std::int64_t k = 0; i < m; ++i, ++k) lanes[k] = top[i] > lanes[k] ? top[i] : lanes[k];
    double most = lanes[0];
    for (std::int64_t k = 1; k < kTopLanes; ++k) most = lanes[k] > most ? lanes[k] : most;
    return most;
}

// Step 1 of a shared pass for chunk k: its own pass begun afresh, every
// trial's sums at one anchor (moved up as a row's highest trial eta
// exceeds it by kAnchorSpan), its closes recorded in every trial's copy.
// Per block: the rows' eta and values, the highest trial eta (a block in
// which some row moves the anchor goes row by row); the shared sums and
// the closes that record; then trial by trial the weights (evenly stepped
// changes: exp at the first trial, then one factor each; else exp each)
// and the sums between those closes (up to kMostRatioTrials evenly
// stepped ones in one loop over the rows).
template <bool Efron, bool Weighted>
void shared_own_sums(const EtaRows& r, const double* eta, ColumnView x, const SharedTrials& t, EtaChunk* chunks,
                     std::int32_t count, std::int32_t k) {
    const EtaChunk& chunk = chunks[k];
    for (std::int32_t d = 0; d < t.trials; ++d) chunks[d * count + k].closeCount = 0;
    SharedSums s;
    SharedBlock b;
    std::int64_t at[kBlockRows];  // the block's recording closes: the rows after them
    double events[kBlockRows], weights[kBlockRows];
    for (std::int64_t from = chunk.first; from < chunk.end; from += kBlockRows) {
        const std::int64_t m = std::min(kBlockRows, chunk.end - from);
        const double* e = eta + from;
        const double* xs = b.x;
        if (x.stride == 1) xs = x.at + from;
        else
            for (std::int64_t i = 0; i < m; ++i) b.x[i] = x.at[(from + i) * x.stride];
        for (std::int64_t i = 0; i < m; ++i) b.top[i] = std::max(e[i] + t.low * xs[i], e[i] + t.high * xs[i]);
        if (!s.anchored) place_shared_anchor(s, t.trials, b.top[0]);
        const bool above = block_top(b.top, m) > s.threshold;
        event_factors<Weighted>(r, from, m, b.ce, b.fe);
        // An event time's count: its frequency (Efron) or d (Breslow).
        const double* fe = Efron && Weighted ? b.fe : b.ce;
        const double* c = Weighted ? r.c + from : nullptr;
        const std::uint8_t* flags = r.flags + from;
        if (above) {
            // Row by row, the anchor placed before each row.
            for (std::int64_t i = 0; i < m; ++i) {
                place_shared_anchor(s, t.trials, b.top[i]);
                const double ci = Weighted ? c[i] : 1.0;
                for (std::int32_t d = 0; d < t.trials; ++d) {
                    const double w = exp_poly_row(e[i] + t.deltas[d] * xs[i] - s.anchor);
                    s.S0[d] += ci * w;
                    if constexpr (Efron) s.T0[d] += b.ce[i] * w;
                }
                s.events += fe[i];
                s.weight += b.ce[i];
                s.llEta += b.ce[i] * e[i];
                s.llX += b.ce[i] * xs[i];
                if ((flags[i] & kEtaCloses) != 0) record_shared_close(s, t, chunks, count, k);
            }
            continue;
        }
        // The shared sums, and the closes that record with theirs.
        s.llEta += lane_dot(b.ce, e, 0, m);
        s.llX += lane_dot(b.ce, xs, 0, m);
        std::int32_t closes = 0;
        for (std::int64_t i = 0; i < m;) {
            const std::int64_t j = next_close(flags, i, m);
            const std::int64_t end = std::min(j + 1, m);
            s.events += lane_dot(fe, nullptr, i, end);
            if constexpr (Efron) s.weight += lane_dot(b.ce, nullptr, i, end);
            if (j < m && s.events != 0.0) {
                at[closes] = end;
                events[closes] = s.events;
                weights[closes++] = s.weight;
                s.events = 0.0;
                s.weight = 0.0;
            }
            i = end;
        }
        // Trial by trial: the weights, then the sums between the closes.
        if (t.ratio) {
            for (std::int64_t i = 0; i < m; ++i) b.top[i] = e[i] + t.deltas[0] * xs[i] - s.anchor;
            exp_poly_rows(b.top, b.w, m);
            for (std::int64_t i = 0; i < m; ++i) b.top[i] = t.step * xs[i];
            exp_poly_rows(b.top, b.r, m);
            const BlockCloses blockCloses{at, events, weights, closes};
            if (ratio_block_of<Efron, Weighted>(t.trials, s, b, c, m, blockCloses, chunks, count, k)) continue;
        }
        for (std::int32_t d = 0; d < t.trials; ++d) {
            if (!t.ratio) {
                for (std::int64_t i = 0; i < m; ++i) b.top[i] = e[i] + t.deltas[d] * xs[i] - s.anchor;
                exp_poly_rows(b.top, b.w, m);
            } else if (d > 0) {
                for (std::int64_t i = 0; i < m; ++i) b.w[i] *= b.r[i];
            }
            EtaChunk& copy = chunks[d * count + k];
            double S0 = s.S0[d], T0 = s.T0[d];
            std::int64_t i = 0;
            for (std::int32_t q = 0; q <= closes; ++q) {
                const std::int64_t end = q < closes ? at[q] : m;
                S0 += lane_dot(b.w, c, i, end);
                if constexpr (Efron) T0 += lane_dot(b.w, b.ce, i, end);
                if (q < closes) {
                    copy.closes[copy.closeCount++] = EtaClose{S0, T0, events[q], weights[q], s.anchor};
                    T0 = 0.0;
                }
                i = end;
            }
            s.S0[d] = S0;
            s.T0[d] = T0;
        }
    }
    for (std::int32_t d = 0; d < t.trials; ++d) {
        EtaChunk& copy = chunks[d * count + k];
        copy.logLik = s.llEta + t.deltas[d] * s.llX;
        copy.total = s.S0[d];
        copy.totalAnchor = s.anchor;
    }
}

// The jobs of a shared pass: chunk k's own sums for every trial (step 1),
// and its closes' terms for every trial (step 3).
struct SharedBatch {
    const EtaRows& rows;
    bool efron;
    const double* eta;
    ColumnView x;
    SharedTrials trials;
    EtaChunk* chunks;
    std::int32_t count;
};

TAVRO_PASS_CLONES void shared_own_sums_job(void* data, std::int32_t k) {
    const auto* s = static_cast<const SharedBatch*>(data);
    const bool weighted = s->rows.c != nullptr;
    if (s->efron) {
        if (weighted) shared_own_sums<true, true>(s->rows, s->eta, s->x, s->trials, s->chunks, s->count, k);
        else shared_own_sums<true, false>(s->rows, s->eta, s->x, s->trials, s->chunks, s->count, k);
    } else {
        if (weighted) shared_own_sums<false, true>(s->rows, s->eta, s->x, s->trials, s->chunks, s->count, k);
        else shared_own_sums<false, false>(s->rows, s->eta, s->x, s->trials, s->chunks, s->count, k);
    }
}

void shared_closes_job(void* data, std::int32_t k) {
    const auto* s = static_cast<const SharedBatch*>(data);
    for (std::int32_t d = 0; d < s->trials.trials; ++d) {
        EtaChunk& c = s->chunks[d * s->count + k];
        c.closesLogLik = chunk_log_likelihood(c, s->efron);
    }
}

// Changes count as evenly stepped within this many rounding errors.
constexpr double kEvenStepUlps = 16.0;

// Whether changes step evenly: each within a few rounding errors of
// magnitude (the size of the values they are differences of) of the line
// through the first and last.
bool even_steps(const double* deltas, std::int32_t trials, double magnitude) {
    if (trials < 3) return true;
    const double step = (deltas[trials - 1] - deltas[0]) / (trials - 1);
    const double slack = kEvenStepUlps * std::numeric_limits<double>::epsilon() * magnitude;
    for (std::int32_t d = 1; d + 1 < trials; ++d)
        if (!(std::fabs(deltas[d] - (deltas[0] + d * step)) <= slack)) return false;
    return true;
}

}  // namespace

double eta_log_likelihood(const RiskRowLayout& L, bool efron, const double* rows, std::int64_t count, const double* eta,
                          std::int32_t column, double delta) {
    PassSums s;
    auto close = [efron](PassSums& t) { t.ll += close_term(efron, t.S0, t.T0, t.events, t.eventWeight, t.anchor); };
    const ColumnView x{column >= 0 ? rows + L.x + column : nullptr, L.width};
    auto take = [&](PassSums& t, std::int64_t i, double e, double w) {
        take_row(t, L, efron, rows + i * L.width, e, w, close);
    };
    pass_rows(s, x, eta, delta, 0, count, take, row_by_row(take));
    return s.ll;
}

std::int32_t eta_chunk_count(std::int64_t n) {
    if (n < kEtaSplitRows) return 1;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n / kEtaChunkRows, 2, kEtaMaxChunks));
}

std::int32_t eta_crew_threads(std::int32_t threads, std::int64_t n) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n / kEtaRowsPerThread, 1, std::max(threads, 1)));
}

std::int64_t closing_rows(const RiskRowLayout& L, const double* rows, std::int64_t first, std::int64_t end) {
    std::int64_t closes = 0;
    for (std::int64_t r = first; r < end; ++r)
        if (tie_closes(rows[r * L.width + L.tieCode])) ++closes;
    return closes;
}

void fill_eta_rows(EtaRows& r, std::uint8_t* flags, double* c, double* f, double* columns) {
    const RiskRowLayout& L = r.layout;
    for (std::int64_t i = 0; i < r.count; ++i) {
        const double* row = r.rows + i * L.width;
        const double code = row[L.tieCode];
        flags[i] = static_cast<std::uint8_t>((row_status(code) == RowStatus::Event ? kEtaEvent : 0) |
                                             (tie_closes(code) ? kEtaCloses : 0));
        const double frequency = L.freq >= 0 ? row[L.freq] : 1.0;
        if (c != nullptr) c[i] = frequency * (L.weight >= 0 ? row[L.weight] : 1.0);
        if (f != nullptr) f[i] = frequency;
        if (columns != nullptr)
            for (std::int32_t j = 0; j < L.columns; ++j) columns[j * r.count + i] = row[L.x + j];
    }
    r.flags = flags;
    r.c = c;
    r.f = f;
    r.columns = columns;
}

double chunked_eta_log_likelihood(const EtaRows& rows, bool efron, const double* eta, std::int32_t column, double delta,
                                  EtaChunk* chunks, std::int32_t count, ChunkCrew* crew) {
    double ll = 0.0;
    chunked_eta_log_likelihoods(rows, efron, eta, column, &delta, 1, chunks, count, crew, &ll);
    return ll;
}

void chunked_eta_log_likelihoods(const EtaRows& rows, bool efron, const double* eta, std::int32_t column,
                                 const double* deltas, std::int32_t trials, EtaChunk* chunks, std::int32_t count,
                                 ChunkCrew* crew, double* out) {
    TrialBatch t{rows, efron, eta, column_view(rows, column), deltas, chunks, count};
    const std::int32_t jobs = trials * count;
    run_crew_batch(crew, jobs, &own_sums_job, &t);
    std::int64_t closes = 0;
    for (std::int32_t d = 0; d < trials; ++d) set_prefixes(chunks + d * count, count);
    for (std::int32_t k = 0; k < jobs; ++k) closes += chunks[k].closeCount;
    run_crew_batch(closes >= kEtaCrewCloses ? crew : nullptr, jobs, &closes_job, &t);
    for (std::int32_t d = 0; d < trials; ++d) {
        double ll = 0.0;
        for (std::int32_t k = 0; k < count; ++k) ll += chunks[d * count + k].closesLogLik;
        out[d] = ll;
    }
}

bool eta_trials_share(const double* deltas, std::int32_t trials, double xMax) {
    if (trials < 2 || trials > kEtaSharedTrials) return false;
    const auto [low, high] = std::minmax_element(deltas, deltas + trials);
    return (*high - *low) * xMax <= kEtaSharedSpread;
}

void shared_eta_log_likelihoods(const EtaRows& rows, bool efron, const double* eta, std::int32_t column,
                                const double* deltas, std::int32_t trials, double magnitude, EtaChunk* chunks,
                                std::int32_t count, ChunkCrew* crew, double* out) {
    const auto [low, high] = std::minmax_element(deltas, deltas + trials);
    SharedTrials t{deltas, trials, *low, *high, even_steps(deltas, trials, magnitude),
                   (deltas[trials - 1] - deltas[0]) / std::max(trials - 1, 1)};
    SharedBatch s{rows, efron, eta, column_view(rows, column), t, chunks, count};
    run_crew_batch(crew, count, &shared_own_sums_job, &s);
    std::int64_t closes = 0;
    for (std::int32_t d = 0; d < trials; ++d) set_prefixes(chunks + d * count, count);
    for (std::int32_t k = 0; k < trials * count; ++k) closes += chunks[k].closeCount;
    run_crew_batch(closes >= kEtaCrewCloses ? crew : nullptr, count, &shared_closes_job, &s);
    for (std::int32_t d = 0; d < trials; ++d) {
        double ll = 0.0;
        for (std::int32_t k = 0; k < count; ++k) ll += chunks[d * count + k].closesLogLik;
        out[d] = ll;
    }
}

}  // namespace tavro
