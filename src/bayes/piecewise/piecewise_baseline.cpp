/*
 * Turns posterior draws of a piecewise constant hazard model into cumulative hazard and survival
 * statistics at given times. piecewise_log_baseline integrates one draw's hazards,
 * piecewise_cumulative_hazards scales the result by that draw's exp(eta) into a D x T table, and
 * piecewise_curve_statistics summarises the table a time at a time through the request's one draws
 * buffer.
 */
#include "bayes/piecewise/piecewise_baseline.h"

#include <algorithm>
#include <cmath>

#include "data/piecewise_data.h"
#include "host/missing.h"
#include "mcmc/posterior_records.h"
#include "mcmc/posterior_summary.h"

namespace tavro {

namespace {

// Seeds the cumulative hazard so that its logarithm stays finite where the hazards are zero.
constexpr double kLeastHazard = 2.225073858507202e-308;  // the least normal double

}  // namespace

std::vector<double> piecewise_event_times(const PiecewiseView& v) {
    std::vector<double> times;
    for (std::int64_t i = 0; i < v.n; ++i) {
        const double* row = v.rows + i * v.rowDoubles;
        if (row[v.status] == kPiecewiseEventStatus) times.push_back(row[0]);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

// The interval index and the accumulated H carry over from one time to the next, so one sweep is
// enough but the times must ascend. With lower bounds 0 and 5 and hazards 0.1 and 0.2, t = 7 gives
// 5 x 0.1 + 2 x 0.2 = 0.9, whose log is stored.
void piecewise_log_baseline(const PiecewiseInterval* intervals, std::int32_t J, const double* hazards, const double* times,
                            std::int32_t T, double* out) {
    double H = kLeastHazard;
    std::int32_t j = 0;
    for (std::int32_t k = 0; k < T; ++k) {
        const double t = times[k];
        if (!(t > 0.0)) {
            out[k] = std::log(kLeastHazard);
            continue;
        }
        // A time equal to a bound stays in the earlier interval, and the last interval has no
        // upper end.
        while (j + 1 < J && t > intervals[j + 1].lowerBound) {
            H += (intervals[j + 1].lowerBound - intervals[j].lowerBound) * hazards[j];
            ++j;
        }
        out[k] = std::log(H + (t - intervals[j].lowerBound) * hazards[j]);
    }
}

// Work: the draw's hazards and log baseline (J and T doubles).
void piecewise_cumulative_hazards(const PiecewiseInterval* intervals, std::int32_t J, bool logScale, const double* draws,
                                  std::int64_t D, std::int32_t p, const double* x, bool offset, const double* times,
                                  std::int32_t T, double* H) {
    std::vector<double> hazards(static_cast<std::size_t>(J)), logBase(static_cast<std::size_t>(T));
    const std::int32_t K = J + p;
    for (std::int64_t d = 0; d < D; ++d) {
        const double* draw = draws + d * K;
        for (std::int32_t j = 0; j < J; ++j) hazards[static_cast<std::size_t>(j)] = logScale ? std::exp(draw[j]) : draw[j];
        piecewise_log_baseline(intervals, J, hazards.data(), times, T, logBase.data());
        // The offset, when there is one, sits just after the p covariates in x.
        double eta = offset ? x[p] : 0.0;
        for (std::int32_t c = 0; c < p; ++c) eta += x[c] * draw[J + c];
        for (std::int32_t k = 0; k < T; ++k)
            H[d * T + k] = times[k] > 0.0 ? std::exp(eta + logBase[static_cast<std::size_t>(k)]) : 0.0;
    }
}

namespace {

CurveStatistics take(const PosteriorSummaryRequest* r) {
    return {r->moments->mean, r->moments->standardDeviation, r->percentiles->tailLimits[0], r->percentiles->tailLimits[1],
            r->hpd->hpdLimits[0], r->hpd->hpdLimits[1]};
}

}  // namespace

std::int32_t piecewise_curve_statistics(PosteriorSummaryRequest* request, const double* H, std::int64_t D, const double* times,
                                        std::int32_t T, std::vector<CurveStatistics>& cumHaz,
                                        std::vector<CurveStatistics>& survival) {
    const double m = missing_value();
    cumHaz.assign(static_cast<std::size_t>(T), CurveStatistics{0.0, m, m, m, m, m});
    survival.assign(static_cast<std::size_t>(T), CurveStatistics{1.0, m, m, m, m, m});
    std::int32_t code = 0;
    for (std::int32_t k = 0; k < T; ++k) {
        // A skipped time keeps the values assigned above: a mean of 0 for the hazard or 1 for
        // survival, the rest missing.
        if (!(times[k] > 0.0)) continue;
        for (std::int64_t d = 0; d < D; ++d) request->draws[d] = H[d * T + k];
        code = std::max(code, summarise_hazard_draws(request, D, cumHaz[static_cast<std::size_t>(k)], survival[static_cast<std::size_t>(k)]));
    }
    return code;
}

std::int32_t summarise_hazard_draws(PosteriorSummaryRequest* request, std::int64_t D, CurveStatistics& cumHaz, CurveStatistics& survival) {
    request->totalDraws = D;
    std::int32_t code = zmcmsum(request);
    cumHaz = take(request);
    // Survival is summarised from transformed draws because the mean of exp(-H) is not exp(-mean
    // H): draws 0 and 2 give 0.568, not 0.368. This overwrites the hazard draws, and the next
    // zmcmsum reuses the request, so the hazard statistics are copied out first.
    for (std::int64_t d = 0; d < D; ++d) request->draws[d] = std::exp(-request->draws[d]);
    code = std::max(code, zmcmsum(request));
    survival = take(request);
    return code;
}

}  // namespace tavro
