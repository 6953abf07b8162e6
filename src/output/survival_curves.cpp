// The survival curves of a stratum: the event-time sums by one sort of the
// exits and one of the entries, then the three cumulative hazards.
#include "output/survival_curves.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavro {

namespace {

constexpr std::int32_t kProductLimitCap = 200;  // Newton steps of a tied-time solution
constexpr double kAlphaTolerance = 1e-15;       // relative change of alpha that ends them

// sum f r alpha^r / (1 - alpha^r) over the failures, and its derivative in
// alpha: the risk of the failures' survivors as a function of alpha,
// increasing from 0 at alpha = 0 without bound as alpha nears 1.
void survivor_risk(const double* r, const double* f, std::int64_t n, double alpha, double* value, double* slope) {
    *value = 0.0;
    *slope = 0.0;
    const double logAlpha = std::log(alpha);
    for (std::int64_t k = 0; k < n; ++k) {
        const double a = std::exp(r[k] * logAlpha);  // alpha^r
        const double q = 1.0 - a;
        *value += f[k] * r[k] * a / q;
        *slope += f[k] * r[k] * r[k] * a / (alpha * q * q);
    }
}

}  // namespace

double product_limit_step(const double* r, const double* f, std::int64_t n, double S0, std::int64_t* capped) {
    double D = 0.0, d = 0.0;
    for (std::int64_t k = 0; k < n; ++k) D += f[k] * r[k], d += f[k];
    if (n == 1 && f[0] <= 1.0) {
        const double x = r[0] * f[0] / S0;
        return x >= 1.0 ? 0.0 : std::exp(std::log1p(-x) / r[0]);
    }
    const double target = S0 - D;  // the risk of those at risk that do not fail
    if (!(target > 1e-12 * S0)) return 0.0;
    // Safeguarded Newton on (0, 1): the root stays bracketed by [lo, hi].
    double lo = 0.0, hi = 1.0;
    double alpha = std::exp(-d / S0);
    if (!(alpha > 0.0 && alpha < 1.0)) alpha = 0.5;
    for (std::int32_t i = 0; i < kProductLimitCap; ++i) {
        double value, slope;
        survivor_risk(r, f, n, alpha, &value, &slope);
        if (value < target) lo = alpha;
        else hi = alpha;
        double next = alpha - (value - target) / slope;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (std::fabs(next - alpha) <= kAlphaTolerance * alpha) return next;
        alpha = next;
    }
    ++*capped;
    return alpha;
}

std::int64_t last_time_at_or_before(const std::vector<double>& times, double t) {
    return static_cast<std::int64_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
}

double censored_at_risk(const std::vector<double>& sortedExits, const std::vector<double>& suffixFreq, double t) {
    const auto k = std::lower_bound(sortedExits.begin(), sortedExits.end(), t) - sortedExits.begin();
    return suffixFreq[static_cast<std::size_t>(k)];
}

StratumCurves stratum_curves(const std::vector<CurveObservation>& obs, bool productLimit,
                             const CurveCovariates* covariates) {
    StratumCurves c;
    const std::size_t n = obs.size();
    const auto p = static_cast<std::size_t>(covariates != nullptr ? covariates->p : 0);
    // Adds a times the design row of observation k into sums.
    auto add_row = [&](std::vector<double>& sums, std::size_t k, double a) {
        const double* x = covariates->x + k * p;
        for (std::size_t m = 0; m < p; ++m) sums[m] += a * x[m];
    };
    std::vector<double> S1(p, 0.0);
    std::vector<std::size_t> byExit(n), byEntry(n);
    std::iota(byExit.begin(), byExit.end(), std::size_t{0});
    std::iota(byEntry.begin(), byEntry.end(), std::size_t{0});
    std::sort(byExit.begin(), byExit.end(), [&](std::size_t a, std::size_t b) { return obs[a].exit > obs[b].exit; });
    std::sort(byEntry.begin(), byEntry.end(), [&](std::size_t a, std::size_t b) { return obs[a].entry > obs[b].entry; });

    // Latest time first: the exits at or after t join the risk set, the
    // entries at or after t leave it.
    struct Time {
        double t, d, S0, ties, T0, N;
        std::vector<double> r, f, S1, S1D;
    };
    std::vector<Time> times;
    double S0 = 0.0, N = 0.0;
    std::size_t i = 0, j = 0;
    while (i < n) {
        const double t = obs[byExit[i]].exit;
        Time at{t, 0, 0, 0, 0, 0, {}, {}, {}, std::vector<double>(p, 0.0)};
        bool failure = false;
        for (; i < n && obs[byExit[i]].exit == t; ++i) {
            const CurveObservation& o = obs[byExit[i]];
            const double risk = o.f * o.w * o.e;
            S0 += risk;
            N += o.f;
            if (p > 0) add_row(S1, byExit[i], risk);
            if (!o.event) continue;
            failure = true;
            at.d += o.f * o.w;
            at.ties += o.f;
            at.T0 += risk;
            if (p > 0) add_row(at.S1D, byExit[i], risk);
            if (productLimit) at.r.push_back(o.e), at.f.push_back(o.f);
        }
        for (; j < n && obs[byEntry[j]].entry >= t; ++j) {
            const CurveObservation& o = obs[byEntry[j]];
            S0 -= o.f * o.w * o.e;
            N -= o.f;
            if (p > 0) add_row(S1, byEntry[j], -o.f * o.w * o.e);
        }
        if (!failure) continue;
        at.S0 = S0;
        at.N = N;
        at.S1 = S1;
        times.push_back(std::move(at));
    }
    std::reverse(times.begin(), times.end());

    const std::size_t J = times.size();
    c.time.resize(J);
    c.atRisk.resize(J);
    c.breslow.resize(J);
    c.fleming.resize(J);
    if (productLimit) c.productLimit.resize(J);
    c.d.resize(J);
    c.S0.resize(J);
    c.ties.resize(J);
    c.T0.resize(J);
    c.S1.resize(J * p);
    c.S1D.resize(J * p);
    double hB = 0.0, hF = 0.0, hP = 0.0;
    bool zero = false;
    for (std::size_t k = 0; k < J; ++k) {
        Time& at = times[k];
        c.time[k] = at.t;
        c.atRisk[k] = at.N;
        c.d[k] = at.d;
        c.S0[k] = at.S0;
        c.ties[k] = at.ties;
        c.T0[k] = at.T0;
        std::copy(at.S1.begin(), at.S1.end(), c.S1.begin() + static_cast<std::ptrdiff_t>(k * p));
        std::copy(at.S1D.begin(), at.S1D.end(), c.S1D.begin() + static_cast<std::ptrdiff_t>(k * p));
        hB += at.d / at.S0;
        const double ties = std::floor(at.ties);
        if (ties >= 1.0) {
            double sum = 0.0;
            for (double m = 0.0; m < ties; m += 1.0) sum += 1.0 / (at.S0 - m / ties * at.T0);
            hF += at.d / ties * sum;
        }
        c.breslow[k] = hB;
        c.fleming[k] = hF;
        if (!productLimit) continue;
        if (!zero) {
            const double alpha = product_limit_step(at.r.data(), at.f.data(), static_cast<std::int64_t>(at.r.size()),
                                                    at.S0, &c.capped);
            if (alpha > 0.0) hP -= std::log(alpha);
            else zero = true;
        }
        c.productLimit[k] = zero ? kZeroSurvival : hP;
    }
    return c;
}

}  // namespace tavro
