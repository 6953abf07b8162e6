#include "data/number_at_risk.h"

#include <algorithm>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "data/risk_rows.h"
#include "data/statement_rows.h"
#include "host/missing.h"
#include "host/services.h"

namespace tavro {

namespace {

// Where a row keeps what the counts read; stop and start are -1 in rows
// without times.
struct CountFields {
    std::int32_t tieCode = 0;
    std::int32_t freq = -1;
    std::int32_t stop = -1;
    std::int32_t start = -1;
    std::int32_t x = 1;  // the first covariate, or the first raw input of rows that keep them
    std::int64_t bytes = 8;
};

CountFields count_fields(const RiskRowLayout& l, std::int64_t bytes) {
    return {l.tieCode, l.freq, l.stop, l.start, l.x, bytes};
}

double frequency(const CountFields& f, const double* row) { return f.freq >= 0 ? row[f.freq] : 1.0; }

// The stratum's files for one walk over its event-time records.
struct Walk {
    SeqFile* events;
    SeqFile* rows;
    SeqFile* out;
    std::vector<double> row;
};

Walk begin_walk(ProcContext* ctx, const StratumRecord* s, SeqFile* rows, const CountFields& f) {
    Walk w{ctx->data.utilityFiles[kEventFileSlot], rows, ctx->data.utilityFiles[kAtRiskFileSlot],
           std::vector<double>(static_cast<std::size_t>(f.bytes / 8) + 1)};
    xcpntd(w.events, s->eventTimePosition);
    return w;
}

EventTimeRecord next_record(Walk& w) {
    EventTimeRecord r{};
    xcread(w.events, &r, sizeof r);
    return r;
}

void put(Walk& w, double time, double atRisk, double events) {
    const AtRiskRecord a{time, atRisk, events};
    xcwrite(w.out, &a, sizeof a);
}

// Rows in file order, one running sum: the rows since the previous record
// join the risk set, and the events among them are the record's events.
// Serves plain times, where the rows at risk at t are the first n.
void running_counts(ProcContext* ctx, const StratumRecord* s, SeqFile* rows, const CountFields& f, double position) {
    Walk w = begin_walk(ctx, s, rows, f);
    xcpntd(rows, position);
    double atRisk = 0.0;
    std::int64_t before = 0;
    for (std::int64_t e = 0; e < s->eventTimeCount; ++e) {
        const EventTimeRecord r = next_record(w);
        double events = 0.0;
        for (; before < r.rowCount; ++before) {
            xcread(rows, w.row.data(), f.bytes);
            const double n = frequency(f, w.row.data());
            atRisk += n;
            if (row_status(w.row[static_cast<std::size_t>(f.tieCode)]) == RowStatus::Event) events += n;
        }
        put(w, r.time, atRisk, events);
    }
}

// The model variables of a row whose raw inputs begin at raw, computed by
// the statements at t: false when one is missing.
bool present_at(ProcContext* ctx, const double* raw, double t, std::vector<double>& values) {
    run_row_statements(ctx, raw, t, StatementRun::EventTime, values.data());
    return std::none_of(values.begin(), values.begin() + ctx->program.modelVariableCount, [](double v) { return is_missing(v); });
}

// (start, stop] and entry-time rows, and rows with time-dependent covariates
// (which keep their raw inputs): for each event time t the first n rows
// again. A row is at risk when its start is below t and, with time-dependent
// covariates, its model variables computed by the statements at t are all
// present; it is an event at t when it is an event row whose stop time is t
// (rows with times) or one of the rows since the previous event time.
// Returns 0, or the status of a statements' run that could not start.
std::int32_t rescanned_counts(ProcContext* ctx, const StratumRecord* s, SeqFile* rows, const CountFields& f, double position) {
    const bool statements = ctx->program.timeDependent;
    if (statements)
        if (const std::int32_t status = start_statements(ctx); status != 0) return status;
    Walk w = begin_walk(ctx, s, rows, f);
    std::vector<double> values(static_cast<std::size_t>(std::max(ctx->program.modelVariableCount, 1)));
    std::int64_t previous = 0;
    for (std::int64_t e = 0; e < s->eventTimeCount; ++e) {
        const EventTimeRecord r = next_record(w);
        double atRisk = 0.0, events = 0.0;
        xcpntd(rows, position);
        for (std::int64_t i = 0; i < r.rowCount; ++i) {
            xcread(rows, w.row.data(), f.bytes);
            const double* row = w.row.data();
            if (f.start >= 0 && !(row[f.start] < r.time)) continue;
            if (statements && !present_at(ctx, row + f.x, r.time, values)) continue;
            const double n = frequency(f, row);
            atRisk += n;
            const bool atTime = f.stop >= 0 ? row[f.stop] == r.time : i >= previous;
            if (row_status(row[f.tieCode]) == RowStatus::Event && atTime) events += n;
        }
        put(w, r.time, atRisk, events);
        previous = r.rowCount;
    }
    return 0;
}

}  // namespace

std::int32_t EvaluateNumberAtrisk(ProcContext* ctx, const StratumRecord* stratum, SeqFile* rows,
                                  std::int64_t rowBytes, double position) {
    const bool times = ctx->model.responseForm != ResponseForm::Time;
    const RiskRowLayout l = risk_row_layout(times, ctx->requests.freqPresent, ctx->requests.weightPresent,
                                            ctx->model.offsetPresent, ctx->requests.frailty != nullptr, ctx->design.parameterCount);
    const CountFields f = count_fields(l, rowBytes);
    if (times || ctx->program.timeDependent) return rescanned_counts(ctx, stratum, rows, f, position);
    running_counts(ctx, stratum, rows, f, position);
    return 0;
}

}  // namespace tavro
