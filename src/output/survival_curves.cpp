// The survival curves of a stratum: the event-time sums, each observation
// added at the event times of its risk sets, then the three cumulative
// hazards.
#include "output/survival_curves.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "host/huge_pages.h"
#include "likelihood/efron_terms.h"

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

std::vector<double> distinct_event_times(std::vector<double> exits) {
    // The rows usually come latest time first, as the data pass sorts them:
    // reversed, they need no sort.
    if (std::is_sorted(exits.begin(), exits.end(), std::greater<double>())) std::reverse(exits.begin(), exits.end());
    else std::sort(exits.begin(), exits.end());
    exits.erase(std::unique(exits.begin(), exits.end()), exits.end());
    return exits;
}

CurveSums::CurveSums(std::vector<double> eventTimes, std::int32_t p, CurveMethod method)
    : time_(std::move(eventTimes)), p_(static_cast<std::size_t>(p)), method_(method) {
    const std::size_t J = time_.size();
    for (auto* v : {&exitRisk_, &entryRisk_, &exitCount_, &entryCount_, &d_, &ties_, &T0_}) v->assign(J, 0.0);
    for (auto* v : {&exitX_, &entryX_, &failX_}) v->assign(J * p_, 0.0);
    if (method_ == CurveMethod::ProductLimit) r_.resize(J), f_.resize(J);
    if (method_ == CurveMethod::Fleming) survivorExit_.assign(J, 0.0);
}

// The index of the first of times after t (times.size() when none is);
// hint, that of the previous call, is tried and then its neighbour below
// before a search: rows that come by time, latest first, mostly find it
// there.
std::int64_t first_time_after(const std::vector<double>& times, double t, std::int64_t& hint) {
    const auto n = static_cast<std::int64_t>(times.size());
    auto fits = [&](std::int64_t k) {
        return k >= 0 && k <= n && (k == n || times[static_cast<std::size_t>(k)] > t) &&
               (k == 0 || !(times[static_cast<std::size_t>(k - 1)] > t));
    };
    if (!fits(hint)) hint = fits(hint - 1) ? hint - 1 : std::upper_bound(times.begin(), times.end(), t) - times.begin();
    return hint;
}

void CurveSums::add(const CurveObservation& o, const double* x) {
    // The event times t_j with E < t_j <= T: j = lo .. hi.
    const std::int64_t hi = first_time_after(time_, o.exit, exitHint_) - 1;
    const std::int64_t lo = first_time_after(time_, o.entry, entryHint_);
    if (hi < lo) return;
    const double risk = o.f * o.w * o.e;
    auto add_row = [&](std::vector<double>& sums, std::int64_t j) {
        double* at = sums.data() + static_cast<std::size_t>(j) * p_;
        for (std::size_t m = 0; m < p_; ++m) at[m] += risk * x[m];
    };
    const auto h = static_cast<std::size_t>(hi);
    exitRisk_[h] += risk;
    exitCount_[h] += o.f;
    add_row(exitX_, hi);
    if (lo > 0) {
        const auto l = static_cast<std::size_t>(lo - 1);
        entryRisk_[l] += risk;
        entryCount_[l] += o.f;
        add_row(entryX_, lo - 1);
    }
    const bool fails = o.event && o.exit == time_[h];
    if (!survivorExit_.empty() && !fails) survivorExit_[h] += risk;
    if (!fails) return;
    d_[h] += o.f * o.w;
    ties_[h] += o.f;
    T0_[h] += risk;
    add_row(failX_, hi);
    if (method_ == CurveMethod::ProductLimit) r_[h].push_back(o.e), f_[h].push_back(o.f);
}

