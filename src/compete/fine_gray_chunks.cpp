#include "compete/fine_gray_chunks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>

#include "host/packed.h"
#include "likelihood/pass_chunk.h"
#include "likelihood/pass_kernels.h"
#include "linalg/dense/puddle_pool.h"

namespace tavro::compete {

namespace {

// A stratum is split from this many units of work on, a row costing the
// positive part's cross products, its three passes of p and kRowCost for
// the rest (its exponentials and fields), as the Cox passes count it.
constexpr std::int64_t kRowCost = 40;
constexpr std::int64_t kSplitWork = std::int64_t{4} << 20;
// Then into chunks of about kChunkRows rows, at most kMostChunks: the
// walks keep per group of a chunk some 6 p doubles on the thread that
// walks it.
constexpr std::int64_t kChunkRows = 4096;
constexpr std::int64_t kMostChunks = 256;

std::int32_t chunks_for(std::int64_t n, std::int64_t rowWork) {
    if (n * rowWork < kSplitWork) return 1;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n / kChunkRows, 1, kMostChunks));
}

// Sums (S1, S0), p + 1 doubles, at an anchor; empty while !set.
struct SumsAt {
    std::vector<double> s;
    double anchor = 0.0;
    bool set = false;

    void clear(std::int32_t p) {
        s.assign(static_cast<std::size_t>(p) + 1, 0.0);
        anchor = 0.0;
        set = false;
    }
    void add(const SumsAt& o) {
        if (o.set) add_at_anchor(s.data(), &anchor, &set, o.s.data(), o.anchor, static_cast<std::int64_t>(s.size()));
    }
    double s0() const { return s.back(); }
};

// Sums of e (x, 1), e = w exp(eta - anchor), added row by row: the anchor is
// the first row's eta and moves up to a row's eta when that exceeds it by
// more than 5, the sums rescaled then (fine_gray_pass.h).
struct RunningSums : SumsAt {
    double threshold = 0.0;

    // Adds a row; its e.
    double add_row(double w, double eta, const double* x) {
        move_anchor(eta);
        const double e = w * std::exp(eta - anchor);
        add_e(e, x);
        return e;
    }

    // The same row again, with the e that add_row gave for it at this point
    // of the same sequence of rows: the same sums without its exponential.
    void add_row_again(double e, double eta, const double* x) {
        move_anchor(eta);
        add_e(e, x);
    }

private:
    void move_anchor(double eta) {
        if (set && !(eta > threshold)) return;
        if (set) {
            const double f = std::exp(anchor - eta);
            for (double& v : s) v *= f;
        }
        set = true;
        anchor = eta;
        threshold = eta + 5.0;
    }
    void add_e(double e, const double* x) {
        const std::size_t p = s.size() - 1;
        double* __restrict sums = s.data();
        for (std::size_t k = 0; k < p; ++k) sums[k] += e * x[k];
        sums[p] += e;
    }
};

// An event group's hazard increment d / S0 at exp(scale), its G(t-), and
// the row after its last.
struct GroupTerms {
    double h = 0.0, scale = 0.0, g = 0.0;
    std::int64_t end = 0;
};

struct FgChunk {
    std::int64_t first = 0, end = 0;
    RunningSums ownR, ownC;    // step 1
    SumsAt priorR, laterC;     // step 2: R of the chunks before, C of those after
    double logLik = 0.0;       // step 3
    std::vector<double> xsum;  // step 1: the sum of its rows' x (p)
    std::vector<double> score, information, positive;  // steps 3 and 5 (positive: its diagonal)
    std::vector<GroupTerms> groups;
    ScaledSum lambda, beyond;  // sum of h, of G h over the chunk's groups
    EmptyRiskSet empty;
    ScaledSum lambdaLater, beyondPrior;  // step 4
    // The sandwich's meat: the chunk's weight and its sums of h xbar and of
    // G h xbar over its groups (step 3), those of the chunks before or after
    // it (step 4), the sum of its censoring terms e q / n^2 and that of the
    // chunks after it, and its part of the meat.
    double weight = 0.0, weightPrior = 0.0;
    ScaledVector meanSum, beyondMean, meanLater, beyondMeanPrior;
    std::vector<double> censorTerms, censorLater, meat;
    std::vector<double> deviation;  // scratch: a vector less the centre
    std::vector<double> spare;      // scratch: the sums e v that add_outer's unrolled form also forms
};

// The work a pass keeps while keep_fine_gray_work lasts.
// Per row: eta, its e in the R sums of its chunk (step 1, taken again by
// the walks of step 3 on), and, for a competing event, its e in the chunk's
// C sums. The arrays are not cleared when made: step 1 writes a row's
// values before any step reads them, so the pages of fresh arrays are
// first touched by the workers, side by side, rather than zeroed on the
// calling thread (some 24 MB at 10^6 rows, which took longer than a pass).
struct RowTerms {
    std::unique_ptr<double[]> eta, riskE, competingE;
    std::int64_t room = 0;

    // Room for n rows; arrays made before are kept when large enough.
    void make_room(std::int64_t n) {
        if (n <= room) return;
        for (auto* v : {&eta, &riskE, &competingE}) *v = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(n));
        room = n;
    }
};

