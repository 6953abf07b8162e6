#include "data/risk_set_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/estimation_arrays.h"
#include "data/risk_rows.h"
#include "design/design_row.h"
#include "driver/observation_row.h"
#include "host/message_sets.h"
#include "host/missing.h"
#include "host/services.h"

namespace tavro {

namespace {

constexpr double kTiny = 1.491668147e-154;
constexpr double kLargestExactFrequency = 9007199254740992.0;  // 2^53
constexpr std::int32_t kMsgEventFrequencyTooLarge = 287;

// What stays fixed while one stratum is built.
struct BuildPlan {
    RowLayout obs;           // the sorted observation rows
    RiskRowLayout first;     // the first-pass rows (with their times in layouts 4 and 8)
    RiskRowLayout risk;      // the rows of the risk-set file
    std::int32_t layout = 0;
    std::int32_t p = 0;
    bool plainDesign = true;  // every effect one continuous variable: no design-row build
    bool direct = false;      // the first pass writes the risk-set file itself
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

// Weighted sums of the design columns and the offset (p + 1 entries).
struct ColumnStats {
    std::vector<double> sum, sumSq, max, min, maxAbs;
    explicit ColumnStats(std::size_t n)
        : sum(n, 0.0), sumSq(n, 0.0), max(n, -std::numeric_limits<double>::max()),
          min(n, std::numeric_limits<double>::max()), maxAbs(n, 0.0) {}
    void add(std::size_t k, double w, double x) {
        if (is_missing(x)) return;
        sum[k] += w * x;
        sumSq[k] += w * x * x;
        if (x > max[k]) max[k] = x, maxAbs[k] = std::max(maxAbs[k], std::fabs(x));
        if (x < min[k]) min[k] = x, maxAbs[k] = std::max(maxAbs[k], std::fabs(x));
    }
};

// The previous kept row, waiting for the next one to be coded.
struct FirstPass {
    std::vector<double> prev, cur;
    bool havePrev = false, prevEvent = false, timeHasEvent = false;
    double prevTime = 0.0;
    double timeTies = 0.0;      // tied events of the open time (frequencies under DISCRETE)
    double maxEventFreq = 0.0;
    std::int64_t counted = 0;   // rows written, for the event-time records
    std::int64_t records = 0;   // event-time records written
};

bool plain_design(const ProcContext* ctx) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr || spec->classVarCount > 0 || ctx->programStatements != 0) return false;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const ModelEffect& m = spec->effects[e];
        if (m.classCompCount != 0 || m.constructedCompCount != 0 || m.contCompCount != 1 || m.columnCount != 1)
            return false;
    }
    return true;
}

BuildPlan plan_stratum(const ProcContext* ctx, std::int32_t needs) {
    BuildPlan b;
    b.obs = observation_row_layout(ctx);
    b.p = ctx->parameterCount;
    b.layout = risk_layout_code(ctx->programStatements, ctx->responseForm != ResponseForm::Time, ctx->multipass != 0);
    const bool times = b.layout >= 4;
    const bool freq = ctx->freqPresent != 0, weight = ctx->weightPresent != 0, offset = ctx->offsetPresent != 0;
    b.first = risk_row_layout(times, freq, weight, offset, ctx->frailty != nullptr, b.p);
    b.risk = context_risk_row_layout(ctx);
    b.plainDesign = plain_design(ctx);
    b.direct = (b.layout == 8 || b.layout == 9) && ctx->weightNormalize == 0;
    b.needs = needs;
    b.input = ctx->utilityFiles[kInputRowFileSlot];
    b.scratch = ctx->utilityFiles[kScratchRowFileSlot];
    b.riskFile = ctx->utilityFiles[kObsFileSlot];
    b.eventFile = ctx->utilityFiles[kEventFileSlot];
    return b;
}

