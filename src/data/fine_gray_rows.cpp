#include "data/fine_gray_rows.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "common/codes.h"
#include "common/proc_context.h"

namespace tavro {

FineGrayRowLayout fine_gray_row_layout(const ProcContext* ctx) {
    const std::int32_t ids = has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate) ? ctx->data.idWidth / 8 : 0;
    return fine_gray_row_layout(ids, ctx->requests.freqPresent, ctx->requests.weightPresent, ctx->model.offsetPresent,
                                ctx->design.parameterCount);
}

double fine_gray_status(const ProcContext* ctx, double censorValue) {
    for (std::int32_t i = 0; i < ctx->model.censoringValueCount; ++i)
        if (censorValue == ctx->model.censoringValues[i]) return kFineGrayCensored;
    return censorValue == ctx->model.eventCode ? kFineGrayEvent : kFineGrayCompeting;
}

double CensoringCurve::before(double t) const {
    const auto k = std::lower_bound(time.begin(), time.end(), t) - time.begin();
    return k == 0 ? 1.0 : survival[static_cast<std::size_t>(k - 1)];
}

namespace {

double row_weight(const double* r, const FineGrayRowLayout& l) {
    return (l.freq >= 0 ? r[l.freq] : 1.0) * (l.weight >= 0 ? r[l.weight] : 1.0);
}

}  // namespace

CensoringCurve censoring_curve(const double* rows, std::int64_t n, const FineGrayRowLayout& l, bool entryTimes,
                               bool hazardForm) {
    // The censorings by time, then the weight at risk at each: rows sorted
    // by stop and by start give n(c) = (stops >= c) - (starts >= c).
    std::map<double, double> censored;
    std::vector<std::pair<double, double>> stops, starts;
    stops.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double* r = rows + i * l.width;
        const double w = row_weight(r, l);
        stops.emplace_back(r[l.stop], w);
        if (entryTimes) starts.emplace_back(r[l.start], w);
        if (r[l.censoring] != 0.0) censored[r[l.stop]] += w;
    }
    std::sort(stops.begin(), stops.end());
    std::sort(starts.begin(), starts.end());
    CensoringCurve c;
    double g = 1.0, cumulative = 0.0;
    // Suffix sums walked from the latest time down would subtract; the
    // counts are formed directly from the sorted times instead.
    std::vector<double> stopSuffix(stops.size() + 1, 0.0), startSuffix(starts.size() + 1, 0.0);
    for (std::size_t i = stops.size(); i-- > 0;) stopSuffix[i] = stopSuffix[i + 1] + stops[i].second;
    for (std::size_t i = starts.size(); i-- > 0;) startSuffix[i] = startSuffix[i + 1] + starts[i].second;
    for (const auto& [t, e] : censored) {
        const auto a = std::lower_bound(stops.begin(), stops.end(), std::make_pair(t, -HUGE_VAL)) - stops.begin();
        double atRisk = stopSuffix[static_cast<std::size_t>(a)];
        if (entryTimes) {
            const auto b = std::lower_bound(starts.begin(), starts.end(), std::make_pair(t, -HUGE_VAL)) - starts.begin();
            atRisk -= startSuffix[static_cast<std::size_t>(b)];
        }
        if (hazardForm) {
            cumulative += e / atRisk;
            g = std::exp(-cumulative);
        } else {
            g *= 1.0 - e / atRisk;
        }
        c.time.push_back(t);
        c.censored.push_back(e);
        c.atRisk.push_back(atRisk);
        c.survival.push_back(g);
    }
    return c;
}

}  // namespace tavro