// What the kept chunks and row terms hold after a likelihood pass: steps 1
// to 3 over these rows at this beta in this many chunks, with no empty
// risk set. The meat at the same beta starts from them.
struct PassKey {
    const double* rows = nullptr;
    std::int64_t n = 0;
    std::int32_t width = 0, chunks = 0;
    std::vector<double> beta;
    bool set = false;

    bool same(const StratumRows& s, const double* b, std::int32_t count) const {
        const auto bits = [](double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); };
        return set && rows == s.rows && n == s.n && width == s.layout.width && chunks == count &&
               std::equal(beta.begin(), beta.end(), b, bits);
    }
};

struct FgWork {
    bool keeping = false;
    bool inUse = false;
    std::vector<FgChunk> chunks;
    RowTerms rows;
    PassKey pass;
};
thread_local FgWork t_work;

// A walk's scratch: the C sums at each marked group of a chunk, p + 1 each,
// their anchors and whether they are set.
struct GroupSums {
    std::vector<double> sums, anchors;
    std::vector<char> set;
};
thread_local GroupSums t_groupSums;

struct Pass {
    const StratumRows& s;
    const double* beta;
    std::int32_t p;
    std::vector<FgChunk>& chunks;
    RowTerms& rows;
    bool meat = false;  // step 3 also sums what the meat wants
    std::vector<double> centre;  // the rows' mean x (step 2)
};

const double* row_of(const StratumRows& s, std::int64_t i) { return s.rows + i * s.layout.width; }

bool competing_row(const StratumRows& s, const double* r) {
    return r[s.layout.status] == kFineGrayCompeting && r[s.layout.g] > 0.0;
}

// The row after the last of the group (equal stop) that holds row i, within
// [i, end).
std::int64_t group_end(const StratumRows& s, std::int64_t i, std::int64_t end) {
    const double t = row_of(s, i)[s.layout.stop];
    std::int64_t j = i + 1;
    while (j < end && row_of(s, j)[s.layout.stop] == t) ++j;
    return j;
}

