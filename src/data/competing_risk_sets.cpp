// The risk-set builder of a Fine-Gray (EVENTCODE=) fit: every kept
// observation classed as an event of interest, a competing event or
// censored, the stratum's censoring curve, and one row per observation
// with the curve just before its time (data/fine_gray_rows.h).
#include "data/competing_risk_sets.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "data/builder_steps.h"
#include "data/fine_gray_rows.h"
#include "data/kaplan_meier.h"
#include "data/risk_set_builder.h"
#include "host/missing.h"
#include "host/services.h"

namespace tavro {

namespace {

using namespace builder;

// The ID values of a row as one key; a missing number is made the one
// missing value, so that every missing ID is the same subject.
std::string id_key(const double* r, std::int32_t idDoubles) {
    std::vector<double> v(r, r + idDoubles);
    for (double& x : v)
        if (is_missing(x)) x = missing_value();
    return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double)};
}

// Censored rows are censorings of the censoring curve; with (start, stop]
// or entry-time input under COVS(AGGREGATE) only a subject's latest
// interval is, so that splitting a subject's time leaves the curve as it
// was.
void mark_censorings(std::vector<double>& rows, std::int64_t n, const FineGrayRowLayout& l, bool latestOnly) {
    std::map<std::string, double> latest;
    if (latestOnly)
        for (std::int64_t i = 0; i < n; ++i) {
            const double* r = rows.data() + i * l.width;
            auto [it, fresh] = latest.emplace(id_key(r + l.id, l.idDoubles), r[l.stop]);
            if (!fresh) it->second = std::max(it->second, r[l.stop]);
        }
    for (std::int64_t i = 0; i < n; ++i) {
        double* r = rows.data() + i * l.width;
        bool counts = r[l.status] == kFineGrayCensored;
        if (counts && latestOnly) counts = latest[id_key(r + l.id, l.idDoubles)] == r[l.stop];
        r[l.censoring] = counts ? 1.0 : 0.0;
    }
}

// Stable: rows of one time keep the order they came in.
void sort_latest_first(std::vector<double>& rows, std::int64_t n, const FineGrayRowLayout& l) {
    std::vector<std::int64_t> order(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return rows[static_cast<std::size_t>(a * l.width + l.stop)] > rows[static_cast<std::size_t>(b * l.width + l.stop)];
    });
    std::vector<double> sorted(rows.size());
    for (std::int64_t i = 0; i < n; ++i)
        std::memcpy(sorted.data() + i * l.width, rows.data() + order[static_cast<std::size_t>(i)] * l.width,
                    static_cast<std::size_t>(l.bytes()));
    rows.swap(sorted);
}

std::int64_t distinct_event_times(const std::vector<double>& rows, std::int64_t n, const FineGrayRowLayout& l) {
    std::int64_t k = 0;
    double last = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double* r = rows.data() + i * l.width;
        if (r[l.status] != kFineGrayEvent) continue;
        if (k == 0 || r[l.stop] != last) ++k;
        last = r[l.stop];
    }
    return k;
}

}  // namespace

std::int32_t setdata2(ProcContext* ctx, StratumRecord* s, double startPosition) {
    if (ctx->program.timeDependent) return kBuilderStatementsNotBuilt;
    const BuildPlan b = plan_stratum(ctx, 0);
    const FineGrayRowLayout l = fine_gray_row_layout(ctx);
    const bool entryTimes = ctx->model.responseForm != ResponseForm::Time;
    s->maxTime = 0.0;
    FirstPass fp;
    ColumnStats stats(static_cast<std::size_t>(b.p) + 1, static_cast<std::size_t>(b.variableCount));
    clear_level_counts(ctx);
    std::vector<double> in(static_cast<std::size_t>(b.obs.fileBytes / 8) + 1), rows;
    RowDesign d(b);
    xcpntd(b.input, startPosition);
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < s->rowsRead; ++i) {
        xcread(b.input, in.data(), b.obs.fileBytes);
        Leading lead;
        if (!read_leading(ctx, b, in.data(), lead) || !design_row(ctx, b, in.data(), lead, d)) continue;
        const double status = fine_gray_status(ctx, lead.censor);
        rows.resize(static_cast<std::size_t>((n + 1) * l.width), 0.0);
        double* r = rows.data() + n * l.width;
        r[l.seq] = in[0];
        std::memcpy(r + l.id, in.data() + 1, sizeof(double) * static_cast<std::size_t>(l.idDoubles));
        r[l.stop] = lead.time;
        r[l.start] = entryTimes ? lead.start : 0.0;
        r[l.status] = status;
        if (l.freq >= 0) r[l.freq] = lead.freq;
        if (l.weight >= 0) r[l.weight] = lead.weight;
        if (l.offset >= 0) r[l.offset] = lead.offset;
        std::copy(d.x.begin(), d.x.begin() + b.p, r + l.x);
        account_row(ctx, s, b, fp, stats, lead, status == kFineGrayEvent, d);
        if (status == kFineGrayCompeting) s->competingEventTotal += lead.freq;
        ++n;
    }
    close_stats(ctx, s, b, stats);
    sort_latest_first(rows, n, l);
    const bool aggregate = has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate);
    mark_censorings(rows, n, l, entryTimes && aggregate);
    const CensoringCurve curve = censoring_curve(rows.data(), n, l, entryTimes, censoring_hazard_form(ctx));
    for (std::int64_t i = 0; i < n; ++i) {
        double* r = rows.data() + i * l.width;
        r[l.g] = curve.before(r[l.stop]);
    }
    s->eventTimeCount = distinct_event_times(rows, n, l);
    xcpntd(b.riskFile, s->riskRowPosition);
    if (n > 0) xcwrite(b.riskFile, rows.data(), n * l.bytes());
    return 0;
}

}  // namespace tavro
