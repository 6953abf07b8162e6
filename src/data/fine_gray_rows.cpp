#include "data/fine_gray_rows.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "common/codes.h"
#include "common/proc_context.h"

namespace tavro {

FineGrayRowLayout fine_gray_row_layout(const ProcContext* ctx) {
    const bool aggregate = has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate);
    const bool entry = ctx->model.responseForm != ResponseForm::Time;
    FineGrayColumns c;
    c.seq = ctx->output.outputOut != nullptr;
    c.start = entry;
    c.freq = ctx->requests.freqPresent;
    c.weight = ctx->requests.weightPresent;
    c.offset = ctx->model.offsetPresent;
    c.censoring = entry && aggregate;
    return fine_gray_row_layout(aggregate ? ctx->data.idWidth / 8 : 0, c, ctx->design.parameterCount);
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

namespace {

// The curve's next point: G after the censorings e at c with n at risk.
void add_point(CensoringCurve& c, double t, double e, double atRisk, bool hazardForm, double& g, double& cumulative) {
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

bool latest_first(const double* rows, std::int64_t n, const FineGrayRowLayout& l) {
    for (std::int64_t i = 1; i < n; ++i)
        if (rows[i * l.width + l.stop] > rows[(i - 1) * l.width + l.stop]) return false;
    return true;
}

// Right-censored rows latest first: the weight at risk at a time is that of
// the rows through its group; the times' censorings (a group with a row
// that censors the curve) are kept latest first, then the curve is formed
// from the earliest.
CensoringCurve walked_curve(const double* rows, std::int64_t n, const FineGrayRowLayout& l, bool hazardForm) {
    struct Censoring {
        double t, e, atRisk;
    };
    std::vector<Censoring> latest;
    double atRisk = 0.0;
    for (std::int64_t i = 0; i < n;) {
        const double t = rows[i * l.width + l.stop];
        double e = 0.0;
        bool censors = false;
        for (; i < n && rows[i * l.width + l.stop] == t; ++i) {
            const double* r = rows + i * l.width;
            const double w = row_weight(r, l);
            atRisk += w;
            if (censors_curve(l, r)) {
                censors = true;
                e += w;
            }
        }
        if (censors) latest.push_back(Censoring{t, e, atRisk});
    }
    CensoringCurve c;
    double g = 1.0, cumulative = 0.0;
    for (auto k = latest.rbegin(); k != latest.rend(); ++k) add_point(c, k->t, k->e, k->atRisk, hazardForm, g, cumulative);
    return c;
}

}  // namespace

CensoringCurve censoring_curve(const double* rows, std::int64_t n, const FineGrayRowLayout& l, bool entryTimes,
                               bool hazardForm) {
    if (!entryTimes && latest_first(rows, n, l)) return walked_curve(rows, n, l, hazardForm);
    // The censorings by time, then the weight at risk at each: rows sorted
    // by stop and by start give n(c) = (stops >= c) - (starts >= c).
    std::map<double, double> censored;
    std::vector<std::pair<double, double>> stops, starts;
    stops.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double* r = rows + i * l.width;
        const double w = row_weight(r, l);
        stops.emplace_back(r[l.stop], w);
        if (entryTimes) starts.emplace_back(row_start(l, r), w);
        if (censors_curve(l, r)) censored[r[l.stop]] += w;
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
        add_point(c, t, e, atRisk, hazardForm, g, cumulative);
    }
    return c;
}

}  // namespace tavro