// The same found by halving: the rows stand latest stop first, so those of
// the group come first in [i, end). For the chunk bounds, which would
// otherwise walk half a group each.
std::int64_t group_end_halving(const StratumRows& s, std::int64_t i, std::int64_t end) {
    const double t = row_of(s, i)[s.layout.stop];
    std::int64_t lo = i + 1, hi = end;  // the end lies in [lo, hi]
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (row_of(s, mid)[s.layout.stop] == t) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The first row of the group that holds row i - 1, within [first, i).
std::int64_t group_start(const StratumRows& s, std::int64_t i, std::int64_t first) {
    const double t = row_of(s, i - 1)[s.layout.stop];
    std::int64_t j = i - 1;
    while (j > first && row_of(s, j - 1)[s.layout.stop] == t) --j;
    return j;
}

// Step 1: the chunk's linear predictors, its rows' R sums in row order and
// its competing rows' C sums the other way.
void totals_job(void* data, std::int32_t k) {
    auto& pass = *static_cast<Pass*>(data);
    const StratumRows& s = pass.s;
    const FineGrayRowLayout& l = s.layout;
    FgChunk& c = pass.chunks[static_cast<std::size_t>(k)];
    for (std::int64_t i = c.first; i < c.end; ++i) {
        const double* r = row_of(s, i);
        double eta = l.offset >= 0 ? r[l.offset] : 0.0;
        for (std::int32_t a = 0; a < pass.p; ++a) eta += r[l.x + a] * pass.beta[a];
        pass.rows.eta[static_cast<std::size_t>(i)] = eta;
        pass.rows.riskE[static_cast<std::size_t>(i)] = c.ownR.add_row(row_weight(s, r), eta, r + l.x);
        for (std::int32_t a = 0; a < pass.p; ++a) c.xsum[static_cast<std::size_t>(a)] += r[l.x + a];
    }
    for (std::int64_t i = c.end; i-- > c.first;) {
        const double* r = row_of(s, i);
        if (competing_row(s, r))
            pass.rows.competingE[static_cast<std::size_t>(i)] =
                c.ownC.add_row(row_weight(s, r), pass.rows.eta[static_cast<std::size_t>(i)] - std::log(r[l.g]), r + l.x);
    }
}

// Step 2: each chunk's R of the chunks before it and C of those after it,
// and the rows' mean x, at which the information is formed: its two parts
// are then of the size of the covariates' spread rather than of their
// squares, so that a covariate far from zero (a calendar year) loses no
// digits to their difference. (sum_i w rho_i (1, x_i) = sum_t d (1, xbar):
// the centre changes nothing else.)
void neighbour_sums(Pass& pass) {
    pass.centre.assign(static_cast<std::size_t>(pass.p), 0.0);
    for (const FgChunk& c : pass.chunks)
        for (std::size_t a = 0; a < pass.centre.size(); ++a) pass.centre[a] += c.xsum[a];
    for (double& m : pass.centre) m /= static_cast<double>(std::max<std::int64_t>(pass.s.n, 1));
    SumsAt run;
    run.clear(pass.p);
    for (FgChunk& c : pass.chunks) {
        c.priorR = run;
        run.add(c.ownR);
    }
    run.clear(pass.p);
    for (auto c = pass.chunks.rbegin(); c != pass.chunks.rend(); ++c) {
        c->laterC = run;
        run.add(c->ownC);
    }
}

// The event weight of rows [from, to) of a group.
double event_weight(const StratumRows& s, std::int64_t from, std::int64_t to) {
    double d = 0.0;
    for (std::int64_t i = from; i < to; ++i) {
        const double* r = row_of(s, i);
        if (r[s.layout.status] == kFineGrayEvent) d += row_weight(s, r);
    }
    return d;
}

// Whether rows [from, to) of a group hold a censoring of the censoring
// curve.
bool censors_in(const StratumRows& s, std::int64_t from, std::int64_t to) {
    for (std::int64_t i = from; i < to; ++i)
        if (censors_curve(s.layout, row_of(s, i))) return true;
    return false;
}

// Whether the walks stop at a group: one with events, and with
// censorings, one that censors the curve.
bool marked_group(const StratumRows& s, std::int64_t from, std::int64_t to, bool censorings) {
    return event_weight(s, from, to) != 0.0 || (censorings && censors_in(s, from, to));
}

// The C sums at each marked group of the chunk (the competing rows after
// the group within the chunk), walked from the chunk's end; stored latest
// group first (the walk's order).
void chunk_group_sums(const Pass& pass, const FgChunk& c, bool censorings, GroupSums& out) {
    const StratumRows& s = pass.s;
    const FineGrayRowLayout& l = s.layout;
    const auto width = static_cast<std::size_t>(pass.p) + 1;
    out.sums.clear();
    out.anchors.clear();
    out.set.clear();
    RunningSums C;
    C.clear(pass.p);
    for (std::int64_t end = c.end; end > c.first;) {
        const std::int64_t start = group_start(s, end, c.first);
        if (marked_group(s, start, end, censorings)) {
            out.sums.insert(out.sums.end(), C.s.begin(), C.s.begin() + static_cast<std::ptrdiff_t>(width));
            out.anchors.push_back(C.anchor);
            out.set.push_back(C.set ? 1 : 0);
        }
        for (std::int64_t i = end; i-- > start;) {
            const double* r = row_of(s, i);
            if (competing_row(s, r))
                C.add_row_again(pass.rows.competingE[static_cast<std::size_t>(i)],
                                pass.rows.eta[static_cast<std::size_t>(i)] - std::log(r[l.g]), r + l.x);
        }
        end = start;
    }
}

// One part of a group's risk set: sums (S1, S0: p + 1) at an anchor, on
// when its S0 is positive.
struct Part {
    const double* s = nullptr;
    double anchor = 0.0;
    bool on = false;
};

Part part_of(const SumsAt& x, std::int32_t p) {
    return Part{x.s.data(), x.anchor, x.set && x.s[static_cast<std::size_t>(p)] > 0.0};
}

// A group's risk set from its four parts: the R sums of the chunks before
// and of the chunk's rows through the group, the C sums of the chunks after
// and of the chunk's competing rows after it. As fine_gray_pass.h combines
// them: S0 and S1 at the largest anchor top of the parts that are on, the
// C parts times G, the group's G(t-); xbar = S1 / S0. Not ok when S0 is not
// a positive number.
struct GroupRisk {
    bool ok = false;
    double s0 = 0.0, top = 0.0;
};

// The parts' factors exp(anchor - top) are kept from one group to the next
// while their anchors and top stay, as they mostly do.
class GroupCombiner {
public:
    GroupRisk combine(const Part (&parts)[4], double G, std::int32_t p, double* xbar) {
        double top = -HUGE_VAL;
        for (const Part& x : parts)
            if (x.on) top = std::max(top, x.anchor);
        if (top != top_) {
            top_ = top;
            std::fill(std::begin(known_), std::end(known_), false);
        }
        double f[4];
        for (int k = 0; k < 4; ++k) {
            if (!parts[k].on) {
                f[k] = 0.0;
                continue;
            }
            if (!known_[k] || anchor_[k] != parts[k].anchor) {
                factor_[k] = std::exp(parts[k].anchor - top);
                anchor_[k] = parts[k].anchor;
                known_[k] = true;
            }
            f[k] = k < 2 ? factor_[k] : G * factor_[k];
        }
        const auto P = static_cast<std::size_t>(p);
        double s0 = 0.0;
        for (int k = 0; k < 4; ++k)
            if (f[k] != 0.0) s0 += f[k] * parts[k].s[P];
        if (!(s0 > 0.0) || !std::isfinite(s0)) return GroupRisk{};
        std::fill(xbar, xbar + p, 0.0);
        for (int k = 0; k < 4; ++k)
            if (f[k] != 0.0)
                for (std::size_t j = 0; j < P; ++j) xbar[j] += f[k] * parts[k].s[j];
        for (std::size_t j = 0; j < P; ++j) xbar[j] /= s0;
        return GroupRisk{true, s0, top};
    }

private:
    double top_ = -HUGE_VAL;
    double anchor_[4] = {0.0, 0.0, 0.0, 0.0}, factor_[4] = {0.0, 0.0, 0.0, 0.0};
    bool known_[4] = {false, false, false, false};
};

// A group's terms, d its event weight, ev and ex the sums of w eta and w x
// over its events: log L += ev - d (log S0 + top), score += ex - d xbar,
// information -= d (xbar - m)(xbar - m)', m the centre.
void add_group_terms(const GroupRisk& risk, const double* xbar, double d, double ev, const double* ex,
                     const std::vector<double>& centre, FgChunk& c) {
    const auto p = static_cast<std::int32_t>(centre.size());
    c.logLik += ev - d * (std::log(risk.s0) + risk.top);
    double* __restrict dev = c.deviation.data();
    for (std::int32_t a = 0; a < p; ++a) {
        c.score[static_cast<std::size_t>(a)] += ex[a] - d * xbar[a];
        dev[a] = xbar[a] - centre[static_cast<std::size_t>(a)];
    }
    for (std::int32_t a = 0; a < p; ++a) {
        double* __restrict row = c.information.data() + packed_index(a, 0);
        const double dx = d * dev[a];
        for (std::int32_t b = 0; b <= a; ++b) row[b] -= dx * dev[b];
    }
}

// The chunk's C at a group, from its stored sums (`later`, latest group
// first, counted down by next).
Part later_part(const GroupSums& later, std::size_t next, std::int32_t p) {
    const auto width = static_cast<std::size_t>(p) + 1;
    const double* s = later.sums.data() + next * width;
    return Part{s, later.anchors[next], later.set[next] != 0 && s[width - 1] > 0.0};
}

// The parts of a group's risk set in chunk c, the chunk's R through the
// group and its C after it given.
void group_parts(const FgChunk& c, const SumsAt& R, const Part& C, std::int32_t p, Part (&parts)[4]) {
    parts[0] = part_of(c.priorR, p);
    parts[1] = part_of(R, p);
    parts[2] = part_of(c.laterC, p);
    parts[3] = C;
}

// Step 3: the chunk's groups. Each group with events takes R (the chunks
// before and the chunk's rows through the group) and C (the chunks after
// and the chunk's competing rows after the group); its hazard increment
// d / S0 is kept, and the chunk's sums of them (the times ascending for
// Lambda, descending for B, as fine_gray_pass.h cumulates them).
void groups_job(void* data, std::int32_t k) {
    auto& pass = *static_cast<Pass*>(data);
    const StratumRows& s = pass.s;
    const FineGrayRowLayout& l = s.layout;
    const std::int32_t p = pass.p;
    FgChunk& c = pass.chunks[static_cast<std::size_t>(k)];
    GroupSums& later = t_groupSums;
    chunk_group_sums(pass, c, false, later);
    std::size_t next = later.anchors.size();  // the stored sums run latest group first
    RunningSums R;
    R.clear(p);
    GroupCombiner combiner;
    Part parts[4];
    std::vector<double> ex(static_cast<std::size_t>(p)), xbar(static_cast<std::size_t>(p));
    for (std::int64_t start = c.first; start < c.end;) {
        const std::int64_t end = group_end(s, start, c.end);
        double d = 0.0, ev = 0.0;
        std::fill(ex.begin(), ex.end(), 0.0);
        for (std::int64_t i = start; i < end; ++i) {
            const double* r = row_of(s, i);
            const double w = row_weight(s, r), eta = pass.rows.eta[static_cast<std::size_t>(i)];
            R.add_row_again(pass.rows.riskE[static_cast<std::size_t>(i)], eta, r + l.x);
            c.weight += w;
            if (r[l.status] != kFineGrayEvent) continue;
            d += w;
            ev += w * eta;
            for (std::int32_t a = 0; a < p; ++a) ex[static_cast<std::size_t>(a)] += w * r[l.x + a];
        }
        const double t = row_of(s, start)[l.stop], G = row_of(s, start)[l.g];
        start = end;
        if (d == 0.0) continue;
        --next;
        group_parts(c, R, later_part(later, next, p), p, parts);
        const GroupRisk risk = combiner.combine(parts, G, p, xbar.data());
        if (!risk.ok) {
            if (d > 0.0) c.empty = EmptyRiskSet{true, t};
            continue;
        }
        add_group_terms(risk, xbar.data(), d, ev, ex.data(), pass.centre, c);
        c.groups.push_back(GroupTerms{d / risk.s0, -risk.top, G, end});
        // For a meat at this beta (a few terms per group with events).
        c.meanSum.add(xbar.data(), d / risk.s0, -risk.top);
        c.beyondMean.add(xbar.data(), d / risk.s0 * G, -risk.top);
    }
    for (auto g = c.groups.rbegin(); g != c.groups.rend(); ++g) c.lambda.add(g->h, g->scale);
    for (const GroupTerms& g : c.groups) c.beyond.add(g.h * g.g, g.scale);
}

void add_scaled_sum(ScaledSum& into, const ScaledSum& from) { into.add(from.value, from.scale); }

// Step 4: Lambda of the chunks after each chunk, B of those before it.
void neighbour_hazards(Pass& pass) {
    ScaledSum run;
    for (auto c = pass.chunks.rbegin(); c != pass.chunks.rend(); ++c) {
        c->lambdaLater = run;
        add_scaled_sum(run, c->lambda);
    }
    run = ScaledSum{};
    for (FgChunk& c : pass.chunks) {
        c.beyondPrior = run;
        add_scaled_sum(run, c.beyond);
    }
}

// packed += e v v' over the triangle of p columns, each entry formed as
// (e v_a) v_b, by the likelihood passes' unrolled form up to its fixed
// column count (the same numbers as the plain loops, to the bit); spare
// (p) takes the sums e v that form also adds.
void add_outer(double* __restrict packed, const double* __restrict v, double e, std::int32_t p, double* spare) {
    if (const pass::PackedFixedFn f = pass::packed_fixed<false>(p)) {
        f(packed, nullptr, spare, nullptr, v, e);
        return;
    }
    for (std::int32_t a = 0; a < p; ++a) {
        const double ev = e * v[a];
        double* __restrict row = packed + packed_index(a, 0);
        for (std::int32_t b = 0; b <= a; ++b) row[b] += ev * v[b];
    }
}

// Step 5: each row's exposure rho over the event times, and w rho x x'
// into the chunk's positive part. Lambda at a row is that of the first
// group with events at or after its own (of the chunks after, past the
// chunk's last); B that of the groups before its own.
void exposure_job(void* data, std::int32_t k) {
    auto& pass = *static_cast<Pass*>(data);
    const StratumRows& s = pass.s;
    const FineGrayRowLayout& l = s.layout;
    FgChunk& c = pass.chunks[static_cast<std::size_t>(k)];
    std::vector<ScaledSum> lambdaAt(c.groups.size());
    ScaledSum L = c.lambdaLater;
    for (std::size_t j = c.groups.size(); j-- > 0;) {
        L.add(c.groups[j].h, c.groups[j].scale);
        lambdaAt[j] = L;
    }
    ScaledSum B = c.beyondPrior;
    std::size_t next = 0;
    for (std::int64_t i = c.first; i < c.end; ++i) {
        while (next < c.groups.size() && c.groups[next].end <= i) {
            B.add(c.groups[next].h * c.groups[next].g, c.groups[next].scale);
            ++next;
        }
        const double* r = row_of(s, i);
        const double eta = pass.rows.eta[static_cast<std::size_t>(i)];
        double rho = next < c.groups.size() ? lambdaAt[next].times_exp(eta) : c.lambdaLater.times_exp(eta);
        if (competing_row(s, r)) rho += B.times_exp(eta - std::log(r[l.g]));
        const double w = row_weight(s, r) * rho;
        if (w == 0.0) continue;
        const double* x = r + l.x;
        double* __restrict dev = c.deviation.data();
        for (std::int32_t a = 0; a < pass.p; ++a) {
            dev[a] = x[a] - pass.centre[static_cast<std::size_t>(a)];
            c.positive[static_cast<std::size_t>(a)] += w * x[a] * x[a];
        }
        add_outer(c.information.data(), dev, w, pass.p, c.spare.data());
    }
}

// The meat's own sums of a chunk, cleared.
void clear_meat(FgChunk& c, std::int32_t p) {
    c.censorTerms.assign(static_cast<std::size_t>(p), 0.0);
    c.meat.assign(static_cast<std::size_t>(packed_size(p)), 0.0);
}

void make_chunks(Pass& pass, const std::vector<std::int64_t>& bounds) {
    const auto p = static_cast<std::size_t>(pass.p);
    const auto Q = static_cast<std::size_t>(packed_size(pass.p));
    pass.chunks.resize(bounds.size() - 1);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        FgChunk& c = pass.chunks[k];
        c.first = bounds[k];
        c.end = bounds[k + 1];
        c.ownR.clear(pass.p);
        c.ownC.clear(pass.p);
        c.logLik = 0.0;
        c.score.assign(p, 0.0);
        c.xsum.assign(p, 0.0);
        c.information.assign(Q, 0.0);
        c.positive.assign(p, 0.0);
        c.deviation.assign(p, 0.0);
        c.spare.assign(p, 0.0);
        c.groups.clear();
        c.lambda = c.beyond = ScaledSum{};
        c.empty = EmptyRiskSet{};
        c.weight = 0.0;
        c.meanSum.clear(pass.p);
        c.beyondMean.clear(pass.p);
        if (pass.meat) clear_meat(c, pass.p);
    }
}

