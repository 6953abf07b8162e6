#include "data/spline_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/builder_steps.h"
#include "data/estimation_arrays.h"
#include "data/risk_rows.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

using namespace builder;

constexpr double kTiny = 1.491668147e-154;
constexpr double kWholeTolerance = 1.110223024625157e-13;

// The weighted sums of a stratum's kept rows.
struct SplineSums {
    double weight = 0.0;       // W: sum of w
    double eventWeight = 0.0;  // E: sum of w over the events
    double timeSum = 0.0;      // sum of w t
    std::vector<double> columns, variables;
    std::vector<double> eventTimes;
};

// A kept row in the spline layout.
void fill_spline_row(const SplineRowLayout& f, const Leading& l, bool event, const double* x, double* out) {
    out[f.time] = l.time;
    if (f.entry >= 0) out[f.entry] = l.start;
    out[f.status] = event ? 1.0 : 0.0;
    if (f.freq >= 0) out[f.freq] = l.freq;
    if (f.weight >= 0) out[f.weight] = l.weight;
    std::copy(x, x + f.columns, out + f.x);
}

// The times of a row that the model can use: a positive time (the model
// works on log time, which every positive double has) and, with an entry
// time, one below it. The model does not depend on the unit of time: times
// c t give the same regression coefficients and spline coefficients but
// the first, which moves by -gamma1 log c, knots and log likelihood moving
// with them; so times near 1e-300 are fitted as they stand.
bool usable_times(const BuildPlan& b, const Leading& l) {
    if (is_missing(l.time) || !(l.time > 0.0)) return false;
    return b.obs.timeCount < 2 || (!is_missing(l.start) && l.start < l.time);
}

void account(StratumRecord* s, SplineSums& sums, const Leading& l, bool event, const RowDesign& d, std::int32_t p) {
    const double w = l.freq * l.weight;
    ++s->observationsUsed;
    s->frequencyTotal += l.freq;
    s->weightTotal += w;
    sums.weight += w;
    sums.timeSum += w * l.time;
    for (std::int32_t j = 0; j < p; ++j) sums.columns[static_cast<std::size_t>(j)] += w * d.x[static_cast<std::size_t>(j)];
    for (std::size_t k = 0; k < sums.variables.size(); ++k) sums.variables[k] += w * d.inputs[k];
    s->maxTime = std::max(s->maxTime, l.time);
    if (!event) return;
    s->eventTotal += l.freq;
    sums.eventWeight += w;
    sums.eventTimes.push_back(l.time);
}

// The rows of the stratum, read one at a time from the sorted row file,
// the kept ones written to the risk-set file.
void read_rows(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, double startPosition, SplineSums& sums) {
    const SplineRowLayout f = spline_row_layout(ctx, b.p);
    std::vector<double> row(static_cast<std::size_t>(b.obs.fileBytes / 8) + 1), out(static_cast<std::size_t>(f.width));
    RowDesign d(b);
    double at = startPosition;
    xcpntd(b.riskFile, s->riskRowPosition);
    for (std::int64_t i = 0; i < s->rowsRead; ++i) {
        // The risk-set file may share its memory budget with the row file:
        // each is positioned before its own transfer.
        xcpntd(b.input, at);
        xcread(b.input, row.data(), b.obs.fileBytes);
        at += static_cast<double>(b.obs.fileBytes);
        Leading l;
        if (!read_leading(ctx, b, row.data(), l) || !design_values(ctx, b, row.data(), l, d) || !usable_times(b, l)) continue;
        if (std::any_of(d.x.begin(), d.x.begin() + b.p, [](double v) { return is_missing(v); })) continue;
        const bool event = !ctx->model.censorGiven || is_event(ctx, l.censor);
        fill_spline_row(f, l, event, d.x.data(), out.data());
        xcwrite(b.riskFile, out.data(), f.bytes());
        account(s, sums, l, event, d, b.p);
    }
}

void close_means(ProcContext* ctx, StratumRecord* s, const SplineSums& sums, std::int32_t p) {
    if (s->means == nullptr) memsummary(ctx, s);
    if (!(sums.weight > kTiny)) return;
    for (std::int32_t j = 0; j < p && s->means != nullptr; ++j) s->means[j] = sums.columns[static_cast<std::size_t>(j)] / sums.weight;
    for (std::size_t k = 0; k < sums.variables.size() && s->variableMeans != nullptr; ++k)
        s->variableMeans[k] = sums.variables[k] / sums.weight;
}

