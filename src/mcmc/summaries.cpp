// Mean and standard deviation, percentiles and equal-tail intervals, HPD
// intervals, autocorrelations and the Monte Carlo standard error.
#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/vector_kernels.h"
#include "mcmc/diagnostics.h"
#include "mcmc/mcmc_constants.h"
#include "mcmc/mcmc_messages.h"
#include "mcmc/posterior_summary.h"
#include "mcmc/time_series.h"
#include "prob/special.h"
#include "util/order_statistics.h"
#include "util/sort_doubles.h"

namespace tavro {

namespace {

using namespace mcmc;

// Levels of the percentile search: each tail alpha's pair (tagged 'E'),
// then the percentile levels ('Q'), sorted ascending by adjacent
// exchanges with their tags; returns their number.
std::int32_t gather_levels(PercentileSummary* p) {
    std::int32_t count = 0;
    for (std::int32_t k = 0; k < p->tailCount; ++k) {
        // An alpha of 0.1 gives the pair 0.05 and 0.95; the pair is split up by the sort below and
        // matched again in distribute_levels.
        p->tailLevels[2 * k] = p->tailAlphas[k] / 2.0;
        p->tailLevels[2 * k + 1] = 1.0 - p->tailAlphas[k] / 2.0;
        for (std::int32_t e = 0; e < 2; ++e) {
            p->allLevels[count] = p->tailLevels[2 * k + e];
            p->levelKinds[count++] = kEqualTailLevel;
        }
    }
    for (std::int32_t i = 0; i < p->levelCount; ++i) {
        p->allLevels[count] = p->levels[i];
        p->levelKinds[count++] = kPercentileLevel;
    }
    // The tag moves with its level in every exchange, since after the sort it alone tells which
    // output a level belongs to.
    for (std::int32_t pass = 0; pass < count; ++pass)
        for (std::int32_t i = 0; i + 1 < count - pass; ++i)
            if (p->allLevels[i] > p->allLevels[i + 1]) {
                std::swap(p->allLevels[i], p->allLevels[i + 1]);
                std::swap(p->levelKinds[i], p->levelKinds[i + 1]);
            }
    return count;
}

void percentiles_missing(PercentileSummary* p) {
    std::fill(p->percentileValues, p->percentileValues + p->levelCount, missing_value());
    std::fill(p->tailLimits, p->tailLimits + 2 * p->tailCount, missing_value());
}

// Distributes the values at the sorted levels: 'Q' values to the
// percentiles (and their levels), 'E' values to the tail limits.
void distribute_levels(PercentileSummary* p, std::int32_t count) {
    std::int32_t q = 0, e = 0;
    // There are two 'E' levels for each alpha, so the 2 * tailCount slots hold them exactly.
    double* tail = p->tailLevels;  // free by now: the 'E' values in order
    for (std::int32_t i = 0; i < count; ++i) {
        const double w = p->weights[i];
        const double value =
            p->lowPositions[i] != p->highPositions[i] ? (1.0 - w) * p->lowValues[i] + w * p->highValues[i] : p->lowValues[i];
        if (p->levelKinds[i] == kPercentileLevel) {
            // The caller's levels are rewritten in ascending order, so that levels[q] and
            // percentileValues[q] still belong together whatever order the levels came in.
            p->levels[q] = p->allLevels[i];
            p->percentileValues[q++] = value;
        } else {
            tail[e++] = value;
        }
    }
    // The smallest alpha has the outermost pair of levels, so with ascending alphas the k-th
    // interval takes the k-th value from each end. Alphas 0.1 and 0.05 become 0.05 and 0.1; the
    // values come at levels 0.025, 0.05, 0.95 and 0.975, and the first interval is tail[0] to
    // tail[3], the second tail[1] to tail[2].
    std::sort(p->tailAlphas, p->tailAlphas + p->tailCount);
    for (std::int32_t k = 0; k < p->tailCount; ++k) {
        p->tailLimits[2 * k] = tail[k];
        p->tailLimits[2 * k + 1] = tail[e - 1 - k];
    }
}

// The narrowest window of m + 1 consecutive sorted draws (the first on
// ties); g = n - m windows, at least one.
void narrowest_window(const double* sorted, std::int64_t n, double alpha, HpdSummary* h, double* low, double* high) {
    // Rounds (1 - alpha) n to the nearest whole number. For n = 100 and alpha = 0.05, m is 95 and
    // g is 5, so the windows run from sorted[0]..sorted[95] to sorted[4]..sorted[99]. When m
    // reaches n, g is held at 1 and the one window spans all the draws.
    const auto m = static_cast<std::int64_t>(std::floor((1.0 - alpha) * static_cast<double>(n) + 0.5));
    const std::int64_t g = std::max<std::int64_t>(n - m, 1);
    std::int64_t best = 0;
    for (std::int64_t j = 0; j < g; ++j) {
        h->windowLow[j] = sorted[j];
        h->windowHigh[j] = sorted[n - g + j];
        h->windowWidth[j] = h->windowHigh[j] - h->windowLow[j];
        if (h->windowWidth[j] < h->windowWidth[best]) best = j;
    }
    *low = h->windowLow[best];
    *high = h->windowHigh[best];
}

}  // namespace

void sortuniqued(double* v, std::int32_t* count) { sort_unique(v, count); }

std::int32_t zmcmcst(const double* x, std::int64_t n, MomentSummary* m) {
    if (m->requested == 0) {
        // The variance is not set here, so a reader of this record must look at requested before
        // using it, as zmcmmcse does.
        m->mean = m->standardDeviation = missing_value();
        return kOk;
    }
    // A single draw is settled here because the divisor n - 1 below would be zero.
    if (n == 1) {
        m->mean = x[0];
        m->variance = m->standardDeviation = 0.0;
        return kOk;
    }
    m->mean = zvsum(x, n) / static_cast<double>(n);
    double v = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double d = m->mean - x[i];
        if (d >= kCubeRootHuge) {
            v = missing_value();
            break;
        }
        v += d * d;
    }
    // A missing sum is passed on as it is rather than divided. Otherwise the divisor is n - 1:
    // draws 1, 2, 3 and 4 have squares summing to 5 and a variance of 5/3.
    m->variance = is_missing(v) ? v : v / static_cast<double>(n - 1);
    m->standardDeviation = is_missing(v) ? v : (m->variance < 0.0 ? 0.0 : std::sqrt(m->variance));
    return kOk;
}