namespace {

// The Fleming-Harrington hazard's increment at event time j:
// (d_j / n_j) sum_{k<n_j} 1 / (S0_j - (k / n_j) T0_j).
double fleming_increment(const StratumCurves& c, std::size_t j) {
    const double ties = std::floor(c.ties[j]);
    if (ties < 1.0) return 0.0;
    if (ties > kLoopedTerms) return c.d[j] / ties * group_sums_closed(c.S0[j], c.T0[j], c.survivors[j], ties).A;
    double sum = 0.0;
    for (double m = 0.0; m < ties; m += 1.0) sum += 1.0 / (c.S0[j] - m / ties * c.T0[j]);
    return c.d[j] / ties * sum;
}

}  // namespace

StratumCurves CurveSums::finish() {
    StratumCurves c;
    const std::size_t J = time_.size();
    c.time = time_;
    c.atRisk.resize(J);
    c.S0.resize(J);
    c.S1.resize(J * p_);
    // Latest time first: the exits at or after t_j are in the risk set, the
    // entries at or after t_j are not.
    const bool fleming = method_ == CurveMethod::Fleming;
    const bool productLimit = method_ == CurveMethod::ProductLimit;
    if (fleming) c.survivors.resize(J);
    double S0 = 0.0, N = 0.0;
    std::vector<double> S1(p_, 0.0);
    for (std::size_t j = J; j-- > 0;) {
        // Those at risk at t_j that do not fail there: the risk set of the
        // next time, less the entries before it, and the other exits at t_j.
        if (fleming) c.survivors[j] = S0 + survivorExit_[j] - entryRisk_[j];
        S0 += exitRisk_[j];
        N += exitCount_[j];
        S0 -= entryRisk_[j];
        N -= entryCount_[j];
        for (std::size_t m = 0; m < p_; ++m) S1[m] += exitX_[j * p_ + m] - entryX_[j * p_ + m];
        c.S0[j] = S0;
        c.atRisk[j] = N;
        std::copy(S1.begin(), S1.end(), c.S1.begin() + static_cast<std::ptrdiff_t>(j * p_));
    }
    c.d = d_;
    c.ties = ties_;
    c.T0 = T0_;
    c.S1D = failX_;
    c.breslow.resize(J);
    if (fleming) c.fleming.resize(J);
    if (productLimit) c.productLimit.resize(J);
    double hB = 0.0, hF = 0.0, hP = 0.0;
    bool zero = false;
    for (std::size_t k = 0; k < J; ++k) {
        hB += c.d[k] / c.S0[k];
        c.breslow[k] = hB;
        if (fleming) c.fleming[k] = hF += fleming_increment(c, k);
        if (!productLimit) continue;
        if (!zero) {
            // Every one at risk fails: alpha is 0 (the counts are whole
            // numbers, so the test is exact where S0, a difference of
            // running sums under entry times, need not be).
            const double alpha = c.ties[k] >= c.atRisk[k]
                                     ? 0.0
                                     : product_limit_step(r_[k].data(), f_[k].data(),
                                                          static_cast<std::int64_t>(r_[k].size()), c.S0[k], &c.capped);
            if (alpha > 0.0) {
                hP -= std::log(alpha);
            } else {
                zero = true;
                if (k + 1 < J) c.zeroEarly = true, c.zeroBeforeLast = c.time[k];
            }
        }
        c.productLimit[k] = zero ? kZeroSurvival : hP;
    }
    return c;
}

StratumCurves stratum_curves(std::span<const CurveObservation> obs, CurveMethod method,
                             const CurveCovariates* covariates) {
    std::vector<double> exits;
    reserve_in_huge_pages(exits, obs.size());
    for (const CurveObservation& o : obs)
        if (o.event) exits.push_back(o.exit);
    const std::int32_t p = covariates != nullptr ? covariates->p : 0;
    CurveSums sums(distinct_event_times(std::move(exits)), p, method);
    for (std::size_t k = 0; k < obs.size(); ++k)
        sums.add(obs[k], p > 0 ? covariates->x + k * static_cast<std::size_t>(p) : nullptr);
    return sums.finish();
}

}  // namespace tavro
