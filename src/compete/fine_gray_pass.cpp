/*
 * Turns one stratum's rows and a beta into sums at the event times, and those into likelihood
 * derivatives and row exposures. event_times runs first: it stores eta per row, gathers the event
 * times, merges the ordinary and competing risk sets into S0 and xbar, and cumulates the hazard
 * increments. row_exposure and add_likelihood then read that result and need the same rows in the
 * same order, since eta is indexed by row. The single passes depend on the rows being sorted by
 * descending stop. Sums carry a log scale beside them, and exponents are combined before exp is
 * taken.
 */
#include "compete/fine_gray_pass.h"

#include <algorithm>
#include <cmath>

#include "host/packed.h"

namespace tavro::compete {

// A larger exponent shrinks the old value to the new scale; a smaller one shrinks the new term
// instead, so the factor never exceeds 1. Adding (2, 0) and then (3, 1) gives value 2 exp(-1) + 3
// = 3.736 at scale 1, which stands for 2 + 3e = 10.155.
void ScaledSum::add(double v, double s) {
    if (v == 0.0) return;
    if (s > scale) {
        value = value * std::exp(scale - s) + v;
        scale = s;
    } else {
        value += v * std::exp(s - scale);
    }
}

// The exponents are added before exp: scale -2000 with eta 2001 gives exp(1), where exp(2001)
// alone would overflow. The zero test keeps an empty sum, whose scale is minus infinity, at
// exactly 0 for every eta.
double ScaledSum::times_exp(double eta) const { return value == 0.0 ? 0.0 : value * std::exp(scale + eta); }

// Adds factor * v * exp(s) to the vector; v must hold as many values as the vector. A zero factor
// returns before the scale can move, so it cannot shrink the terms already held.
void ScaledVector::add(const double* v, double factor, double s) {
    if (factor == 0.0) return;
    if (s > scale) {
        const double shrink = std::exp(scale - s);
        for (double& x : value) x *= shrink;
        scale = s;
    } else {
        factor *= std::exp(s - scale);
    }
    for (std::size_t k = 0; k < value.size(); ++k) value[k] += factor * v[k];
}

// A negative column index means the input has no such column and counts as 1. With freq 3 and
// weight 0.5 the row weighs 1.5.
double row_weight(const StratumRows& s, const double* row) {
    const FineGrayRowLayout& l = s.layout;
    return (l.freq >= 0 ? row[l.freq] : 1.0) * (l.weight >= 0 ? row[l.weight] : 1.0);
}

namespace {

// Running sums S0 = sum e and S1 = sum e x with e = w exp(eta - anchor).
struct Anchored {
    bool anchored = false;
    // The anchor is the eta at which a term equals its plain weight; the threshold stays 5 above
    // it.
    double anchor = 0.0, threshold = 0.0;
    double s0 = 0.0;
    std::vector<double> s1;
    explicit Anchored(std::int32_t p) : s1(static_cast<std::size_t>(p), 0.0) {}
    void add(double w, double eta, const double* x) {
        if (eta > threshold || !anchored) {
            // Moving the anchor from 0 to 6 multiplies both sums by exp(-6), so old and new terms
            // stay on one scale. An eta of 4 would leave the anchor at 0 and enter as w exp(4).
            if (anchored) {
                const double f = std::exp(anchor - eta);
                s0 *= f;
                for (double& v : s1) v *= f;
            }
            anchored = true;
            anchor = eta;
            threshold = eta + 5.0;
        }
        const double e = w * std::exp(eta - anchor);
        s0 += e;
        for (std::size_t k = 0; k < s1.size(); ++k) s1[k] += e * x[k];
    }
    // Minus infinity marks a sum that no row has entered, so the other risk set's scale wins the
    // maximum in combine.
    double scale() const { return anchored ? anchor : -HUGE_VAL; }
};

// A copy of the running sums at one event time, needed because the pass goes on adding rows
// afterwards.
struct Snapshot {
    double s0 = 0.0, scale = -HUGE_VAL;
    std::vector<double> s1;
};

Snapshot snapshot(const Anchored& a) { return {a.s0, a.scale(), a.s1}; }

const double* row_at(const StratumRows& s, std::int64_t i) { return s.rows + i * s.layout.width; }

// Walks the rows from the last to the first, so that the times come out ascending, as the binary
// search in first_after requires. Needs e.eta to be filled.
void collect_event_times(const StratumRows& s, EventTimes& e) {
    const FineGrayRowLayout& l = s.layout;
    const std::int32_t p = e.p;
    for (std::int64_t i = s.n - 1; i >= 0; --i) {
        const double* r = row_at(s, i);
        if (r[l.status] != kFineGrayEvent) continue;
        // Events tied at one stop share an entry. Rows of another status between them do no harm,
        // since the comparison is with the last stored time.
        if (e.t.empty() || r[l.stop] != e.t.back()) {
            e.t.push_back(r[l.stop]);
            e.d.push_back(0.0);
            e.g.push_back(r[l.g]);
            e.eventEta.push_back(0.0);
            e.eventX.resize(e.eventX.size() + static_cast<std::size_t>(p), 0.0);
        }
        const double w = row_weight(s, r);
        e.d.back() += w;
        e.eventEta.back() += w * e.eta[static_cast<std::size_t>(i)];
        double* ex = e.eventX.data() + e.eventX.size() - static_cast<std::size_t>(p);
        for (std::int32_t k = 0; k < p; ++k) ex[k] += w * r[l.x + k];
    }
}

// The ordinary risk sets: rows with stop >= t (and start < t).
std::vector<Snapshot> ordinary_sums(const StratumRows& s, const EventTimes& e) {
    const FineGrayRowLayout& l = s.layout;
    const std::int64_t m = e.size();
    std::vector<Snapshot> out(static_cast<std::size_t>(m));
    if (s.entryTimes) {
        for (std::int64_t k = 0; k < m; ++k) {
            Anchored a(e.p);
            const double t = e.t[static_cast<std::size_t>(k)];
            // The scan can stop at the first stop below t because later rows stop no later. A row
            // that enters exactly at t is not yet at risk there.
            for (std::int64_t i = 0; i < s.n && row_at(s, i)[l.stop] >= t; ++i) {
                const double* r = row_at(s, i);
                if (row_start(l, r) < t) a.add(row_weight(s, r), e.eta[static_cast<std::size_t>(i)], r + l.x);
            }
            out[static_cast<std::size_t>(k)] = snapshot(a);
        }
        return out;
    }
    Anchored a(e.p);
    std::int64_t k = m - 1;
    for (std::int64_t i = 0; i < s.n; ++i) {
        const double* r = row_at(s, i);
        // The snapshot is taken before the first row that stops short of the event time, so rows
        // stopping at that time are included. With stops 5, 3, 3, 1 and event times 1 and 3, time
        // 3 gets the first three rows and time 1 all four.
        for (; k >= 0 && e.t[static_cast<std::size_t>(k)] > r[l.stop]; --k) out[static_cast<std::size_t>(k)] = snapshot(a);
        a.add(row_weight(s, r), e.eta[static_cast<std::size_t>(i)], r + l.x);
    }
    // Event times that no row stops short of have the whole stratum at risk.
    for (; k >= 0; --k) out[static_cast<std::size_t>(k)] = snapshot(a);
    return out;
}

// The competing events before t, each weighing w exp(eta) / G(s-).
std::vector<Snapshot> competing_sums(const StratumRows& s, const EventTimes& e) {
    const FineGrayRowLayout& l = s.layout;
    const std::int64_t m = e.size();
    std::vector<Snapshot> out(static_cast<std::size_t>(m));
    Anchored a(e.p);
    std::int64_t i = s.n - 1;
    for (std::int64_t k = 0; k < m; ++k) {
        const double t = e.t[static_cast<std::size_t>(k)];
        // The index i carries over between event times, so each row is visited once. The strict
        // comparison leaves a competing event at t itself to the ordinary risk set, which already
        // counts it.
        for (; i >= 0 && row_at(s, i)[l.stop] < t; --i) {
            const double* r = row_at(s, i);
            if (r[l.status] != kFineGrayCompeting || !(r[l.g] > 0.0)) continue;
            // Dividing by G is done in the exponent, which is why rows with G of zero are skipped
            // above: their log would be infinite.
            a.add(row_weight(s, r), e.eta[static_cast<std::size_t>(i)] - std::log(r[l.g]), r + l.x);
        }
        out[static_cast<std::size_t>(k)] = snapshot(a);
    }
    return out;
}

// Brings both parts to the larger of the two scales and adds them, the competing part times G at
// the event time. A time without a usable S0 keeps s0 = 0, and cumulate passes over it.
void combine(const std::vector<Snapshot>& R, const std::vector<Snapshot>& C, EventTimes& e) {
    const std::int64_t m = e.size();
    const std::int32_t p = e.p;
    e.s0.assign(static_cast<std::size_t>(m), 0.0);
    e.m.assign(static_cast<std::size_t>(m), 0.0);
    e.xbar.assign(static_cast<std::size_t>(m * p), 0.0);
    for (std::int64_t k = 0; k < m; ++k) {
        const Snapshot& r = R[static_cast<std::size_t>(k)];
        const Snapshot& c = C[static_cast<std::size_t>(k)];
        const double top = std::max(r.scale, c.scale);
        // The test on s0 also avoids a NaN when both sets are empty and the scales are both minus
        // infinity.
        const double fr = r.s0 > 0.0 ? std::exp(r.scale - top) : 0.0;
        const double fc = c.s0 > 0.0 ? e.g[static_cast<std::size_t>(k)] * std::exp(c.scale - top) : 0.0;
        const double s0 = fr * r.s0 + fc * c.s0;
        if (!(s0 > 0.0) || !std::isfinite(s0)) {
            // A time whose events weigh nothing changes nothing.
            if (e.d[static_cast<std::size_t>(k)] > 0.0) e.zeroRiskSet = true;
            continue;
        }
        e.s0[static_cast<std::size_t>(k)] = s0;
        e.m[static_cast<std::size_t>(k)] = top;
        double* xb = e.xbar.data() + k * p;
        for (std::int32_t j = 0; j < p; ++j) {
            const double a = fr != 0.0 ? fr * r.s1[static_cast<std::size_t>(j)] : 0.0;
            const double b = fc != 0.0 ? fc * c.s1[static_cast<std::size_t>(j)] : 0.0;
            xb[j] = (a + b) / s0;
        }
    }
}

// The cumulative sums of the hazard increments d / S0 over the event
// times, forward and (weighted by G) backward.
void cumulate(EventTimes& e) {
    const std::int64_t m = e.size();
    const std::int32_t p = e.p;
    ScaledSum L, B;
    ScaledVector A(p), K(p);
    e.cumulative.assign(static_cast<std::size_t>(m), ScaledSum{});
    e.weighted.assign(static_cast<std::size_t>(m), ScaledVector(p));
    e.beyond.assign(static_cast<std::size_t>(m), ScaledSum{});
    e.beyondMean.assign(static_cast<std::size_t>(m), ScaledVector(p));
    for (std::int64_t k = 0; k < m; ++k) {
        const auto u = static_cast<std::size_t>(k);
        if (e.s0[u] > 0.0) {
            const double h = e.d[u] / e.s0[u];
            // S0 is s0 exp(m), so its reciprocal contributes the exponent -m.
            L.add(h, -e.m[u]);
            A.add(e.xbar.data() + k * p, h, -e.m[u]);
        }
        // Stored even when the time added nothing, so that entry k always matches event time k.
        // Both directions include their own time: of three times, cumulative[1] covers the first
        // two and beyond[1] the last two.
        e.cumulative[u] = L;
        e.weighted[u] = A;
    }
    for (std::int64_t k = m - 1; k >= 0; --k) {
        const auto u = static_cast<std::size_t>(k);
        if (e.s0[u] > 0.0) {
            const double h = e.d[u] * e.g[u] / e.s0[u];
            B.add(h, -e.m[u]);
            K.add(e.xbar.data() + k * p, h, -e.m[u]);
        }
        e.beyond[u] = B;
        e.beyondMean[u] = K;
    }
}

void add_scaled(double* out, const ScaledVector& v, double eta, double sign) {
    if (v.value.empty() || !std::isfinite(v.scale)) return;
    const double f = sign * std::exp(v.scale + eta);
    for (std::size_t k = 0; k < v.value.size(); ++k) out[k] += f * v.value[k];
}

}  // namespace

// Starts from an empty record, so e can be reused between calls. The order matters: collecting the
// events reads eta, the risk sets read the times, and the cumulation reads S0 and xbar.
void event_times(const StratumRows& s, const double* beta, EventTimes& e) {
    const FineGrayRowLayout& l = s.layout;
    const std::int32_t p = l.p;
    e = EventTimes{};
    e.p = p;
    e.eta.resize(static_cast<std::size_t>(s.n));
    for (std::int64_t i = 0; i < s.n; ++i) {
        const double* r = row_at(s, i);
        double eta = l.offset >= 0 ? r[l.offset] : 0.0;
        for (std::int32_t k = 0; k < p; ++k) eta += r[l.x + k] * beta[k];
        e.eta[static_cast<std::size_t>(i)] = eta;
    }
    collect_event_times(s, e);
    combine(ordinary_sums(s, e), competing_sums(s, e), e);
    cumulate(e);
}

// The result is also the number of event times at or before t: with times 2, 4 and 7, t = 4 gives
// 2 and t = 7 gives 3, the size.
std::int64_t first_after(const EventTimes& e, double t) {
    return std::upper_bound(e.t.begin(), e.t.end(), t) - e.t.begin();
}

// The window is a difference of two prefix sums. With event times 2, 4 and 7, a row on (2, 4] has
// end 2 and begin 1, so cumulative[1] - cumulative[0] leaves the increment at 4. mean is
// overwritten, not added to.
double row_exposure(const StratumRows& s, const EventTimes& e, std::int64_t i, double* mean) {
    const FineGrayRowLayout& l = s.layout;
    const double* r = row_at(s, i);
    const double eta = e.eta[static_cast<std::size_t>(i)];
    const std::int64_t end = first_after(e, r[l.stop]);
    const std::int64_t begin = s.entryTimes ? first_after(e, row_start(l, r)) : 0;
    if (mean != nullptr) std::fill(mean, mean + e.p, 0.0);
    double rho = 0.0;
    if (end > begin) {
        rho += e.cumulative[static_cast<std::size_t>(end - 1)].times_exp(eta);
        if (mean != nullptr) add_scaled(mean, e.weighted[static_cast<std::size_t>(end - 1)], eta, 1.0);
        if (begin > 0) {
            rho -= e.cumulative[static_cast<std::size_t>(begin - 1)].times_exp(eta);
            if (mean != nullptr) add_scaled(mean, e.weighted[static_cast<std::size_t>(begin - 1)], eta, -1.0);
        }
    }
    // The suffix sum already holds G at each later time; subtracting log G of the row's own stop
    // completes the ratio.
    if (r[l.status] == kFineGrayCompeting && end < e.size() && r[l.g] > 0.0) {
        const double shifted = eta - std::log(r[l.g]);
        rho += e.beyond[static_cast<std::size_t>(end)].times_exp(shifted);
        if (mean != nullptr) add_scaled(mean, e.beyondMean[static_cast<std::size_t>(end)], shifted, 1.0);
    }
    return rho;
}

// Adds to the caller's totals, so strata accumulate and the caller zeroes them beforehand. Each
// time with nonzero d needs a positive S0 for its log; zeroRiskSet reports when a time with
// positive d has none.
void add_likelihood(const StratumRows& s, const EventTimes& e, double* logLik, double* score, double* information,
                    double* positive) {
    const std::int32_t p = e.p;
    const FineGrayRowLayout& l = s.layout;
    for (std::int64_t k = 0; k < e.size(); ++k) {
        const auto u = static_cast<std::size_t>(k);
        const double d = e.d[u];
        if (d == 0.0) continue;
        const double* xb = e.xbar.data() + k * p;
        const double* ex = e.eventX.data() + k * p;
        *logLik += e.eventEta[u] - d * (std::log(e.s0[u]) + e.m[u]);
        for (std::int32_t a = 0; a < p; ++a) {
            score[a] += ex[a] - d * xb[a];
            double* row = information + packed_index(a, 0);
            // Only the lower triangle is kept, and this part subtracts d xbar xbar'.
            for (std::int32_t b = 0; b <= a; ++b) row[b] -= d * xb[a] * xb[b];
        }
    }
    // The positive part sum_t d/S0 S2(t) as a sum over rows: each row's
    // outer product times its exposure over the event times.
    for (std::int64_t i = 0; i < s.n; ++i) {
        const double* r = row_at(s, i);
        // Swapping the sums over times and rows means one outer product per row, with no
        // second-moment matrix held per event time.
        const double c = row_weight(s, r) * row_exposure(s, e, i, nullptr);
        if (c == 0.0) continue;
        const double* x = r + l.x;
        for (std::int32_t a = 0; a < p; ++a) {
            const double cx = c * x[a];
            double* row = information + packed_index(a, 0);
            double* pos = positive != nullptr ? positive + packed_index(a, 0) : nullptr;
            for (std::int32_t b = 0; b <= a; ++b) {
                row[b] += cx * x[b];
                if (pos != nullptr) pos[b] += cx * x[b];
            }
        }
    }
}

}  // namespace tavro::compete