// Each sorted level becomes a low and a high position with a weight, zqpsort fetches the values at
// those positions, and distribute_levels interpolates between them and hands them out. The draws
// are copied to work, which must hold n values, so x keeps its order for the statistics that
// depend on it.
std::int32_t zmcmqua(const double* x, std::int64_t n, double* work, PercentileSummary* p) {
    if (p->requested == 0) {
        percentiles_missing(p);
        return kOk;
    }
    const std::int32_t count = gather_levels(p);
    const double dn = static_cast<double>(n);
    for (std::int32_t i = 0; i < count; ++i)
        p->weights[i] = zunifct(p->definition, &p->lowPositions[i], &p->highPositions[i], dn, p->allLevels[i]);
    std::copy(x, x + n, work);
    const std::int32_t code =
        zqpsort(n, work, nullptr, count, p->lowPositions, p->lowValues, p->highValues, nullptr, 0, nullptr);
    if (code != 0) {
        percentiles_missing(p);
        // A negative code is returned as 0, and the missing percentiles and limits are then what
        // shows that nothing was computed.
        return std::max(code, 0);
    }
    distribute_levels(p, count);
    return kOk;
}

std::int32_t zmcmhpd(const double* x, std::int64_t n, double* work, HpdSummary* h) {
    // Filled before anything can return, so an unrequested summary or a failed sort leaves missing
    // limits and not those of an earlier variable.
    std::fill(h->hpdLimits, h->hpdLimits + 2 * h->alphaCount, missing_value());
    if (h->requested == 0) return kOk;
    std::copy(x, x + n, work);
    if (const std::int32_t sorted = zsdzqsrt(work, nullptr, 0, n - 1); sorted != 0) {
        xpmlog(msg::mcmc::kHpdSortFailed, {name_arg(h->variableName)});
        return std::max(kExitWarning, sorted);
    }
    // One sort serves all the alphas. The window arrays are shared, so afterwards they describe
    // the last alpha only.
    for (std::int32_t k = 0; k < h->alphaCount; ++k)
        narrowest_window(work, n, h->alphas[k], h, &h->hpdLimits[2 * k], &h->hpdLimits[2 * k + 1]);
    return kOk;
}