// Step 7: the leading fields of an observation row; false drops the row.
bool read_leading(const ProcContext* ctx, const BuildPlan& b, double* row, Leading& l) {
    const std::int32_t t = b.obs.timeIndex;
    std::int32_t k = t + b.obs.timeCount;
    l.time = row[t];
    l.start = b.obs.timeCount > 1 ? row[t + 1] : 0.0;
    for (std::int32_t i = 0; i < b.obs.extraCount; ++i)
        if (is_missing(row[k + i])) return false;
    l.censor = row[k++];
    if (ctx->freqPresent != 0) {
        double& f = row[k++];
        if (ctx->freqNoTruncate != 0 ? f < kTiny : f < 1.0) return false;
        if (ctx->freqNoTruncate == 0) f = std::floor(f);
        l.freq = f;
    }
    if (ctx->weightPresent != 0) {
        l.weight = row[k++];
        if (!(l.weight > 0.0)) return false;
    }
    if (ctx->offsetPresent != 0) l.offset = row[k++];
    if (ctx->frailty != nullptr) l.cluster = row[k++];
    return true;
}

bool is_event(const ProcContext* ctx, double censor) {
    for (std::int32_t i = 0; i < ctx->censoringValueCount; ++i)
        if (censor == ctx->censoringValues[i]) return false;
    return true;
}

// Steps 8, 9, 11 and 13: the design row into x (p doubles); false drops the
// observation.
bool design_row(ProcContext* ctx, const BuildPlan& b, const double* row, const Leading& l, double* x) {
    const double* inputs = row + b.obs.timeIndex + b.obs.timeCount + b.obs.extraCount;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const std::int32_t inputCount = b.obs.covariateCount;
    for (std::int32_t i = 0; i < inputCount; ++i)
        if (is_missing(inputs[i])) return false;
    if (b.plainDesign) {
        for (std::int32_t e = 0; e < spec->effectCount; ++e) x[spec->effects[e].firstColumn] = inputs[spec->effects[e].contComps[0]];
    } else {
        const auto* levels = reinterpret_cast<const std::int32_t*>(inputs + inputCount);
        if (tvgrgdx(&ctx->levelBlock, inputs, levels, x) != 0) return false;
    }
    if (is_missing(l.time) || l.time < 0.0) return false;
    if (b.obs.timeCount > 1 && (is_missing(l.start) || !(l.start < l.time))) return false;
    if (!b.plainDesign && ctx->timeDependent == 0)
        for (std::int32_t j = 0; j < b.p; ++j)
            if (is_missing(x[j])) return false;
    return true;
}

// The first-pass row of a kept observation: times, the event flag in the
// tieCode slot (coded later), the leading fields and the design columns.
void fill_first_row(const BuildPlan& b, const Leading& l, bool event, const double* x, double* out) {
    const RiskRowLayout& f = b.first;
    if (f.stop >= 0) out[f.stop] = l.time, out[f.start] = l.start;
    out[f.tieCode] = event ? 1.0 : 0.0;
    if (f.freq >= 0) out[f.freq] = l.freq;
    if (f.weight >= 0) out[f.weight] = l.weight;
    if (f.offset >= 0) out[f.offset] = l.offset;
    if (f.cluster >= 0) out[f.cluster] = l.cluster;
    std::memcpy(out + f.x, x, sizeof(double) * static_cast<std::size_t>(b.p));
}