void add_outputs(const Pass& pass, const FineGrayOutputs& out) {
    const std::int64_t Q = packed_size(pass.p);
    for (const FgChunk& c : pass.chunks) {
        *out.logLik += c.logLik;
        for (std::int32_t a = 0; a < pass.p; ++a) out.score[a] += c.score[static_cast<std::size_t>(a)];
        for (std::int64_t j = 0; j < Q; ++j) out.information[j] += c.information[static_cast<std::size_t>(j)];
        if (out.positive != nullptr)
            for (std::int32_t a = 0; a < pass.p; ++a) out.positive[packed_index(a, a)] += c.positive[static_cast<std::size_t>(a)];
    }
}

// Runs job for every chunk: on the workers, or in chunk order here.
void run_steps(Pass& pass, ChunkJob job, std::int32_t threads) {
    run_jobs(static_cast<std::int32_t>(pass.chunks.size()), job, &pass, threads);
}

// ---------------------------------------------------------------- the meat

void add_scaled_vector(ScaledVector& into, const ScaledVector& from) {
    if (std::isfinite(from.scale)) into.add(from.value.data(), 1.0, from.scale);
}

// out += v exp(scale + eta) over p values.
void add_times_exp(double* out, const double* v, double scale, double eta, std::size_t p) {
    if (!std::isfinite(scale)) return;
    const double f = std::exp(scale + eta);
    for (std::size_t k = 0; k < p; ++k) out[k] += f * v[k];
}

