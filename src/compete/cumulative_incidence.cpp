/*
 * Turns the fitted baseline sums into a cumulative incidence curve for one covariate row and, when
 * asked, forms each point's variance from per-row influence values. Quantities that do not depend
 * on the time point are prepared once: prefix sums over event times, index windows per row, and
 * competing sums before each censoring time. Each event time then walks the rows, reads their
 * contributions as differences of those sums, and carries the resulting variance to the chosen
 * scale. The preparation relies on rows standing latest stop first and on ascending event and
 * censoring times.
 */
#include "compete/cumulative_incidence.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "host/packed.h"

namespace tavro::compete {

namespace {

// Prefix sums over the event times of d/S0^2 and d G/S0^2, scaled.
struct SquaredSums {
    std::vector<ScaledSum> plain, weighted;
    explicit SquaredSums(const EventTimes& e) {
        ScaledSum a, b;
        for (std::int64_t k = 0; k < e.size(); ++k) {
            const auto u = static_cast<std::size_t>(k);
            if (e.s0[u] > 0.0) {
                const double h = e.d[u] / (e.s0[u] * e.s0[u]);
                // S0 is held as s0 exp(m), so 1 / S0^2 carries the scale -2m.
                a.add(h, -2.0 * e.m[u]);
                b.add(h * e.g[u], -2.0 * e.m[u]);
            }
            // Pushed even when S0 is not positive, repeating the running sum, so that indices here
            // stay those of EventTimes.
            plain.push_back(a);
            weighted.push_back(b);
        }
    }
};

// sum[lo .. hi) of a prefix array, each term times exp(shift).
double window(const std::vector<ScaledSum>& prefix, std::int64_t lo, std::int64_t hi, double shift) {
    // With lo = 2 and hi = 5 the result is prefix[4] - prefix[1], the terms 2, 3 and 4; an empty
    // or reversed range gives 0, which callers rely on.
    if (hi <= lo) return 0.0;
    double v = prefix[static_cast<std::size_t>(hi - 1)].times_exp(shift);
    if (lo > 0) v -= prefix[static_cast<std::size_t>(lo - 1)].times_exp(shift);
    return v;
}

struct RowWindow {
    // At risk over [begin, end), the event times in (start, stop]; event stays -1 for a row
    // without its own event.
    std::int64_t begin = 0, end = 0, event = -1;  // event-time indices
    std::size_t censorHi = 0, censorLo = 0;       // censoring-time counts up to stop and start
};

// sigma is the standard error on the chosen scale; stdErr is brought back to the scale of F, while
// the limits are formed on the chosen scale and transformed back.
void limits(CifPoint& pt, double sigma, double z, CifScale scale) {
    const double F = pt.cif;
    switch (scale) {
        case CifScale::Linear:
            pt.stdErr = sigma;
            pt.lower = F - z * sigma;
            pt.upper = F + z * sigma;
            return;
        case CifScale::Log:
            pt.stdErr = F * sigma;
            pt.lower = std::exp(std::log(F) - z * sigma);
            pt.upper = std::exp(std::log(F) + z * sigma);
            return;
        case CifScale::LogLog: {
            const double ml = -std::log(F);
            pt.stdErr = F * sigma * ml;
            // Below 1e-10 the logarithm gives way to its tangent there, log(1e-10) - 1 + 1e10 ml,
            // so L stays finite (about -24.03) when F rounds to 1 and ml is 0.
            const double L = ml < 1e-10 ? 1e10 * ml - 24.025850929940457 : std::log(ml);
            // exp(-exp(L)) falls as L grows, so the lower limit takes the plus sign.
            pt.lower = std::exp(-std::exp(L + z * sigma));
            pt.upper = std::exp(-std::exp(L - z * sigma));
            return;
        }
    }
}

// d log-scale / d(r Lambda) at F, e = 1 - F.
double scale_derivative(double F, double e, CifScale scale) {
    switch (scale) {
        case CifScale::Linear:
            return e;
        case CifScale::Log:
            return e / F;
        case CifScale::LogLog:
            // As e goes to 0, log F is about -e and the ratio tends to 1; returning that avoids 0
            // / 0. The caller takes the absolute value, so the sign does not matter.
            return e < 1e-10 ? 1.0 : -e / (F * std::log(F));
    }
    return e;
}

}  // namespace

std::vector<CifPoint> cif_curve(const StratumRows& s, const EventTimes& e, const CensoringCurve& c,
                                const CifRequest& q) {
    const FineGrayRowLayout& l = s.layout;
    const std::int32_t p = e.p;
    const std::int64_t m = e.size();
    double etaX = q.offset;
    for (std::int32_t a = 0; a < p; ++a) etaX += q.x[a] * q.beta[a];
    std::vector<CifPoint> out;
    out.push_back({0.0, 0.0, missing_value(), missing_value(), missing_value()});
    const SquaredSums sq(e);
    std::vector<RowWindow> rowWindow(static_cast<std::size_t>(s.n));
    const auto upto = [&c](double t) {
        return static_cast<std::size_t>(std::upper_bound(c.time.begin(), c.time.end(), t) - c.time.begin());
    };
    for (std::int64_t i = 0; q.variance && i < s.n; ++i) {
        const double* r = s.rows + i * l.width;
        RowWindow& w = rowWindow[static_cast<std::size_t>(i)];
        w.end = first_after(e, r[l.stop]);
        w.begin = s.entryTimes ? first_after(e, row_start(l, r)) : 0;
        // An event row's own time is the last event time not after its stop.
        if (r[l.status] == kFineGrayEvent) w.event = w.end - 1;
        w.censorHi = upto(r[l.stop]);
        w.censorLo = s.entryTimes ? upto(row_start(l, r)) : 0;
    }
    // The competing events before each censoring time, f w r / G, scaled.
    const std::size_t nc = c.time.size();
    std::vector<ScaledSum> before(nc);
    std::vector<std::int64_t> firstAtOrAfter(nc);
    {
        ScaledSum cw;
        std::int64_t i = s.n - 1;
        for (std::size_t j = 0; q.variance && j < nc; ++j) {
            // i runs on across the censoring times, so each row is visited at most once; the
            // strict comparison leaves out competing events tied with the censoring time.
            for (; i >= 0 && s.rows[i * l.width + l.stop] < c.time[j]; --i) {
                const double* r = s.rows + i * l.width;
                if (r[l.status] == kFineGrayCompeting && r[l.g] > 0.0)
                    cw.add(row_weight(s, r), e.eta[static_cast<std::size_t>(i)] - std::log(r[l.g]));
            }
            before[j] = cw;
            firstAtOrAfter[j] = std::lower_bound(e.t.begin(), e.t.end(), c.time[j]) - e.t.begin();
        }
    }
    std::vector<double> h(static_cast<std::size_t>(p)), Vh(static_cast<std::size_t>(p)), rQ(nc), P(nc + 1);
    std::vector<double> clusterSum(q.clusters != nullptr ? static_cast<std::size_t>(q.clusterCount) : 0);
    for (std::int64_t k = 0; k < m; ++k) {
        const auto u = static_cast<std::size_t>(k);
        CifPoint pt;
        pt.time = e.t[u];
        const double rLambda = e.cumulative[u].times_exp(etaX);
        // expm1 keeps small values: at rLambda = 1e-17, 1 - exp(-rLambda) would round to 0.
        pt.cif = -std::expm1(-rLambda);
        pt.stdErr = pt.lower = pt.upper = missing_value();
        if (!q.variance) {
            out.push_back(pt);
            continue;
        }
        const ScaledVector& A = e.weighted[u];
        for (std::int32_t a = 0; a < p; ++a)
            h[static_cast<std::size_t>(a)] =
                rLambda * q.x[a] - (std::isfinite(A.scale) ? A.value[static_cast<std::size_t>(a)] * std::exp(A.scale + etaX) : 0.0);
        // V h is formed once per event time, leaving one dot product per row for the part through
        // beta.
        for (std::int32_t a = 0; a < p; ++a) {
            double v = 0.0;
            for (std::int32_t b = 0; b < p; ++b) v += q.V[packed_index_sym(a, b)] * h[static_cast<std::size_t>(b)];
            Vh[static_cast<std::size_t>(a)] = v;
        }
        for (std::size_t j = 0; j < nc; ++j) {
            const ScaledSum& cw = before[j];
            // r Q_j up to the current time; for a censoring time after it the window is empty and
            // the term 0.
            rQ[j] = cw.value == 0.0 ? 0.0
                                    : cw.value * window(sq.weighted, firstAtOrAfter[j], k + 1, etaX + cw.scale);
            // P[0] stays 0, so P[hi] - P[lo] sums the terms of censoring times lo to hi - 1.
            P[j + 1] = P[j] + rQ[j] * c.censored[j] / (c.atRisk[j] * c.atRisk[j]);
        }
        double variance = 0.0;
        std::fill(clusterSum.begin(), clusterSum.end(), 0.0);
        for (std::int64_t i = 0; i < s.n; ++i) {
            const double* r = s.rows + i * l.width;
            const RowWindow& w = rowWindow[static_cast<std::size_t>(i)];
            const double eta = e.eta[static_cast<std::size_t>(i)];
            // Cut at k + 1, so that only event times up to the current one count.
            double rM = -window(sq.plain, w.begin, std::min(w.end, k + 1), etaX + eta);
            if (w.event >= w.begin && w.event >= 0 && w.event <= k)
                rM += std::exp(etaX - e.m[static_cast<std::size_t>(w.event)]) / e.s0[static_cast<std::size_t>(w.event)];
            // A competing row stays in the risk set after its stop, weighted G_u / G_i; the
            // division by its own G enters through the exponent.
            if (r[l.status] == kFineGrayCompeting && r[l.g] > 0.0)
                rM -= window(sq.weighted, w.end, k + 1, etaX + eta - std::log(r[l.g]));
            double rC = P[w.censorHi] - P[w.censorLo];
            // The jump belongs only to a row that itself censors the curve at its stop.
            if (censors_curve(l, r) && w.censorHi > 0 && c.time[w.censorHi - 1] == r[l.stop])
                rC -= rQ[w.censorHi - 1] / c.atRisk[w.censorHi - 1];
            const double* ui = q.residuals + i * p;
            double beta = 0.0;
            for (std::int32_t a = 0; a < p; ++a) beta += Vh[static_cast<std::size_t>(a)] * ui[a];
            const double weight = l.weight >= 0 ? r[l.weight] : 1.0;
            const double W = (rM - rC + beta) * weight;
            // A frequency of 2.7 counts as 2, and one of 0.6 drops the row.
            const double f = std::floor(l.freq >= 0 ? r[l.freq] : 1.0);
            if (f <= 0.0) continue;
            // Without clusters the f copies count as separate observations, hence f W^2; within a
            // cluster they add up before squaring.
            if (q.clusters != nullptr) clusterSum[static_cast<std::size_t>(q.clusters[i])] += f * W;
            else variance += f * W * W;
        }
        for (double v : clusterSum) variance += v * v;
        // exp(-rLambda) is passed directly because 1 - cif would lose its digits as the CIF nears
        // 1.
        const double g = scale_derivative(pt.cif, std::exp(-rLambda), q.scale);
        limits(pt, std::fabs(g) * std::sqrt(variance), q.z, q.scale);
        out.push_back(pt);
    }
    return out;
}

}  // namespace tavro::compete