// Codes the waiting row now that the next kept row's time is known (none at
// the end), writes it to the first-pass file and, when it closes an event
// time, appends that time's EventTimeRecord (its fourth field holds the
// time's tie depth until the DISCRETE walk replaces it).
void emit_previous(ProcContext* ctx, const BuildPlan& b, FirstPass& fp, bool haveNext, double nextTime,
                   SeqFile* out) {
    if (!fp.havePrev) return;
    const bool same = haveNext && !(fp.prevTime > nextTime);
    fp.timeHasEvent = fp.timeHasEvent || fp.prevEvent;
    const double code = tie_code(fp.prevEvent, same, fp.timeHasEvent);
    fp.prev[static_cast<std::size_t>(b.first.tieCode)] = code;
    xcwrite(out, fp.prev.data(), b.first.bytes());
    ++fp.counted;
    if (tie_closes(code)) {
        if (b.needs != 0) {
            const EventTimeRecord r{fp.prevTime, fp.counted, 0, static_cast<std::int64_t>(fp.timeTies)};
            xcwrite(b.eventFile, &r, sizeof r);
            ++fp.records;
        }
        ctx->maxTiedEvents = std::max(ctx->maxTiedEvents, static_cast<std::int64_t>(fp.timeTies));
    }
    if (!same) fp.timeHasEvent = false, fp.timeTies = 0.0;
}

// Step 14's counts and sums of a kept row.
void account_row(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, FirstPass& fp, ColumnStats& stats,
                 const Leading& l, bool event, const double* x) {
    const double w = l.freq * l.weight;
    ++s->observationsUsed;
    s->frequencyTotal += l.freq;
    s->weightTotal += w;
    if (event) {
        s->eventTotal += l.freq;
        fp.maxEventFreq = std::max(fp.maxEventFreq, l.freq);
        fp.timeTies += ctx->ties == Ties::Discrete ? l.freq : 1.0;
        if (ctx->ties == Ties::Discrete) fp.timeTies = std::floor(fp.timeTies);
    }
    s->maxTime = std::max(s->maxTime, l.time);
    for (std::int32_t j = 0; j < b.p; ++j) stats.add(static_cast<std::size_t>(j), w, x[j]);
    if (ctx->offsetPresent != 0) stats.add(static_cast<std::size_t>(b.p), w, l.offset);
}

// Steps 7 to 15: every input row of the stratum once.
void first_pass(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, double startPosition, FirstPass& fp,
                ColumnStats& stats, SeqFile* out) {
    std::vector<double> row(static_cast<std::size_t>(b.obs.fileBytes / 8) + 1);
    std::vector<double> x(static_cast<std::size_t>(std::max(b.p, 1)));
    xcpntd(b.input, startPosition);
    if (b.needs != 0) xcpntd(b.eventFile, s->eventTimePosition);
    for (std::int64_t i = 0; i < s->rowsRead; ++i) {
        xcread(b.input, row.data(), b.obs.fileBytes);
        Leading l;
        if (!read_leading(ctx, b, row.data(), l) || !design_row(ctx, b, row.data(), l, x.data())) continue;
        const bool event = ctx->censorGiven == 0 || is_event(ctx, l.censor);
        emit_previous(ctx, b, fp, true, l.time, out);
        fill_first_row(b, l, event, x.data(), fp.cur.data());
        account_row(ctx, s, b, fp, stats, l, event, x.data());
        std::swap(fp.prev, fp.cur);
        fp.havePrev = true;
        fp.prevEvent = event;
        fp.prevTime = l.time;
    }
    emit_previous(ctx, b, fp, false, 0.0, out);
}

// Steps 16 and 19: means into the stratum, standard deviations, maxima and
// minima into the context's arrays where they exist.
void close_stats(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, const ColumnStats& stats) {
    if (s->means == nullptr) memsummary(ctx, s);
    const std::size_t n = static_cast<std::size_t>(b.p) + (ctx->offsetPresent != 0 ? 1 : 0);
    for (std::size_t k = 0; k < n; ++k) {
        const double mean = s->weightTotal > 0.0 ? stats.sum[k] / s->weightTotal : 0.0;
        double sd = std::numeric_limits<double>::quiet_NaN();
        if (s->frequencyTotal > 1.0) {
            const double bracket = stats.sumSq[k] - s->weightTotal * mean * mean;
            sd = bracket > 0.0 ? std::sqrt(bracket / (s->frequencyTotal - 1.0)) : 0.0;
        }
        s->means[k] = (ctx->noCentering != 0 && k < static_cast<std::size_t>(b.p)) ? 0.0 : mean;
        if (ctx->stdDevs != nullptr) ctx->stdDevs[k] = sd;
        if (ctx->maxima != nullptr) ctx->maxima[k] = stats.max[k];
        if (ctx->minima != nullptr) ctx->minima[k] = stats.min[k];
    }
}