// Step 4 of the meat: the sums of h xbar of the chunks after each chunk,
// of G h xbar and of the weights of those before it.
void neighbour_means(Pass& pass) {
    ScaledVector run(pass.p);
    for (auto c = pass.chunks.rbegin(); c != pass.chunks.rend(); ++c) {
        c->meanLater = run;
        add_scaled_vector(run, c->meanSum);
    }
    run = ScaledVector(pass.p);
    double weight = 0.0;
    for (FgChunk& c : pass.chunks) {
        c.beyondMeanPrior = run;
        add_scaled_vector(run, c.beyondMean);
        c.weightPrior = weight;
        weight += c.weight;
    }
}

// A chunk's groups as the meat's walks take them (fine_gray_residuals.h):
// per group its end and its place among the groups with events and among
// those that censor the curve (-1 for none); per group with events h, its
// scale, G and xbar (p); per censoring time (a group that censors) the
// term e q / n^2 of the compensator and the jump q / n (p each).
struct MeatWalk {
    std::vector<std::int64_t> groupEnd;
    std::vector<std::int32_t> eventAt, censorAt;
    std::vector<double> h, scale, G, xbar, term, jump;
};
thread_local MeatWalk t_walk;

// q(c) = -(C1 K0 - C0 K1) at a censoring time c: C the competing rows'
// sums before c (at their anchor), K the sums of G h and G h xbar over the
// event times at or after c; zero when either is empty.
void censoring_influence_at(const SumsAt& C, const ScaledSum& K0, const ScaledVector& K1, std::int32_t p, double* q) {
    std::fill(q, q + p, 0.0);
    if (!C.set || C.s0() == 0.0 || K0.value == 0.0) return;
    const double f0 = std::exp(C.anchor + K0.scale) * K0.value, f1 = C.s0() * std::exp(C.anchor + K1.scale);
    for (std::int32_t a = 0; a < p; ++a)
        q[a] = -(C.s[static_cast<std::size_t>(a)] * f0 - f1 * K1.value[static_cast<std::size_t>(a)]);
}

