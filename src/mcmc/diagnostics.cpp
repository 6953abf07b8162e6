#include "mcmc/diagnostics.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "mcmc/cramer_von_mises.h"
#include "mcmc/mcmc_constants.h"
#include "mcmc/mcmc_messages.h"
#include "mcmc/spectrum0.h"
#include "mcmc/time_series.h"
#include "prob/normal.h"

namespace tavro {

namespace {

using namespace mcmc;

constexpr double kNegligibleCorrelation = 0.01;
// A chain that moves in fewer than this share of its steps is stuck (a
// random walk tuned to mix accepts a fifth to a half of its proposals).
constexpr double kStuckMoveShare = 0.1;
constexpr double kDefaultFirstFraction = 0.1;
constexpr double kDefaultLastFraction = 0.5;
constexpr std::int32_t kMinSpectralLength = 8;
// The spacing of doubles relative to their size, 2^-52: a standard
// deviation at most this share of the largest |draw| is the draws'
// rounding, not a spread of their own.
constexpr double kDrawResolution = 2.220446049250313e-16;

double mean_of(const double* x, std::int64_t n) {
    double s = 0.0;
    for (std::int64_t i = 0; i < n; ++i) s += x[i];
    return s / static_cast<double>(n);
}

// ---------------------------------------------------------------- ESS

// Location and dispersion: the moments' mean and variance when computed,
// else the mean and the sample variance (divisor n - 1; n = 1: 0). False
// when the variance is missing.
bool location(const double* x, std::int64_t n, const MomentSummary* moments, EssSummary* ess) {
    if (moments != nullptr && moments->requested != 0) {
        ess->mean = moments->mean;
        ess->variance = moments->variance;
    } else {
        ess->mean = mean_of(x, n);
        double s = 0.0;
        for (std::int64_t i = 0; i < n; ++i) s += (ess->mean - x[i]) * (ess->mean - x[i]);
        ess->variance = n >= 2 ? s / static_cast<double>(n - 1) : s;
    }
    return !is_missing(ess->variance);
}

// Sum of the autocorrelations below the cut-off lag; false when no lag of
// 1..L falls below it (all L are then summed).
bool summed_autocorrelation(const EssSummary* ess, std::int64_t L, double* S) {
    *S = 0.0;
    for (std::int64_t k = 1; k <= L; ++k) {
        const double rho = ess->autocorrelations[k], se = ess->standardErrors[k];
        const double bound = is_missing(se) ? kNegligibleCorrelation : std::min(kNegligibleCorrelation, 2.0 * se);
        if (!is_missing(rho) && std::fabs(rho) < bound) return true;
        if (!is_missing(rho)) *S += rho;
    }
    return false;
}

// The chain's runs of equal draws: 1 + the steps at which the draw changes.
std::int64_t equal_runs(const double* x, std::int64_t n) {
    std::int64_t runs = n > 0 ? 1 : 0;
    for (std::int64_t t = 1; t < n; ++t) runs += x[t] != x[t - 1] ? 1 : 0;
    return runs;
}

// The largest |x_i| of the n values.
double largest_magnitude(const double* x, std::int64_t n) {
    double top = 0.0;
    for (std::int64_t i = 0; i < n; ++i) top = std::max(top, std::fabs(x[i]));
    return top;
}

// Whether the n draws at x, of the given runs of equal draws and sample
// variance, have no spread of their own: one run (every draw equal; their
// computed variance is then the rounding of their mean, which grows with
// n), or a standard deviation at most kDrawResolution times their largest
// |draw|. Judged against the draws themselves, so that the same chain in
// other units (a coefficient per second rather than per year: draws
// 1/31557600 the size) is judged alike. The spectral diagnostics ask it of
// the draws they estimate from: an estimate from draws without spread is
// the rounding of their transform.
bool without_spread(const double* x, std::int64_t n, std::int64_t runs, double variance) {
    return runs <= 1 || !(std::sqrt(variance) > kDrawResolution * largest_magnitude(x, n));
}

// The same of n draws, from their own runs and sample variance (fewer than
// 2 draws have none).
bool without_spread(const double* x, std::int64_t n) {
    if (n < 2) return true;
    const double m = mean_of(x, n);
    double s = 0.0;
    for (std::int64_t i = 0; i < n; ++i) s += (m - x[i]) * (m - x[i]);
    return without_spread(x, n, equal_runs(x, n), s / static_cast<double>(n - 1));
}

// A chain of R runs of equal draws holds R distinct draws, and a sampler
// whose draws are not anti-correlated gets no more from them than from R
// independent ones: R bounds the effective sample size. The autocorrelations
// of a chain that barely moves do not show it (one that moved once, near its
// end, falls below the cut-off at the length of its last run: an estimate
// of n / 6 for a last run of 6). So the estimate of a stuck chain (one that
// moves in fewer than kStuckMoveShare of its steps) is taken down to R
// where it exceeds R, and the chain is named in a warning when that happens
// or when it never moved; a chain that mixes keeps its estimate.
// Returns kExitWarning after the warning, else kOk.
std::int32_t cap_stuck_chain(std::int64_t runs, std::int64_t n, EssSummary* ess) {
    const std::int64_t moves = runs - 1;
    if (n < 2 || static_cast<double>(moves) >= kStuckMoveShare * static_cast<double>(n - 1)) return kOk;
    const double estimate = ess->effectiveSize;
    const auto bound = static_cast<double>(runs);
    if (estimate <= bound && moves > 0) return kOk;
    ess->effectiveSize = std::min(estimate, bound);
    xpmlog(msg::mcmc::kChainStuck, {name_arg(ess->variableName), moves, n - 1, runs});
    return kExitWarning;
}

// ---------------------------------------------------------------- Heidelberger-Welch

void heidelberger_missing(HeidelbergerSummary* hw, std::int32_t stationarity) {
    const double m = missing_value();
    hw->stationarityTest = stationarity;
    hw->halfwidthTest = kTestNotPerformed;
    hw->discarded = hw->cvmStatistic = hw->cvmProbability = hw->cvmPValue = m;
    hw->relativeHalfwidth = hw->halfwidth = hw->mean = m;
}

// The spectral density of the second half, or missing (with its note once).
double reference_spectrum(std::int64_t n, double* work, double* cumulative, double* bridge, HeidelbergerSummary* hw,
                          SummaryStatus* st) {
    if (st->spectralSkipped != 0 || st->missingWarned != 0) return missing_value();
    const std::int64_t h = n / 2;
    double S0 = 0.0;
    switch (zmcmsp0(work + h, n - h, st->quiet, bridge, cumulative, &S0)) {
    case SpectralStatus::Estimated: return S0;
    case SpectralStatus::MissingValue:
        if (st->missingWarned == 0) xpmlog(msg::mcmc::kSpectralMissing, {name_arg(hw->variableName)});
        st->missingWarned = 1;
        break;
    case SpectralStatus::TooShort:
        if (st->spectralSkipped == 0) xpmlog(msg::mcmc::kHeidelbergerSecondHalfShort);
        st->spectralSkipped = 1;
        break;
    case SpectralStatus::FitFailed:
        if (st->fitFailureWarned == 0) xpmlog(msg::mcmc::kHeidelbergerFitFailed,
                                              {name_arg(hw->variableName)});
        st->fitFailureWarned = 1;
        break;
    }
    return missing_value();
}

// Cramer-von Mises statistic of the bridge of the m values in y, scaled by
// S0: (B_1 + sum_{i=1}^{M-1} (2 B_2i + 4 B_2i+1) + E) / (3m), M = m/2,
// E = B_m for even m.
double bridge_statistic(const double* y, std::int64_t m, double ybar, double S0, double* cumulative, double* bridge) {
    zcumsum(y, cumulative, m);
    const double scale = S0 * static_cast<double>(m);
    for (std::int64_t t = 1; t <= m; ++t) {
        const double d = cumulative[t - 1] - static_cast<double>(t) * ybar;
        bridge[t - 1] = d * d / scale;
    }
    const auto B = [&](std::int64_t t) { return bridge[t - 1]; };
    const std::int64_t M = m / 2;
    double sum = B(1);
    for (std::int64_t i = 1; i <= M - 1; ++i) sum += 2.0 * B(2 * i) + 4.0 * B(2 * i + 1);
    if (m % 2 == 0) sum += B(m);
    return sum / (3.0 * static_cast<double>(m));
}

// The half-width test of the m retained draws in work.
void halfwidth_test(double* work, std::int64_t m, double ybar, double* cumulative, double* bridge,
                    HeidelbergerSummary* hw, SummaryStatus* st) {
    hw->mean = ybar;
    double S1 = missing_value();
    if (st->spectralSkipped == 0 && st->missingWarned == 0 && st->fitFailureWarned == 0) {
        const MsgArg name = name_arg(hw->variableName);
        switch (zmcmsp0(work, m, st->quiet, bridge, cumulative, &S1)) {
        case SpectralStatus::Estimated: break;
        case SpectralStatus::MissingValue:
            xpmlog(msg::mcmc::kHeidelbergerRetainedMissing, {name, missing_value()});
            break;
        case SpectralStatus::TooShort:
            xpmlog(msg::mcmc::kHeidelbergerRetainedShort, {name, kMinSpectralLength, missing_value()});
            break;
        case SpectralStatus::FitFailed:
            xpmlog(msg::mcmc::kHeidelbergerRetainedFitFailed, {name, missing_value()});
            break;
        }
    }
    if (is_missing(S1)) {
        hw->halfwidthTest = kTestFailed;
        hw->halfwidth = hw->relativeHalfwidth = missing_value();
        return;
    }
    const double z = zprobit(1.0 - hw->halfwidthAlpha / 2.0);
    hw->halfwidth = z * std::sqrt(S1 / static_cast<double>(m));
    hw->relativeHalfwidth = hw->halfwidth / ybar;
    hw->halfwidthTest = std::fabs(hw->relativeHalfwidth) <= hw->halfwidthTolerance ? kTestPassed : kTestFailed;
}

// ---------------------------------------------------------------- Geweke

// The spectral variance of the mean of segment s (in segmentWork), or
// missing with its note once.
double segment_variance(GewekeSummary* g, std::int32_t s, std::int64_t len, double* work, SummaryStatus* st) {
    if (st->spectralSkipped != 0 || st->gewekeShortWarned != 0 || st->missingWarned != 0) return missing_value();
    double S = 0.0;
    const double fraction = s == 0 ? g->firstFraction : g->lastFraction;
    const auto percent = static_cast<std::int64_t>(100.0 * fraction);
    switch (zmcmsp0(g->segmentWork, len, st->quiet, g->spectralWork, work, &S)) {
    case SpectralStatus::Estimated: return S / static_cast<double>(len);
    case SpectralStatus::MissingValue:
        if (st->missingWarned == 0) xpmlog(msg::mcmc::kSpectralMissing, {name_arg(g->variableName)});
        st->missingWarned = 1;
        break;
    case SpectralStatus::TooShort:
        if (st->gewekeShortWarned == 0) xpmlog(s == 0 ? msg::mcmc::kGewekeFirstShort : msg::mcmc::kGewekeLastShort, {percent});
        st->gewekeShortWarned = 1;
        break;
    case SpectralStatus::FitFailed:
        if (st->fitFailureWarned == 0)
            xpmlog(s == 0 ? msg::mcmc::kGewekeFirstFitFailed : msg::mcmc::kGewekeLastFitFailed,
                   {percent, name_arg(g->variableName)});
        st->fitFailureWarned = 1;
        break;
    }
    return missing_value();
}

std::int32_t geweke_settings(const GewekeSummary* g) {
    const double f1 = g->firstFraction, f2 = g->lastFraction;
    if (!(f1 > 0.0 && f1 < 1.0)) {
        xpmlog(msg::mcmc::kGewekeFirstFraction, {kDefaultFirstFraction});
        return kExitRefused;
    }
    if (!(f2 > 0.0 && f2 < 1.0)) {
        xpmlog(msg::mcmc::kGewekeLastFraction, {kDefaultLastFraction});
        return kExitRefused;
    }
    if (f1 + f2 >= 1.0) {
        xpmlog(msg::mcmc::kGewekeFractionSum, {f1, f2, kDefaultFirstFraction, kDefaultLastFraction});
        return kExitRefused;
    }
    return kOk;
}

}  // namespace

int scale_exponent_outside(double top, int limit) {
    const bool outside = top > std::ldexp(1.0, limit) || (top > 0.0 && top < std::ldexp(1.0, -limit));
    if (!outside || !std::isfinite(top)) return 0;
    int e = 0;
    std::frexp(top, &e);
    return e;
}

void zcumsum(const double* values, double* sums, std::int64_t count) {
    sums[0] = values[0];
    for (std::int64_t i = 1; i < count; ++i) sums[i] = sums[i - 1] + values[i];
}

std::int32_t zmcmess(const double* x, std::int64_t n, double* work, EssSummary* ess, const MomentSummary* moments) {
    const double miss = missing_value();
    if (ess->requested == 0) {
        ess->essAdequate = 0;
        ess->effectiveSize = ess->correlationTime = ess->efficiency = miss;
        return kOk;
    }
    if (!location(x, n, moments, ess)) {
        ess->effectiveSize = ess->correlationTime = ess->efficiency = miss;
        return kOk;
    }
    std::int32_t status = kOk;
    const double dn = static_cast<double>(n);
    const std::int64_t runs = equal_runs(x, n);
    if (without_spread(x, n, runs, ess->variance)) {
        ess->effectiveSize = 1.0;
    } else {
        std::copy(x, x + n, work);
        const std::int64_t L = std::min(ess->maxLag, n - 1);
        ztsscor(work, n, L, &ess->mean, ess->autocovariances, ess->pairCounts, ess->autocorrelations,
                ess->standardErrors);
        double S = 0.0;
        if (!summed_autocorrelation(ess, L, &S)) {
            xpmlog(msg::mcmc::kEssNoCutoff, {L, name_arg(ess->variableName)});
            status = kExitWarning;
        }
        const double tau = 1.0 + 2.0 * S;
        ess->effectiveSize = std::fabs(tau) <= kZeroSum ? dn : dn / tau;
    }
    status = std::max(status, cap_stuck_chain(runs, n, ess));
    ess->correlationTime = dn / ess->effectiveSize;
    ess->efficiency = ess->effectiveSize / dn;
    ess->essAdequate = ess->effectiveSize >= ess->minimumEss ? 1 : 0;
    return status;
}

std::int32_t zmcmhei(const double* x, std::int64_t n, double* work, double* cumulative, double* bridge,
                     HeidelbergerSummary* hw, SummaryStatus* st) {
    if (hw->requested == 0) {
        heidelberger_missing(hw, kTestNotPerformed);
        return kOk;
    }
    hw->stationarityTest = hw->halfwidthTest = kTestFailed;
    const double step = static_cast<double>(n) / 10.0;
    if (hw->startCount > 0) hw->startPoints[0] = 0.0;
    for (std::int64_t j = 1; j < hw->startCount; ++j) hw->startPoints[j] = hw->startPoints[j - 1] + step;
    std::copy(x, x + n, work);
    const double S0 = reference_spectrum(n, work, cumulative, bridge, hw, st);
    if (is_missing(S0)) {
        heidelberger_missing(hw, kTestFailed);
        return kOk;
    }
    // A second half without spread of its own (a constant one gives 0).
    if (!(S0 > 0.0) || without_spread(x + n / 2, n - n / 2)) {
        xpmlog(msg::mcmc::kHeidelbergerZeroSpectrum, {name_arg(hw->variableName)});
        heidelberger_missing(hw, kTestFailed);
        return kExitWarning;
    }
    for (std::int64_t j = 0; j < hw->startCount; ++j) {
        const auto b = static_cast<std::int64_t>(std::floor(hw->startPoints[j]));
        const std::int64_t m = n - b;
        std::copy(x + b, x + n, work);
        const double ybar = mean_of(work, m);
        const double W = bridge_statistic(work, m, ybar, S0, cumulative, bridge);
        CramerVonMisesRequest request;
        request.statistic = W;
        // A statistic too large for the series to settle lies far in the
        // upper tail: its distribution function is 1 and the start fails.
        const double P = zprbvms(&request) == 0 ? request.probability : 1.0;
        if (P < 1.0 - hw->stationarityAlpha) {
            hw->cvmStatistic = W;
            hw->cvmProbability = P;
            hw->cvmPValue = 1.0 - P;
            hw->discarded = static_cast<double>(b);
            hw->stationarityTest = kTestPassed;
            halfwidth_test(work, m, ybar, cumulative, bridge, hw, st);
            return kOk;
        }
    }
    heidelberger_missing(hw, kTestFailed);
    return kOk;
}

std::int32_t zmcmgew(const double* x, std::int64_t n, double* work, GewekeSummary* g, SummaryStatus* st) {
    st->fitFailureWarned = 0;
    if (g->requested == 0) {
        g->passed = 0;
        g->zScore = g->pValue = missing_value();
        return kOk;
    }
    if (const std::int32_t bad = geweke_settings(g); bad != kOk) return bad;
    const double dn = static_cast<double>(n);
    g->segmentStart[0] = 0;
    g->segmentEnd[0] = static_cast<std::int64_t>(std::floor(g->firstFraction * dn + 0.5));
    g->segmentStart[1] = static_cast<std::int64_t>(std::floor(dn * (1.0 - g->lastFraction) + 0.5));
    g->segmentEnd[1] = n;
    for (std::int32_t s = 0; s < 2; ++s) {
        const std::int64_t len = g->segmentEnd[s] - g->segmentStart[s];
        std::copy(x + g->segmentStart[s], x + g->segmentEnd[s], g->segmentWork);
        g->segmentMean[s] = len == 0 ? x[0] : mean_of(g->segmentWork, len);
        g->segmentVariance[s] = segment_variance(g, s, len, work, st);
    }
    if (is_missing(g->segmentVariance[0]) || is_missing(g->segmentVariance[1])) {
        g->passed = 0;
        g->zScore = g->pValue = missing_value();
        return kOk;
    }
    // Segments without spread of their own (constant ones give 0).
    const double sd = std::sqrt(g->segmentVariance[0] + g->segmentVariance[1]);
    const bool flat = without_spread(x + g->segmentStart[0], g->segmentEnd[0] - g->segmentStart[0]) &&
                      without_spread(x + g->segmentStart[1], g->segmentEnd[1] - g->segmentStart[1]);
    if (!(sd > 0.0) || flat) {
        xpmlog(msg::mcmc::kGewekeZeroVariance, {name_arg(g->variableName)});
        g->passed = 0;
        g->zScore = g->pValue = missing_value();
        return kExitWarning;
    }
    const double z = (g->segmentMean[0] - g->segmentMean[1]) / sd;
    g->zScore = z;
    g->pValue = z <= 0.0 ? 2.0 * zprbnrm(z) : 2.0 * (1.0 - zprbnrm(z));
    g->passed = std::fabs(zprobit(1.0 - g->alpha / 2.0)) > std::fabs(z) ? 1 : 0;
    return kOk;
}

}  // namespace tavro