// A first-pass row as a risk-set row: times left out, the weight
// normalised, the offset and the design columns centred.
void centre_row(const ProcContext* ctx, const StratumRecord* s, const BuildPlan& b, const double* in, double* out) {
    const RiskRowLayout& f = b.first;
    const RiskRowLayout& r = b.risk;
    out[r.tieCode] = in[f.tieCode];
    if (r.freq >= 0) out[r.freq] = in[f.freq];
    if (r.weight >= 0) out[r.weight] = in[f.weight] * ctx->weightNormFactor;
    if (r.offset >= 0) out[r.offset] = in[f.offset] - s->means[b.p];
    if (r.cluster >= 0) out[r.cluster] = in[f.cluster];
    for (std::int32_t j = 0; j < b.p; ++j) out[r.x + j] = in[f.x + j] - s->means[j];
}

// Step 24: layouts 0 and 1, one centred row per kept observation.
void write_centred(const ProcContext* ctx, const StratumRecord* s, const BuildPlan& b) {
    std::vector<double> in(static_cast<std::size_t>(b.first.width)), out(static_cast<std::size_t>(b.risk.width));
    xcpoint(b.scratch, kFileRewind);
    xcpntd(b.riskFile, s->riskRowPosition);
    for (std::int64_t i = 0; i < s->observationsUsed; ++i) {
        xcread(b.scratch, in.data(), b.first.bytes());
        centre_row(ctx, s, b, in.data(), out.data());
        xcwrite(b.riskFile, out.data(), b.risk.bytes());
    }
}

// Step 25: layouts 8 and 9 under weight normalisation, the first-pass rows
// with their weights normalised.
void write_normalised(const ProcContext* ctx, const StratumRecord* s, const BuildPlan& b) {
    std::vector<double> row(static_cast<std::size_t>(b.first.width));
    xcpoint(b.scratch, kFileRewind);
    xcpntd(b.riskFile, s->riskRowPosition);
    for (std::int64_t i = 0; i < s->observationsUsed; ++i) {
        xcread(b.scratch, row.data(), b.first.bytes());
        if (b.first.weight >= 0) row[static_cast<std::size_t>(b.first.weight)] *= ctx->weightNormFactor;
        xcwrite(b.riskFile, row.data(), b.first.bytes());
    }
}

// Step 27: layouts 4 and 5, one block per event time t of the rows at risk
// at t (start below t, among the first n rows); each record's counts become
// the block's rows and the rows of the block whose stop time is t.
void write_blocks(const ProcContext* ctx, StratumRecord* s, const BuildPlan& b) {
    std::vector<double> in(static_cast<std::size_t>(b.first.width)), out(static_cast<std::size_t>(b.risk.width));
    xcpntd(b.riskFile, s->riskRowPosition);
    std::int64_t written = 0;
    for (std::int64_t e = 0; e < s->eventTimeCount; ++e) {
        const double at = s->eventTimePosition + 32.0 * static_cast<double>(e);
        EventTimeRecord r{};
        xcpntd(b.eventFile, at);
        xcread(b.eventFile, &r, sizeof r);
        xcpoint(b.scratch, kFileRewind);
        std::int64_t k = 0, m = 0;
        for (std::int64_t i = 0; i < r.rowCount; ++i) {
            xcread(b.scratch, in.data(), b.first.bytes());
            if (!(in[b.first.start] < r.time)) continue;
            centre_row(ctx, s, b, in.data(), out.data());
            xcwrite(b.riskFile, out.data(), b.risk.bytes());
            ++k;
            if (in[b.first.stop] == r.time) ++m;
        }
        r.rowCount = k;
        r.stopCount = m;
        xcpntd(b.eventFile, at);
        xcwrite(b.eventFile, &r, sizeof r);
        written += k;
    }
    s->riskSetRowCount = written;
}