// The chunk's groups walked from its start, R and the weight at risk from
// the chunks before, C at each marked group, and the sums K from the
// chunks before through the group.
void walk_groups(const Pass& pass, const FgChunk& c, MeatWalk& w) {
    const StratumRows& s = pass.s;
    const FineGrayRowLayout& l = s.layout;
    const std::int32_t p = pass.p;
    const auto P = static_cast<std::size_t>(p);
    GroupSums& later = t_groupSums;
    chunk_group_sums(pass, c, true, later);
    std::size_t next = later.anchors.size();
    w.groupEnd.clear();
    w.eventAt.clear();
    w.censorAt.clear();
    for (auto* v : {&w.h, &w.scale, &w.G, &w.xbar, &w.term, &w.jump}) v->clear();
    RunningSums R;
    R.clear(p);
    GroupCombiner combiner;
    Part parts[4];
    SumsAt Ct, own;
    own.clear(p);
    ScaledSum K0 = c.beyondPrior;
    ScaledVector K1 = c.beyondMeanPrior;
    std::vector<double> xbar(P), q(P);
    double weight = c.weightPrior;
    for (std::int64_t start = c.first; start < c.end;) {
        const std::int64_t end = group_end(s, start, c.end);
        double d = 0.0, e = 0.0;
        bool censors = false;
        for (std::int64_t i = start; i < end; ++i) {
            const double* r = row_of(s, i);
            const double rw = row_weight(s, r);
            R.add_row_again(pass.rows.riskE[static_cast<std::size_t>(i)], pass.rows.eta[static_cast<std::size_t>(i)], r + l.x);
            weight += rw;
            if (r[l.status] == kFineGrayEvent) d += rw;
            if (censors_curve(l, r)) {
                censors = true;
                e += rw;
            }
        }
        const double G = row_of(s, start)[l.g];
        start = end;
        w.groupEnd.push_back(end);
        w.eventAt.push_back(-1);
        w.censorAt.push_back(-1);
        if (d == 0.0 && !censors) continue;
        --next;
        const Part C = later_part(later, next, p);
        if (d != 0.0) {
            group_parts(c, R, C, p, parts);
            const GroupRisk risk = combiner.combine(parts, G, p, xbar.data());
            if (risk.ok) {
                const double h = d / risk.s0;
                w.eventAt.back() = static_cast<std::int32_t>(w.h.size());
                w.h.push_back(h);
                w.scale.push_back(-risk.top);
                w.G.push_back(G);
                w.xbar.insert(w.xbar.end(), xbar.begin(), xbar.end());
                K0.add(h * G, -risk.top);
                K1.add(xbar.data(), h * G, -risk.top);
            }
        }
        if (censors) {
            Ct = c.laterC;
            own.s.assign(C.s, C.s + p + 1);
            own.anchor = C.anchor;
            own.set = C.on;
            Ct.add(own);
            censoring_influence_at(Ct, K0, K1, p, q.data());
            const std::size_t j = w.term.size();
            w.censorAt.back() = static_cast<std::int32_t>(j / P);
            w.term.resize(j + P);
            w.jump.resize(j + P);
            for (std::size_t a = 0; a < P; ++a) {
                w.term[j + a] = e / (weight * weight) * q[a];
                w.jump[j + a] = q[a] / weight;
            }
        }
    }
}

