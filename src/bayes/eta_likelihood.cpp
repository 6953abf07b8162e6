#include "bayes/eta_likelihood.h"

#include <algorithm>
#include <cmath>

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

// Whether a row among e[0..m) moves the anchor: an or over the rows rather
// than a running maximum, which the compiler cannot vectorise.
bool moves_anchor(const PassSums& s, const double* e, std::int64_t m) {
    bool above = false;
    for (std::int64_t i = 0; i < m; ++i) above |= e[i] > s.threshold;
    return above;
}

// Sets the anchor at the first row, or moves it up to e when e exceeds the
// threshold, rescaling the sums to it.
void place_anchor(PassSums& s, double e) {
    if (s.anchored && e <= s.threshold) return;
    if (s.anchored) {
        const double factor = exp_row(s.anchor - e);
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
    if ((flags & kEtaCloses) == 0 || s.events == 0.0) return;
    out.closes[out.count++] = EtaClose{s.S0, s.T0, s.events, s.eventWeight, s.anchor};
    s.T0 = 0.0;
    s.eventWeight = 0.0;
    s.events = 0.0;
}

// The pass over rows first .. end - 1 into sums, take(s, i, e, w) taking
// in row i; x the trial's column.
// Work arrays: e, d and w, one block's etas, their distances above the
// anchor and the exp of those.
// The sums are kept in a local copy, which no store through a row or
// record pointer can alias, so that they stay in registers.
template <class Take>
void pass_rows(PassSums& sums, ColumnView x, const double* eta, double delta, std::int64_t first, std::int64_t end,
               Take take) {
    PassSums s = sums;
    double e[kBlockRows], d[kBlockRows], w[kBlockRows];
    for (std::int64_t from = first; from < end; from += kBlockRows) {
        const std::int64_t m = std::min(kBlockRows, end - from);
        trial_etas(x, eta, delta, from, m, e);
        // The first row sets the anchor; a block in which some row moves it
        // goes row by row.
        if (!s.anchored) place_anchor(s, e[0]);
        if (moves_anchor(s, e, m)) {
            for (std::int64_t i = 0; i < m; ++i) {
                place_anchor(s, e[i]);
                take(s, from + i, e[i], exp_row(e[i] - s.anchor));
            }
            continue;
        }
        for (std::int64_t i = 0; i < m; ++i) d[i] = e[i] - s.anchor;
        exp_rows(d, w, m);
        for (std::int64_t i = 0; i < m; ++i) take(s, from + i, e[i], w[i]);
    }
    sums = s;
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
template <bool Efron, bool Weighted>
void own_sums(const ChunkedPass& p, EtaChunk& c) {
    CloseRecorder out{c.closes};
    PassSums s;
    const EtaRows& r = p.rows;
    pass_rows(s, p.x, p.eta, p.delta, c.first, c.end,
              [&](PassSums& t, std::int64_t i, double e, double w) { record_row<Efron, Weighted>(t, r, i, e, w, out); });
    c.closeCount = out.count;
    c.logLik = s.ll;
    c.total = s.S0;
    c.totalAnchor = s.anchor;
}

void own_sums_job(void* data, std::int32_t k) {
    const auto* p = static_cast<const ChunkedPass*>(data);
    EtaChunk& c = p->chunks[k];
    const bool weighted = p->rows.c != nullptr;
    if (p->efron) weighted ? own_sums<true, true>(*p, c) : own_sums<true, false>(*p, c);
    else weighted ? own_sums<false, true>(*p, c) : own_sums<false, false>(*p, c);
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

// Step 3 for chunk c: its log likelihood, its events' part and the terms
// of its closes, each close's own sums (at its anchor a) and the prefix P
// (at G) brought to max(a, G); the factors are formed again only when the
// chunk's anchor has moved.
double chunk_log_likelihood(const EtaChunk& c, bool efron) {
    double ll = c.logLik;
    double lastAnchor = 0.0, ownFactor = 1.0, prefixPart = 0.0, at = 0.0;
    bool formed = false;
    for (std::int64_t i = 0; i < c.closeCount; ++i) {
        const EtaClose& r = c.closes[i];
        if (!c.hasPrefix) {
            ll += close_term(efron, r.S0, r.T0, r.events, r.weight, r.anchor);
            continue;
        }
        if (!formed || r.anchor != lastAnchor) {
            formed = true;
            lastAnchor = r.anchor;
            if (r.anchor >= c.prefixAnchor) {
                at = r.anchor;
                ownFactor = 1.0;
                prefixPart = c.prefix * std::exp(c.prefixAnchor - r.anchor);
            } else {
                at = c.prefixAnchor;
                ownFactor = std::exp(r.anchor - c.prefixAnchor);
                prefixPart = c.prefix;
            }
        }
        ll += close_term(efron, r.S0 * ownFactor + prefixPart, r.T0 * ownFactor, r.events, r.weight, at);
    }
    return ll;
}

// Step 3 for chunk k on the crew: its log likelihood.
void closes_job(void* data, std::int32_t k) {
    const auto* p = static_cast<const ChunkedPass*>(data);
    EtaChunk& c = p->chunks[k];
    c.closesLogLik = chunk_log_likelihood(c, p->efron);
}

}  // namespace

double eta_log_likelihood(const RiskRowLayout& L, bool efron, const double* rows, std::int64_t count, const double* eta,
                          std::int32_t column, double delta) {
    PassSums s;
    auto close = [efron](PassSums& t) { t.ll += close_term(efron, t.S0, t.T0, t.events, t.eventWeight, t.anchor); };
    const ColumnView x{column >= 0 ? rows + L.x + column : nullptr, L.width};
    pass_rows(s, x, eta, delta, 0, count, [&](PassSums& t, std::int64_t i, double e, double w) {
        take_row(t, L, efron, rows + i * L.width, e, w, close);
    });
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
    const RiskRowLayout& L = rows.layout;
    ColumnView x;
    if (column >= 0 && rows.columns != nullptr) x = ColumnView{rows.columns + column * rows.count, 1};
    else if (column >= 0) x = ColumnView{rows.rows + L.x + column, L.width};
    ChunkedPass p{rows, efron, eta, x, delta, chunks};
    run_crew_batch(crew, count, &own_sums_job, &p);
    set_prefixes(chunks, count);
    std::int64_t closes = 0;
    for (std::int32_t k = 0; k < count; ++k) closes += chunks[k].closeCount;
    run_crew_batch(closes >= kEtaCrewCloses ? crew : nullptr, count, &closes_job, &p);
    double ll = 0.0;
    for (std::int32_t k = 0; k < count; ++k) ll += chunks[k].closesLogLik;
    return ll;
}

}  // namespace tavro
