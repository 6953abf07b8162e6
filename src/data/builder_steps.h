// The steps that the risk-set builders share: the stratum's plan, reading
// an observation row's leading fields, its design row, the counts and
// column statistics of a kept observation, the stratum's means, centring a
// row, and the event-frequency check.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "data/risk_rows.h"
#include "data/observation_row.h"
#include "data/risk_set_builder.h"
#include "host/missing.h"

namespace tavro {

struct SeqFile;

namespace builder {

// What stays fixed while one stratum is built.
struct BuildPlan {
    SeqFile* kmFile = nullptr;  // the product-limit work file, when there is one
    RowLayout obs;           // the sorted observation rows
    RiskRowLayout first;     // the first-pass rows (with their times when the plan keeps them)
    RiskRowLayout risk;      // the rows of the risk-set file
    RiskRowPlan plan;
    std::int32_t p = 0;
    bool plainDesign = true;  // every effect one continuous variable: no design-row build
    bool statements = false;  // programming statements run for every observation
    bool rerun = false;       // ... and again at every event time: the rows keep their raw inputs
    std::int32_t firstColumns = 0;  // values behind the leading fields of a first-pass row
    std::int32_t variableCount = 0;  // the model variables
    bool direct = false;      // the first pass writes the risk-set file itself
    bool centreInPlace = false;  // ... and its rows are centred where they are
    std::int32_t needs = 0;
    SeqFile* input = nullptr;
    SeqFile* scratch = nullptr;
    SeqFile* riskFile = nullptr;
    SeqFile* eventFile = nullptr;
};

// One observation's leading values.
struct Leading {
    double time = 0, start = 0, censor = 0, freq = 1, weight = 1, offset = 0, cluster = 0;
};

// Weighted sums of the design columns and the offset (p + 1 entries), and
// of the model variables' present values with their weights (then the
// offset's).
struct ColumnStats {
    std::vector<double> sum, sumSq, max, min, maxAbs, variableSum, variableWeight;
    ColumnStats(std::size_t n, std::size_t variables)
        : sum(n, 0.0), sumSq(n, 0.0), max(n, -std::numeric_limits<double>::max()),
          min(n, std::numeric_limits<double>::max()), maxAbs(n, 0.0), variableSum(variables + 1, 0.0),
          variableWeight(variables + 1, 0.0) {}
    void add(std::size_t k, double w, double x) {
        add_sums(k, w, x);
        add_range(k, x);
    }
    // The sums, which follow the rows' order: the builders add them row by
    // row, in the stratum's order.
    void add_sums(std::size_t k, double w, double x) {
        if (is_missing(x)) return;
        sum[k] += w * x;
        sumSq[k] += w * x * x;
    }
    // The extremes, which do not: the first of equal extremes is kept (-0
    // before 0), here and in take_range.
    void add_range(std::size_t k, double x) {
        if (is_missing(x)) return;
        if (x > max[k]) max[k] = x, maxAbs[k] = std::max(maxAbs[k], std::fabs(x));
        if (x < min[k]) min[k] = x, maxAbs[k] = std::max(maxAbs[k], std::fabs(x));
    }
    // The extremes of later rows (first k columns) after these, as add_range
    // row by row would leave them: a value that sets no extreme is no
    // larger in magnitude than the extremes before it, so maxAbs is the
    // larger of the two.
    void take_range(const ColumnStats& later, std::size_t k) {
        for (std::size_t j = 0; j < k; ++j) {
            if (later.max[j] > max[j]) max[j] = later.max[j];
            if (later.min[j] < min[j]) min[j] = later.min[j];
            maxAbs[j] = std::max(maxAbs[j], later.maxAbs[j]);
        }
    }
};

// The previous kept row, waiting for the next one to be coded.
struct FirstPass {
    std::vector<double> prev, cur;
    bool havePrev = false, prevEvent = false, timeHasEvent = false;
    double prevTime = 0.0;
    double timeTies = 0.0;      // tied events of the open time (frequencies under DISCRETE)
    double maxEventFreq = 0.0;
    double deepestTies = 0.0;   // the largest tie count of the stratum's times, and its time
    double deepestTime = 0.0;
    std::int64_t counted = 0;   // rows written, for the event-time records
    std::int64_t records = 0;   // event-time records written
};

// An observation's design: the model variables' values (the row's own, or
// the statements' results), its p design columns, and whether they are
// all present.
struct RowDesign {
    std::vector<double> values, x;
    const double* inputs = nullptr;
    const std::int32_t* levels = nullptr;  // the row's CLASS level indices
    bool complete = true;
    explicit RowDesign(const BuildPlan& b);
};

BuildPlan plan_stratum(const ProcContext* ctx, std::int32_t needs);
bool read_leading(const ProcContext* ctx, const BuildPlan& b, double* row, Leading& l);
bool is_event(const ProcContext* ctx, double censor);
// The values behind an observation row's leading fields: the model
// variables' values, or the program's raw inputs; the CLASS level indices
// follow them.
double* row_values(const BuildPlan& b, double* row);
const std::int32_t* row_levels(const BuildPlan& b, const double* row);
// The design of an observation row, after the statements' run when the step
// has them; false drops the observation.
bool design_row(ProcContext* ctx, const BuildPlan& b, double* row, Leading& l, RowDesign& d);
// design_row's checks once design_values has built d: the frailty cluster
// into l, the times, whether the design is complete; false drops the
// observation.
bool design_kept(const ProcContext* ctx, const BuildPlan& b, Leading& l, RowDesign& d);
// The design values alone, whatever the row's times: false when the
// statements drop the row or a model variable is missing or a design row
// cannot be built (l's time is what the statements see).
bool design_values(ProcContext* ctx, const BuildPlan& b, double* row, const Leading& l, RowDesign& d);
void account_row(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, FirstPass& fp, ColumnStats& stats,
                 const Leading& l, bool event, const RowDesign& d);
// account_row's counts of a kept observation, in row order: the stratum's
// rows, frequency, weight and event totals, its latest time, and the
// first pass's largest event frequency and tie count of the open time.
inline void account_counts(const ProcContext* ctx, StratumRecord* s, FirstPass& fp, const Leading& l, bool event,
                           bool complete) {
    ++s->observationsUsed;
    s->frequencyTotal += l.freq;
    s->weightTotal += l.freq * l.weight;
    if (event) {
        if (complete || !ctx->program.timeDependent) s->eventTotal += l.freq;
        else s->eventMissingTotal += l.freq;
        fp.maxEventFreq = std::max(fp.maxEventFreq, l.freq);
        fp.timeTies += ctx->model.ties == Ties::Discrete ? l.freq : 1.0;
        if (ctx->model.ties == Ties::Discrete) fp.timeTies = std::floor(fp.timeTies);
    }
    s->maxTime = std::max(s->maxTime, l.time);
}
// The waiting row's tieCode once the next kept row's time is known
// (haveNext false at the stratum's end): counts the row and, when the code
// closes an event time, sets *closed to that time's EventTimeRecord (its
// fourth field the time's tie depth) and notes the depth in maxTiedEvents.
inline double code_waiting_row(ProcContext* ctx, FirstPass& fp, bool haveNext, double nextTime, EventTimeRecord* closed) {
    const bool same = haveNext && !(fp.prevTime > nextTime);
    fp.timeHasEvent = fp.timeHasEvent || fp.prevEvent;
    const double code = tie_code(fp.prevEvent, same, fp.timeHasEvent);
    ++fp.counted;
    if (tie_closes(code)) {
        *closed = EventTimeRecord{fp.prevTime, fp.counted, 0, static_cast<std::int64_t>(fp.timeTies)};
        ctx->data.maxTiedEvents = std::max(ctx->data.maxTiedEvents, static_cast<std::int64_t>(fp.timeTies));
        if (fp.timeTies > fp.deepestTies) fp.deepestTies = fp.timeTies, fp.deepestTime = fp.prevTime;
    }
    if (!same) fp.timeHasEvent = false, fp.timeTies = 0.0;
    return code;
}
// The kept observation's row of the product-limit work file, when the
// context has one: stop time, event flag, frequency, weight, and the start
// time with (start, stop] or entry-time input.
void write_km_row(const ProcContext* ctx, const BuildPlan& b, const Leading& l, bool event);
// Empties the SIMPLE option's CLASS level counts before a stratum's rows.
void clear_level_counts(ProcContext* ctx);
// The RANDOM statement's cluster counts of the BY group (ByGroupData
// clusterCounts), empty before its first stratum; null without RANDOM.
void start_cluster_counts(ProcContext* ctx);
void close_stats(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, const ColumnStats& stats);
void centre_row(const ProcContext* ctx, const StratumRecord* s, const BuildPlan& b, const double* in, double* out);
// A stratum whose tie counts the ties method cannot take: an event
// frequency beyond 2^53 (message 287) or, under TIES=DISCRETE, more tied
// events at one time than kDeepestDiscreteTies; the BY group is refused
// (returnCode at least 108).
bool frequency_too_large(ProcContext* ctx, const FirstPass& fp);
// The factor that WEIGHT NORMALIZE puts on a stratum's weights: its sum of
// frequencies over its sum of frequency times weight; 1 without NORMALIZE or
// when either sum is not positive.
double weight_norm_factor(const ProcContext* ctx, const StratumRecord* s);
// A kept observation's row in layout f: the time (and start) where f keeps
// them, the code in the tieCode slot, the leading fields, the p columns x.
void fill_row(const RiskRowLayout& f, std::int32_t p, const Leading& l, double time, double code, const double* x,
              double* out);

}  // namespace builder
}  // namespace tavro