// Step 5 of the meat: the chunk's censoring terms, summed from its
// earliest time.
void censoring_job(void* data, std::int32_t k) {
    auto& pass = *static_cast<Pass*>(data);
    FgChunk& c = pass.chunks[static_cast<std::size_t>(k)];
    MeatWalk& w = t_walk;
    walk_groups(pass, c, w);
    const auto P = static_cast<std::size_t>(pass.p);
    for (std::size_t j = w.term.size() / P; j-- > 0;)
        for (std::size_t a = 0; a < P; ++a) c.censorTerms[a] += w.term[j * P + a];
}

// Step 6: the censoring terms of the chunks after each chunk.
void neighbour_terms(Pass& pass) {
    std::vector<double> run(static_cast<std::size_t>(pass.p), 0.0);
    for (auto c = pass.chunks.rbegin(); c != pass.chunks.rend(); ++c) {
        c->censorLater = run;
        for (std::size_t a = 0; a < run.size(); ++a) run[a] += c->censorTerms[a];
    }
}

// What the rows of a group take from the groups at or after it (the
// earlier times): Lambda, sum h xbar (p values and their scale) and the
// compensator Q (p), per group.
struct GroupSuffix {
    std::vector<ScaledSum> lambda;
    std::vector<double> mean, meanScale, compensator;
};
thread_local GroupSuffix t_suffix;

void group_suffixes(const Pass& pass, const FgChunk& c, const MeatWalk& w, GroupSuffix& out) {
    const auto P = static_cast<std::size_t>(pass.p);
    const std::size_t groups = w.groupEnd.size();
    out.lambda.resize(groups);
    out.mean.resize(groups * P);
    out.meanScale.resize(groups);
    out.compensator.resize(groups * P);
    ScaledSum L = c.lambdaLater;
    ScaledVector W = c.meanLater;
    std::vector<double> Q = c.censorLater;
    for (std::size_t g = groups; g-- > 0;) {
        if (const std::int32_t j = w.eventAt[g]; j >= 0) {
            L.add(w.h[static_cast<std::size_t>(j)], w.scale[static_cast<std::size_t>(j)]);
            W.add(w.xbar.data() + static_cast<std::size_t>(j) * P, w.h[static_cast<std::size_t>(j)], w.scale[static_cast<std::size_t>(j)]);
        }
        if (const std::int32_t j = w.censorAt[g]; j >= 0)
            for (std::size_t a = 0; a < P; ++a) Q[a] += w.term[static_cast<std::size_t>(j) * P + a];
        out.lambda[g] = L;
        std::copy(W.value.begin(), W.value.end(), out.mean.begin() + static_cast<std::ptrdiff_t>(g * P));
        out.meanScale[g] = W.scale;
        std::copy(Q.begin(), Q.end(), out.compensator.begin() + static_cast<std::ptrdiff_t>(g * P));
    }
}

// Step 7: each row's corrected score residual u (fine_gray_residuals.h)
// and f v^2 u u' into the chunk's meat.
void residual_job(void* data, std::int32_t k) {
    auto& pass = *static_cast<Pass*>(data);
    const StratumRows& s = pass.s;
    const FineGrayRowLayout& l = s.layout;
    const std::int32_t p = pass.p;
    const auto P = static_cast<std::size_t>(p);
    FgChunk& c = pass.chunks[static_cast<std::size_t>(k)];
    MeatWalk& w = t_walk;
    walk_groups(pass, c, w);
    GroupSuffix& suffix = t_suffix;
    group_suffixes(pass, c, w, suffix);
    ScaledSum K0 = c.beyondPrior;
    ScaledVector K1 = c.beyondMeanPrior;
    std::vector<double> u(P);
    std::int64_t i = c.first;
    for (std::size_t g = 0; g < w.groupEnd.size(); ++g) {
        const std::int32_t ev = w.eventAt[g], cs = w.censorAt[g];
        for (; i < w.groupEnd[g]; ++i) {
            const double* r = row_of(s, i);
            const double* x = r + l.x;
            const double eta = pass.rows.eta[static_cast<std::size_t>(i)];
            std::fill(u.begin(), u.end(), 0.0);
            double rho = suffix.lambda[g].times_exp(eta);
            add_times_exp(u.data(), suffix.mean.data() + g * P, suffix.meanScale[g], eta, P);
            if (competing_row(s, r)) {
                const double shifted = eta - std::log(r[l.g]);
                rho += K0.times_exp(shifted);
                add_times_exp(u.data(), K1.value.data(), K1.scale, shifted, P);
            }
            for (std::size_t a = 0; a < P; ++a) u[a] -= rho * x[a];
            if (r[l.status] == kFineGrayEvent && ev >= 0) {
                const double* xb = w.xbar.data() + static_cast<std::size_t>(ev) * P;
                for (std::size_t a = 0; a < P; ++a) u[a] += x[a] - xb[a];
            }
            const double* Q = suffix.compensator.data() + g * P;
            for (std::size_t a = 0; a < P; ++a) u[a] += Q[a];
            if (cs >= 0 && censors_curve(l, r)) {
                const double* jump = w.jump.data() + static_cast<std::size_t>(cs) * P;
                for (std::size_t a = 0; a < P; ++a) u[a] -= jump[a];
            }
            const double f = l.freq >= 0 ? r[l.freq] : 1.0, v = l.weight >= 0 ? r[l.weight] : 1.0;
            add_outer(c.meat.data(), u.data(), f * v * v, p, c.spare.data());
        }
        if (ev >= 0) {
            const auto j = static_cast<std::size_t>(ev);
            K0.add(w.h[j] * w.G[j], w.scale[j]);
            K1.add(w.xbar.data() + j * P, w.h[j] * w.G[j], w.scale[j]);
        }
    }
}

}  // namespace