[[nodiscard]] std::int32_t refuse(ProcContext* ctx, Message m, std::initializer_list<MsgArg> args) {
    xpmlog(m, args);
    raise_return_code(ctx, kExitGroupUnfit);
    return 1;
}

// The stratum's 2K knots: logarithms, then times. The listed knots must be
// positive and increase strictly; the placed ones increase by the rule's
// check.
std::int32_t store_knots(ProcContext* ctx, StratumRecord* s, std::vector<double>& times) {
    const BayesRecord* bayes = ctx->requests.bayes;
    const std::int32_t K = bayes->splineBaseline + 1;
    auto* knots = pool_new<double>(ctx->host.groupPool, 2 * static_cast<std::int64_t>(K));
    double* t = knots + K;
    std::int32_t failed = -1;
    if (bayes->knots != nullptr) {
        std::copy(bayes->knots, bayes->knots + K, t);
        for (std::int32_t i = 0; i < K && failed < 0; ++i)
            if (!(t[i] > 0.0) || (i > 0 && !(t[i] > t[i - 1]))) failed = i;
    } else {
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        if (!place_baseline_knots(times.data(), static_cast<std::int64_t>(times.size()), K - 1, t, &failed)) failed = std::max(failed, 0);
    }
    if (failed >= 0) {
        char why[128];
        if (failed >= K) std::snprintf(why, sizeof why, "the event times have too few distinct values");
        else if (failed == 0 || !(t[failed] > 0.0)) std::snprintf(why, sizeof why, "knot %d is %g", failed + 1, t[failed]);
        else std::snprintf(why, sizeof why, "knot %d is %g after %g", failed + 1, t[failed], t[failed - 1]);
        return refuse(ctx, msg::kSplineKnotsNotIncreasing, {MsgArg(why)});
    }
    for (std::int32_t i = 0; i < K; ++i) knots[i] = std::log(t[i]);
    s->splineKnots = knots;
    return 0;
}

}  // namespace

SplineRowLayout spline_row_layout(const ProcContext* ctx, std::int32_t columns) {
    return spline_row_layout(ctx->model.responseForm != ResponseForm::Time, ctx->requests.freqPresent,
                             ctx->requests.weightPresent, columns);
}

bool place_baseline_knots(const double* t, std::int64_t D, std::int32_t segments, double* knots,
                          std::int32_t* failedKnot) {
    *failedKnot = -1;
    if (D < 1) {
        *failedKnot = segments + 1;
        return false;
    }
    knots[0] = t[0];
    knots[segments] = t[D - 1];
    for (std::int32_t i = 1; i < segments; ++i) {
        const double pos = (static_cast<double>(i) / static_cast<double>(segments)) * static_cast<double>(D);
        const double q = std::floor(pos);
        const auto node = std::max<std::int64_t>(static_cast<std::int64_t>(q), 1);  // 1-based
        if (node >= D) {
            *failedKnot = segments + 1;
            return false;
        }
        knots[i] = pos - q <= kWholeTolerance ? 0.5 * (t[node - 1] + t[node]) : t[node];
    }
    for (std::int32_t i = 1; i <= segments; ++i) {
        if (knots[i] > knots[i - 1]) continue;
        *failedKnot = i;
        return false;
    }
    return true;
}

std::int32_t tvgsetd3(ProcContext* ctx, HostPool* /*pool*/, StratumRecord* s, std::int32_t needsMask,
                      double startPosition) {
    const BuildPlan b = plan_stratum(ctx, needsMask);
    const std::int32_t segments = ctx->requests.bayes->splineBaseline;
    s->maxTime = 0.0;
    SplineSums sums;
    sums.columns.assign(static_cast<std::size_t>(b.p), 0.0);
    sums.variables.assign(static_cast<std::size_t>(b.variableCount), 0.0);
    read_rows(ctx, s, b, startPosition, sums);
    s->timePerEvent = sums.eventWeight > kTiny ? sums.timeSum / sums.eventWeight : missing_value();
    close_means(ctx, s, sums, b.p);
    if (s->observationsUsed == 0) {
        s->skipped = 1;
        return refuse(ctx, msg::kNoObservations, {});
    }
    if (!(sums.eventWeight >= kTiny) || !(s->frequencyTotal >= kTiny) || s->eventTotal < segments)
        return refuse(ctx, msg::kSplineTooFewEvents,
                      {MsgArg(s->eventTotal), MsgArg(segments + 1), MsgArg(segments)});
    return store_knots(ctx, s, sums.eventTimes);
}

}  // namespace tavro