std::int32_t zmcmacor(const double* x, std::int64_t n, double* work, AutocorrelationSummary* ac) {
    std::fill(ac->lagValues, ac->lagValues + ac->lagCount, missing_value());
    if (ac->requested == 0 || n == 1) return kOk;
    // ztsscor is given a mean to fill and therefore centres its series in place, which must not
    // happen to x.
    std::copy(x, x + n, work);
    double mean = 0.0;
    ztsscor(work, n, ac->maxLag, &mean, ac->autocovariances, ac->pairCounts, ac->autocorrelations, ac->standardErrors);
    for (std::int32_t i = 0; i < ac->lagCount; ++i) {
        const std::int32_t lag = ac->lags[i];
        // autocorrelations holds lags 0 to maxLag; a requested lag outside that range keeps the
        // missing value set above.
        if (lag >= 0 && lag <= ac->maxLag) ac->lagValues[i] = ac->autocorrelations[lag];
    }
    return kOk;
}

std::int32_t zmcmmcse(const double* x, std::int64_t n, double* work, McseSummary* s, const MomentSummary* moments,
                      EssSummary* ess) {
    const double miss = missing_value();
    s->mcse = s->standardDeviation = s->mcseRatio = miss;
    if (s->requested == 0) return kOk;
    std::copy(x, x + n, work);
    // One draw gives zeros for both figures, while the ratio 0/0 stays missing.
    if (n == 1) {
        s->mcse = s->standardDeviation = 0.0;
        return kOk;
    }
    double v = 0.0;
    // The variance is taken from whichever record has already been computed, moments first, and
    // worked out here only when neither was requested. moments may be null, but ess may not.
    if (moments != nullptr && moments->requested != 0) {
        v = moments->variance;
    } else if (ess->requested != 0) {
        v = ess->variance;
    } else {
        const double mean = zvsum(x, n) / static_cast<double>(n);
        for (std::int64_t i = 0; i < n; ++i) v += (mean - x[i]) * (mean - x[i]);
        v /= static_cast<double>(n - 1);
    }
    if (is_missing(v)) return kOk;
    // The effective size is needed even when it was not asked for, so the record is switched on
    // for one call under this summary's variable name. Both fields are put back afterwards, so
    // that ess still counts as not requested. When it was requested, its effectiveSize is used as
    // it stands, so zmcmess must have run first.
    if (ess->requested == 0) {
        VariableName* saved = ess->variableName;
        ess->requested = 1;
        ess->variableName = s->variableName;
        zmcmess(x, n, work, ess, moments);
        ess->requested = 0;
        ess->variableName = saved;
    }
    if (v < 0.0) {
        s->mcse = s->standardDeviation = 0.0;
        return kOk;
    }
    const double size = ess->effectiveSize;
    // A variance of 4 and an effective size of 100 give an error of sqrt(0.04) = 0.2, a standard
    // deviation of 2 and a ratio of 0.1.
    s->mcse = is_missing(size) || size < 0.0 ? miss : std::sqrt(v / size);
    s->standardDeviation = std::sqrt(v);
    s->mcseRatio = s->standardDeviation == 0.0 || is_missing(s->mcse) ? miss : s->mcse / s->standardDeviation;
    return kOk;
}

}  // namespace tavro