std::vector<std::int64_t> group_bounds(const StratumRows& s, std::int32_t chunks) {
    const std::int64_t n = s.n;
    std::vector<std::int64_t> bounds{0};
    for (std::int32_t k = 1; k < chunks; ++k) {
        const std::int64_t r = std::max(k * n / chunks - 1, bounds.back());
        if (r >= n) break;
        const std::int64_t next = group_end_halving(s, r, n);
        if (next >= n) break;
        if (next > bounds.back()) bounds.push_back(next);
    }
    bounds.push_back(n);
    return bounds;
}

void keep_fine_gray_work() { t_work.keeping = true; }

void release_fine_gray_work() {
    t_work = FgWork{};
    t_groupSums = GroupSums{};
}

namespace {

// The chunks asked for: `chunks`, or the rule's count for rows of rowWork
// units each when 0.
std::int32_t chunks_asked(std::int64_t n, std::int32_t chunks, std::int64_t rowWork) {
    return chunks > 0 ? chunks : chunks_for(n, rowWork);
}

// The work of one pass, held for the pass's life: the thread's kept work
// when the fit keeps it and no pass on this thread holds it already, else a
// work of the pass's own. At the end the work is free again, and a pass
// with its own work leaves no group sums behind.
class BorrowedWork {
public:
    BorrowedWork() : kept_(t_work.keeping && !t_work.inUse) { work().inUse = true; }
    ~BorrowedWork() {
        work().inUse = false;
        if (!kept_) t_groupSums = GroupSums{};
    }
    BorrowedWork(const BorrowedWork&) = delete;
    BorrowedWork& operator=(const BorrowedWork&) = delete;

    FgWork& work() { return kept_ ? t_work : own_; }
    bool kept() const { return kept_; }

private:
    bool kept_;
    FgWork own_;
};

// Steps 1 to 3 in `chunks` chunks.
void first_steps(Pass& pass, std::int32_t chunks, std::int32_t threads) {
    pass.rows.make_room(pass.s.n);
    make_chunks(pass, group_bounds(pass.s, chunks));
    run_steps(pass, &totals_job, threads);
    neighbour_sums(pass);
    run_steps(pass, &groups_job, threads);
}

}  // namespace

EmptyRiskSet chunked_likelihood(const StratumRows& s, const double* beta, std::int32_t threads,
                                const FineGrayOutputs& out, std::int32_t chunks) {
    const std::int32_t p = s.layout.p;
    BorrowedWork borrowed;
    FgWork& work = borrowed.work();
    const bool kept = borrowed.kept();
    Pass pass{s, beta, p, work.chunks, work.rows, false, {}};
    const std::int32_t count = chunks_asked(s.n, chunks, packed_size(p) + 3 * p + kRowCost);
    work.pass.set = false;
    first_steps(pass, count, threads);
    EmptyRiskSet empty;
    for (const FgChunk& c : pass.chunks)
        if (c.empty.found) empty = c.empty;  // the earliest time is in the last chunk that has one
    if (kept && !empty.found)
        work.pass = PassKey{s.rows, s.n, s.layout.width, count, std::vector<double>(beta, beta + p), true};
    if (!empty.found) {
        neighbour_hazards(pass);
        run_steps(pass, &exposure_job, threads);
        add_outputs(pass, out);
    }
    return empty;
}

void chunked_meat(const StratumRows& s, const double* beta, std::int32_t threads, double* meat, std::int32_t chunks) {
    const std::int32_t p = s.layout.p;
    BorrowedWork borrowed;
    FgWork& work = borrowed.work();
    const bool kept = borrowed.kept();
    Pass pass{s, beta, p, work.chunks, work.rows, true, {}};
    const std::int32_t count = chunks_asked(s.n, chunks, packed_size(p) + 4 * p + kRowCost);
    if (kept && work.pass.same(s, beta, count)) {
        // Steps 1 to 3 as the fit's last evaluation left them.
        for (FgChunk& c : pass.chunks) clear_meat(c, p);
    } else {
        work.pass.set = false;
        first_steps(pass, count, threads);
    }
    neighbour_hazards(pass);
    neighbour_means(pass);
    run_steps(pass, &censoring_job, threads);
    neighbour_terms(pass);
    run_steps(pass, &residual_job, threads);
    const std::int64_t Q = packed_size(p);
    for (const FgChunk& c : pass.chunks)
        for (std::int64_t j = 0; j < Q; ++j) meat[j] += c.meat[static_cast<std::size_t>(j)];
    t_walk = MeatWalk{};
    t_suffix = GroupSuffix{};
}

}  // namespace tavro::compete
