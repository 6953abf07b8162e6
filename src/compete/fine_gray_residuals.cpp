/*
 * Computes each row's score residual at the estimates, corrected for the censoring curve having
 * been estimated. censoring_influence first gives the influence q at each censoring time, from a
 * forward sum over competing events and the backward sums in EventTimes. score_residuals cumulates
 * q over the censoring times and combines it with row_exposure's rho and mean. Both need an
 * EventTimes filled by event_times from the same rows, and a curve whose times ascend.
 */
#include "compete/fine_gray_residuals.h"

#include <algorithm>
#include <cmath>

namespace tavro::compete {

std::vector<double> censoring_influence(const StratumRows& s, const EventTimes& e, const CensoringCurve& c) {
    const FineGrayRowLayout& l = s.layout;
    const std::int32_t p = e.p;
    const std::size_t m = c.time.size();
    std::vector<double> q(m * static_cast<std::size_t>(p), 0.0);
    ScaledSum C0;
    ScaledVector C1(p);
    std::int64_t i = s.n - 1;  // rows in increasing time
    for (std::size_t j = 0; j < m; ++j) {
        const double t = c.time[j];
        // Rows are sorted by descending stop, so i walks back from the end and carries over
        // between censoring times.
        for (; i >= 0 && s.rows[i * l.width + l.stop] < t; --i) {
            const double* r = s.rows + i * l.width;
            if (r[l.status] != kFineGrayCompeting || !(r[l.g] > 0.0)) continue;
            const double w = row_weight(s, r);
            const double sc = e.eta[static_cast<std::size_t>(i)] - std::log(r[l.g]);
            C0.add(w, sc);
            C1.add(r + l.x, w, sc);
        }
        // An event at the censoring time itself counts, hence lower_bound here and not
        // first_after.
        const auto k = static_cast<std::size_t>(std::lower_bound(e.t.begin(), e.t.end(), t) - e.t.begin());
        if (k >= e.t.size() || C0.value == 0.0) continue;
        const ScaledSum& K0 = e.beyond[k];
        const ScaledVector& K1 = e.beyondMean[k];
        if (K0.value == 0.0) continue;
        double* qj = q.data() + j * static_cast<std::size_t>(p);
        for (std::int32_t a = 0; a < p; ++a) {
            // The two scales are added before exp because they tend to cancel: one grows with eta,
            // the other falls with it. If C0 = 2, C1 = 4, K0 = 0.1 and K1 = 0.3, the difference is
            // 0.4 - 0.6 = -0.2 and q is 0.2.
            const double both = C1.value[static_cast<std::size_t>(a)] * std::exp(C1.scale + K0.scale) * K0.value -
                                C0.value * std::exp(C0.scale + K1.scale) * K1.value[static_cast<std::size_t>(a)];
            qj[a] = -both;
        }
    }
    return q;
}

// The row's own weight is not multiplied into its residual.
void score_residuals(const StratumRows& s, const EventTimes& e, const CensoringCurve& c, std::vector<double>& u) {
    const FineGrayRowLayout& l = s.layout;
    const std::int32_t p = e.p;
    const auto P = static_cast<std::size_t>(p);
    u.assign(static_cast<std::size_t>(s.n) * P, 0.0);
    // The compensator of the censoring martingale, cumulated over the
    // censoring times: sum e q / n^2.
    const std::vector<double> q = censoring_influence(s, e, c);
    const std::size_t m = c.time.size();
    // The leading row of zeros lets Q[hi] - Q[lo] cover censoring times lo to hi - 1 with no
    // special case for lo = 0.
    std::vector<double> Q((m + 1) * P, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        const double f = c.censored[j] / (c.atRisk[j] * c.atRisk[j]);
        for (std::size_t a = 0; a < P; ++a) Q[(j + 1) * P + a] = Q[j * P + a] + f * q[j * P + a];
    }
    const auto upto = [&c](double t) {
        return static_cast<std::size_t>(std::upper_bound(c.time.begin(), c.time.end(), t) - c.time.begin());
    };
    std::vector<double> mean(P);
    for (std::int64_t i = 0; i < s.n; ++i) {
        const double* r = s.rows + i * l.width;
        const double* x = r + l.x;
        double* ui = u.data() + static_cast<std::size_t>(i) * P;
        const double rho = row_exposure(s, e, i, mean.data());
        for (std::size_t a = 0; a < P; ++a) ui[a] = mean[a] - rho * x[a];
        if (r[l.status] == kFineGrayEvent) {
            // Every event's stop is among the event times, so the last time not above it is its
            // own.
            const std::int64_t k = first_after(e, r[l.stop]) - 1;
            const double* xb = e.xbar.data() + k * p;
            for (std::size_t a = 0; a < P; ++a) ui[a] += x[a] - xb[a];
        }
        const std::size_t hi = upto(r[l.stop]);
        const std::size_t lo = s.entryTimes ? upto(row_start(l, r)) : 0;
        if (hi > lo)
            for (std::size_t a = 0; a < P; ++a) ui[a] += Q[hi * P + a] - Q[lo * P + a];
        // hi > 0 keeps the index in range, and the equality makes sure that the last time found is
        // the row's own stop.
        if (censors_curve(l, r) && hi > 0 && c.time[hi - 1] == r[l.stop])
            for (std::size_t a = 0; a < P; ++a) ui[a] -= q[(hi - 1) * P + a] / c.atRisk[hi - 1];
    }
}

}  // namespace tavro::compete
