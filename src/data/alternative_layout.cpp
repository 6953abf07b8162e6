#include "data/alternative_layout.h"

#include <algorithm>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "data/builder_steps.h"
#include "data/number_at_risk.h"
#include "data/risk_set_builder.h"
#include "data/risk_rows.h"
#include "data/statement_rows.h"
#include "host/services.h"
#include "util/balanced_tree.h"

namespace tavro {

namespace {

using namespace builder;

// The scratch record: the record's time, then a risk-set row.
RiskRowLayout scratch_layout(const RiskRowLayout& risk) {
    RiskRowLayout s = risk;
    for (std::int32_t* f : {&s.tieCode, &s.freq, &s.weight, &s.offset, &s.cluster})
        if (*f >= 0) ++*f;
    s.x = risk.x + 1;
    s.stop = 0;
    s.width = risk.width + 1;
    return s;
}

// The observation pass: every kept observation's entry record, then its
// exit record, into the scratch file; the counts and column sums as the
// ordinary builder keeps them.
void observation_pass(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, double startPosition, FirstPass& fp,
                      ColumnStats& stats) {
    std::vector<double> row(static_cast<std::size_t>(b.obs.fileBytes / 8) + 1);
    std::vector<double> rec(static_cast<std::size_t>(b.first.width));
    RowDesign d(b);
    xcpntd(b.input, startPosition);
    if (b.kmFile != nullptr) xcpntd(b.kmFile, s->kmRowPosition);
    xcpoint(b.scratch, kFileEmpty);
    std::int64_t kept = 0;
    for (std::int64_t i = 0; i < s->rowsRead; ++i) {
        xcread(b.input, row.data(), b.obs.fileBytes);
        Leading l;
        if (!read_leading(ctx, b, row.data(), l) || !design_row(ctx, b, row.data(), l, d)) continue;
        const bool event = !ctx->model.censorGiven || is_event(ctx, l.censor);
        account_row(ctx, s, b, fp, stats, l, event, d);
        write_km_row(ctx, b, l, event);
        fill_row(b.first, b.p, l, l.start, kTieRemoval, d.x.data(), rec.data());
        xcwrite(b.scratch, rec.data(), b.first.bytes());
        fill_row(b.first, b.p, l, l.time, event ? 1.0 : 0.0, d.x.data(), rec.data());
        xcwrite(b.scratch, rec.data(), b.first.bytes());
        ++kept;
    }
    s->observationsUsed = 2 * kept;
}

// The scratch records by time descending, then status ascending: at one
// time the entries (-9) first, then the censored exits (0), the events (1)
// last. Returns the sorted file (the host's text goes to the log when the
// sort fails, and the records are taken as they come).
SeqFile* sort_records(const BuildPlan& b, std::int64_t count, SortRequest& req, SortInput& input) {
    static SortKey keys[2] = {{0, 8, kSortKeyDouble, kSortDescending, 0}, {8, 8, kSortKeyDouble, kSortAscending, 0}};
    xcpoint(b.scratch, kFileRewind);
    input = SortInput{b.scratch, b.first.bytes(), count, nullptr};
    req = SortRequest{};
    req.init = &zsorxci;
    req.finish = &zsorxct;
    req.parameters.input = &input;
    req.parameters.keyCount = 2;
    req.parameters.keys = keys;
    const std::int32_t status = zsort(&req);
    if (status == 0) return req.parameters.output;
    xprrlog(0, static_cast<std::uint32_t>(status));
    xcpoint(b.scratch, kFileRewind);
    return b.scratch;
}

// The risk-set pass: records read one ahead, centred, coded (an event
// followed by a record of its time becomes -1; the last event of a time
// keeps 1 and gets its EventTimeRecord) and written as risk-set rows.
void risk_pass(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, SeqFile* sorted) {
    const std::int64_t n = s->observationsUsed;
    std::vector<double> cur(static_cast<std::size_t>(b.first.width)), next(cur.size()),
        out(static_cast<std::size_t>(b.risk.width));
    xcpntd(b.riskFile, s->riskRowPosition);
    xcpntd(b.eventFile, s->eventTimePosition);
    std::int64_t times = 0, tied = 0;
    xcread(sorted, cur.data(), b.first.bytes());
    for (std::int64_t k = 0; k < n; ++k) {
        const bool last = k + 1 == n;
        if (!last) xcread(sorted, next.data(), b.first.bytes());
        centre_row(ctx, s, b, cur.data(), out.data());
        if (row_status(out[b.risk.tieCode]) == RowStatus::Event) {
            ++tied;
            if (!last && next[b.first.stop] == cur[b.first.stop]) {
                out[b.risk.tieCode] = kTieEventOpen;
            } else {
                const EventTimeRecord r{cur[b.first.stop], k + 1, 0, 0};
                xcwrite(b.eventFile, &r, sizeof r);
                ++times;
                if (b.needs > 1) ctx->data.maxTiedEvents = std::max(ctx->data.maxTiedEvents, tied);
                tied = 0;
            }
        }
        xcwrite(b.riskFile, out.data(), b.risk.bytes());
        std::swap(cur, next);
    }
    s->eventTimeCount = times;
}

}  // namespace

std::int32_t tvgsetd2(ProcContext* ctx, HostPool* /*pool*/, StratumRecord* s, std::int32_t needsMask,
                      double startPosition) {
    BuildPlan b = plan_stratum(ctx, needsMask);
    if (ctx->program.timeDependent) return kBuilderStatementsNotBuilt;
    if (b.statements)
        if (const std::int32_t status = start_statements(ctx); status != 0) return status;
    b.first = scratch_layout(b.risk);
    FirstPass fp;
    ColumnStats stats(static_cast<std::size_t>(b.p) + 1, static_cast<std::size_t>(b.variableCount));
    clear_level_counts(ctx);
    observation_pass(ctx, s, b, startPosition, fp, stats);
    if (s->observationsUsed == 0) return 0;
    close_stats(ctx, s, b, stats);
    ctx->data.weightNormFactor = weight_norm_factor(ctx, s);
    SortRequest req;
    SortInput input;
    SeqFile* sorted = sort_records(b, s->observationsUsed, req, input);
    risk_pass(ctx, s, b, sorted);
    if (sorted != b.scratch) xcclose(sorted, 1);
    if (frequency_too_large(ctx, fp.maxEventFreq)) return 1;
    if (ctx->options.atRisk) entry_exit_number_at_risk(ctx, s, b.risk);
    return 0;
}

}  // namespace tavro