// Step 30 (TIES=DISCRETE): each record's fourth field becomes the deepest
// tie group of that record and every later one.
void discrete_depths(const StratumRecord* s, const BuildPlan& b) {
    std::int64_t deepest = 0;
    for (std::int64_t e = s->eventTimeCount - 1; e >= 0; --e) {
        const double at = s->eventTimePosition + 32.0 * static_cast<double>(e);
        EventTimeRecord r{};
        xcpntd(b.eventFile, at);
        xcread(b.eventFile, &r, sizeof r);
        deepest = std::max(deepest, r.maxTiedCount);
        r.maxTiedCount = deepest;
        xcpntd(b.eventFile, at);
        xcwrite(b.eventFile, &r, sizeof r);
    }
}

// Step 21: an event frequency that a tie-group count cannot hold.
bool frequency_too_large(ProcContext* ctx, double maxEventFreq) {
    if (ctx->ties == Ties::Breslow || !(maxEventFreq > kLargestExactFrequency)) return false;
    const char* method = ctx->ties == Ties::Efron ? "EFRON" : (ctx->ties == Ties::Discrete ? "DISCRETE" : "EXACT");
    xpmlog(kProcMessageSet, kMsgEventFrequencyTooLarge, {method, maxEventFreq});
    raise_return_code(ctx, 108);
    return true;
}

}  // namespace

std::int32_t risk_layout_code(std::int32_t programStatements, bool countingProcess, bool multipass) {
    if (!countingProcess) return programStatements;  // 0 to 3
    switch (programStatements) {
        case 0:
            return multipass ? 8 : 4;
        case 1:
            return multipass ? 9 : 5;
        case 2:
            return 6;
        default:
            return 7;
    }
}

std::int32_t tvgsetd(ProcContext* ctx, HostPool* /*pool*/, StratumRecord* s, std::int32_t needsMask,
                     double startPosition) {
    const BuildPlan b = plan_stratum(ctx, needsMask);
    if (ctx->programStatements != 0 || ctx->competingRisks != 0) return kBuilderStatementsNotBuilt;
    s->maxTime = 0.0;
    FirstPass fp;
    fp.prev.assign(static_cast<std::size_t>(b.first.width), 0.0);
    fp.cur = fp.prev;
    ColumnStats stats(static_cast<std::size_t>(b.p) + 1);
    SeqFile* out = b.direct ? b.riskFile : b.scratch;
    if (b.direct) xcpntd(b.riskFile, s->riskRowPosition);
    else xcpoint(b.scratch, kFileRewind);
    first_pass(ctx, s, b, startPosition, fp, stats, out);
    s->eventTimeCount = fp.records;
    close_stats(ctx, s, b, stats);
    if (frequency_too_large(ctx, fp.maxEventFreq)) return 1;
    ctx->weightNormFactor = 1.0;
    if (ctx->weightNormalize != 0) ctx->weightNormFactor = s->weightTotal > 0.0 && s->frequencyTotal > 0.0 ? s->frequencyTotal / s->weightTotal : 1.0;
    if (b.layout == 0) write_centred(ctx, s, b);
    else if (b.layout == 4) write_blocks(ctx, s, b);
    else if (!b.direct) write_normalised(ctx, s, b);
    if (ctx->ties == Ties::Discrete && (needsMask & (kNeedsTieDepth | kNeedsDiscreteExact)) != 0) discrete_depths(s, b);
    xcpoint(b.scratch, kFileEmpty);
    return 0;
}

}  // namespace tavro
