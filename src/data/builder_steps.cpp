#include "data/builder_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/kaplan_meier_rows.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/estimation_arrays.h"
#include "data/risk_rows.h"
#include "data/risk_set_builder.h"
#include "data/simple_statistics.h"
#include "data/statement_rows.h"
#include "data/post_fit_sums.h"
#include "design/design_row.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro::builder {

constexpr double kTiny = 1.491668147e-154;
constexpr double kLargestExactFrequency = 9007199254740992.0;  // 2^53
constexpr double kDeepestDiscreteTies = 1e5;  // tied events at one time under TIES=DISCRETE

bool plain_design(const ProcContext* ctx) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr || spec->classVarCount > 0 || ctx->program.programStatements != StatementRuns::None) return false;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const ModelEffect& m = spec->effects[e];
        if (m.classCompCount != 0 || m.constructedCompCount != 0 || m.contCompCount != 1 || m.columnCount != 1)
            return false;
    }
    return true;
}

// The requests that read the EventTimeRecords even when the data pass's
// needs mask is 0: ATRISK, COVS, explained variation, ZPH and ASSESS.
bool reads_event_times(const ProcContext* ctx) {
    return ctx->options.atRisk || has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich) ||
           ctx->requests.explainedVariation != nullptr || ctx->requests.zphOptions != nullptr || ctx->requests.assess != nullptr;
}

BuildPlan plan_stratum(const ProcContext* ctx, std::int32_t needs) {
    BuildPlan b;
    b.obs = observation_row_layout(ctx);
    b.p = ctx->design.parameterCount;
    b.plan = risk_row_plan(ctx);
    const bool times = b.plan.keepsTimes();
    const bool freq = ctx->requests.freqPresent, weight = ctx->requests.weightPresent, offset = ctx->model.offsetPresent;
    b.statements = ctx->program.programStatements != StatementRuns::None;
    b.variableCount = ctx->levelBlock.modelSpec != nullptr ? ctx->levelBlock.modelSpec->variableCount : 0;
    b.rerun = b.plan.rerun();
    b.firstColumns = b.rerun ? b.obs.covariateDoubles : b.p;
    b.first = risk_row_layout(times, freq, weight, offset, ctx->requests.frailty != nullptr, b.firstColumns);
    b.risk = context_risk_row_layout(ctx);
    b.plainDesign = plain_design(ctx);
    // Centred rows laid out as the first pass's are centred in place in the
    // risk-set file, with no copy of the first-pass rows on the side.
    b.centreInPlace = b.plan.write() == RiskRowWrite::Centred && b.first == b.risk;
    b.direct = (b.plan.write() == RiskRowWrite::StoredOnce && !ctx->requests.weightNormalize) || b.centreInPlace;
    b.needs = needs == 0 && reads_event_times(ctx) ? kNeedsEventTimes : needs;
    b.input = ctx->data.utilityFiles[kInputRowFileSlot];
    b.scratch = ctx->data.utilityFiles[kScratchRowFileSlot];
    b.riskFile = ctx->data.utilityFiles[kObsFileSlot];
    b.eventFile = ctx->data.utilityFiles[kEventFileSlot];
    if (ctx->requests.kaplanMeier != nullptr) b.kmFile = ctx->requests.kaplanMeier->kmWorkFile;
    return b;
}

// The leading fields of an observation row; false drops the row (a missing
// leading field, a frequency below the least, a weight not above 0). The
// frequency is truncated in the row unless NOTRUNCATE.
bool read_leading(const ProcContext* ctx, const BuildPlan& b, double* row, Leading& l) {
    const std::int32_t t = b.obs.timeIndex;
    std::int32_t k = t + b.obs.timeCount;
    l.time = row[t];
    l.start = b.obs.timeCount > 1 ? row[t + 1] : 0.0;
    for (std::int32_t i = 0; i < b.obs.extraCount; ++i)
        if (is_missing(row[k + i])) return false;
    l.censor = row[k++];
    if (ctx->requests.freqPresent) {
        double& f = row[k++];
        if (ctx->requests.freqNoTruncate ? f < kTiny : f < 1.0) return false;
        if (!ctx->requests.freqNoTruncate) f = std::floor(f);
        l.freq = f;
    }
    if (ctx->requests.weightPresent) {
        l.weight = row[k++];
        if (!(l.weight > 0.0)) return false;
    }
    if (ctx->model.offsetPresent) l.offset = row[k++];
    if (ctx->requests.frailty != nullptr) ++k;  // the cluster comes from the row's CLASS levels (design_row)
    return true;
}

bool is_event(const ProcContext* ctx, double censor) {
    for (std::int32_t i = 0; i < ctx->model.censoringValueCount; ++i)
        if (censor == ctx->model.censoringValues[i]) return false;
    return true;
}

RowDesign::RowDesign(const BuildPlan& b)
    : values(static_cast<std::size_t>(std::max(b.variableCount, 1))),
      x(static_cast<std::size_t>(std::max(b.p, 1))) {}

double* row_values(const BuildPlan& b, double* row) { return row + b.obs.timeIndex + b.obs.timeCount + b.obs.extraCount; }

const std::int32_t* row_levels(const BuildPlan& b, const double* row) {
    return reinterpret_cast<const std::int32_t*>(row + b.obs.timeIndex + b.obs.timeCount + b.obs.extraCount +
                                                 b.obs.covariateCount);
}

namespace {

// is_missing as an object the standard algorithms inline, where the
// function's address would be called for every value.
constexpr auto missing = [](double v) { return is_missing(v); };

// The model variables' values from the statements, run at the row's own
// time when they use it; false drops the row, and a row that the
// statements delete is counted as deleted. In the layouts that run them
// again per event time, a missing model variable only marks the row
// incomplete, but a missing pass-through variable or failure time drops it.
bool statement_values(ProcContext* ctx, const BuildPlan& b, double* row, const Leading& l, RowDesign& d) {
    const std::int32_t n = ctx->program.modelVariableCount;
    run_row_statements(ctx, row_values(b, row), l.time, StatementRun::FirstPass, d.values.data());
    if (last_run_deleted(ctx)) {
        ++ctx->data.observationsDeleted;
        return false;
    }
    d.inputs = d.values.data();
    if (!b.rerun) return std::none_of(d.inputs, d.inputs + n, missing);
    if (ctx->program.timeVariableCell != nullptr && is_missing(*ctx->program.timeVariableCell)) return false;
    for (std::int32_t i = 0; i < n; ++i)
        if (ctx->program.modelVariablePassThrough[i] != 0 && is_missing(d.inputs[i])) return false;
    return true;
}

}  // namespace

// The design row into d.x (p doubles); false drops the observation.
bool design_row(ProcContext* ctx, const BuildPlan& b, double* row, Leading& l, RowDesign& d) {
    return design_values(ctx, b, row, l, d) && design_kept(ctx, b, l, d);
}

bool design_kept(const ProcContext* ctx, const BuildPlan& b, Leading& l, RowDesign& d) {
    // The frailty cluster: the row's level of the RANDOM effect's CLASS
    // variable; a row without one (a missing value) is not used.
    const FrailtyRecord* f = ctx->requests.frailty;
    if (f != nullptr && f->randomModelSpec != nullptr) {
        const std::int32_t v = f->randomModelSpec->effects[0].classComps[0];
        const std::int32_t level = d.levels[v];
        if (level < 0 || level >= ctx->levelBlock.modelSpec->classVars[v].levelCount) return false;
        l.cluster = level;
    }
    const double* x = d.x.data();
    if (is_missing(l.time) || l.time < 0.0) return false;
    if (b.obs.timeCount > 1 && (is_missing(l.start) || !(l.start < l.time))) return false;
    d.complete = std::none_of(x, x + b.p, missing);
    return d.complete || b.plainDesign || ctx->program.timeDependent;
}

bool design_values(ProcContext* ctx, const BuildPlan& b, double* row, const Leading& l, RowDesign& d) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    double* x = d.x.data();
    d.levels = row_levels(b, row);
    if (b.statements) {
        if (!statement_values(ctx, b, row, l, d)) return false;
    } else {
        d.inputs = row_values(b, row);
        if (std::any_of(d.inputs, d.inputs + b.obs.covariateCount, missing)) return false;
    }
    if (b.plainDesign) {
        for (std::int32_t e = 0; e < spec->effectCount; ++e) x[spec->effects[e].firstColumn] = d.inputs[spec->effects[e].contComps[0]];
    } else if (tvgrgdx(&ctx->levelBlock, d.inputs, d.levels, x) != 0) {
        return false;
    }
    return true;
}

void account_row(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, FirstPass& fp, ColumnStats& stats,
                 const Leading& l, bool event, const RowDesign& d) {
    const double w = l.freq * l.weight;
    const double* x = d.x.data();
    account_counts(ctx, s, fp, l, event, d.complete);
    if (ctx->data.levelFrequencies != nullptr && !b.plainDesign)
        add_class_levels(ctx->levelBlock.modelSpec, d.levels, l.freq, w, ctx->data.levelFrequencies, ctx->data.levelWeights);
    for (std::int32_t j = 0; j < b.p; ++j) stats.add(static_cast<std::size_t>(j), w, x[j]);
    if (ctx->model.offsetPresent) stats.add(static_cast<std::size_t>(b.p), w, l.offset);
    const std::size_t m = stats.variableSum.size() - 1;
    for (std::size_t k = 0; k < m; ++k) {
        if (is_missing(d.inputs[k])) continue;
        stats.variableSum[k] += w * d.inputs[k];
        stats.variableWeight[k] += w;
    }
    stats.variableSum[m] += w * l.offset;
    if (ctx->host.postFitData != nullptr && d.complete) post_fit_data_add(ctx->host.postFitData, l.freq, w, d.inputs, x);
    // The cluster's rows and events, each observation once; an event whose
    // covariates are missing at its own time is none (account_counts).
    if (double* c = ctx->data.clusterCounts) {
        double* level = c + 2 * static_cast<std::int64_t>(l.cluster);
        level[0] += l.freq;
        if (event && (d.complete || !ctx->program.timeDependent)) level[1] += l.freq;
    }
}

void write_km_row(const ProcContext* ctx, const BuildPlan& b, const Leading& l, bool event) {
    if (b.kmFile == nullptr) return;
    const KmWorkLayout layout{ctx->model.responseForm != ResponseForm::Time, 0};
    double row[5] = {};
    row[layout.time] = l.time;
    row[layout.status] = event ? 1.0 : 0.0;
    row[layout.frequency] = l.freq;
    row[layout.weight] = l.weight;
    if (layout.hasEntry) row[layout.entry] = l.start;
    xcwrite(b.kmFile, row, layout.bytes());
}

void start_cluster_counts(ProcContext* ctx) {
    ctx->data.clusterCounts = nullptr;
    const FrailtyRecord* f = ctx->requests.frailty;
    if (f == nullptr || f->randomModelSpec == nullptr) return;
    const std::int32_t levels = ctx->levelBlock.modelSpec->classVars[f->randomModelSpec->effects[0].classComps[0]].levelCount;
    const std::int64_t n = 2 * static_cast<std::int64_t>(std::max(levels, 1));
    ctx->data.clusterCounts = pool_new<double>(ctx->host.groupPool, n);
    std::fill_n(ctx->data.clusterCounts, n, 0.0);
}

void clear_level_counts(ProcContext* ctx) {
    if (ctx->data.levelFrequencies == nullptr) return;
    std::fill_n(ctx->data.levelFrequencies, ctx->data.classLevelTotal, 0.0);
    std::fill_n(ctx->data.levelWeights, ctx->data.classLevelTotal, 0.0);
}

namespace {

// The stratum's block of the per-stratum summary file (SIMPLE with STRATA):
// the standard deviations, maxima and minima of the p design columns, then
// with CLASS variables the level frequencies and weights.
void write_summary_block(ProcContext* ctx, std::int32_t p) {
    SeqFile* file = ctx->data.utilityFiles[kSummaryFileSlot];
    if (file == nullptr || ctx->data.stdDevs == nullptr || ctx->requests.strataVariableCount == 0) return;
    for (const double* v : {ctx->data.stdDevs, ctx->data.maxima, ctx->data.minima}) xcwrite(file, v, 8 * static_cast<std::int64_t>(p));
    if (ctx->data.levelFrequencies == nullptr) return;
    xcwrite(file, ctx->data.levelFrequencies, 8 * static_cast<std::int64_t>(ctx->data.classLevelTotal));
    xcwrite(file, ctx->data.levelWeights, 8 * static_cast<std::int64_t>(ctx->data.classLevelTotal));
}

}  // namespace

// Means into the stratum, standard deviations, maxima and
// minima into the context's arrays where they exist (and the stratum's
// summary block under SIMPLE with STRATA).
void close_stats(ProcContext* ctx, StratumRecord* s, const BuildPlan& b, const ColumnStats& stats) {
    if (s->means == nullptr) memsummary(ctx, s);
    const std::size_t n = static_cast<std::size_t>(b.p) + (ctx->model.offsetPresent ? 1 : 0);
    for (std::size_t k = 0; k < n; ++k) {
        const double mean = s->weightTotal > 0.0 ? stats.sum[k] / s->weightTotal : 0.0;
        double sd = missing_value();
        if (s->frequencyTotal > 1.0) {
            const double bracket = stats.sumSq[k] - s->weightTotal * mean * mean;
            sd = bracket > 0.0 ? std::sqrt(bracket / (s->frequencyTotal - 1.0)) : 0.0;
        }
        s->means[k] = (ctx->likelihood.noCentering && k < static_cast<std::size_t>(b.p)) ? 0.0 : mean;
        if (ctx->data.stdDevs != nullptr) ctx->data.stdDevs[k] = sd;
        if (ctx->data.maxima != nullptr) ctx->data.maxima[k] = stats.max[k];
        if (ctx->data.minima != nullptr) ctx->data.minima[k] = stats.min[k];
    }
    write_summary_block(ctx, b.p);
    if (s->variableMeans == nullptr || !(s->weightTotal > kTiny)) return;
    const std::size_t m = stats.variableSum.size() - 1;
    for (std::size_t k = 0; k < m; ++k) {
        const double weight = ctx->program.timeDependent ? stats.variableWeight[k] : s->weightTotal;
        if (weight > kTiny) s->variableMeans[k] = stats.variableSum[k] / weight;
    }
    if (ctx->model.offsetPresent) s->variableMeans[m] = stats.variableSum[m] / s->weightTotal;
}

// A first-pass row as a risk-set row: times left out, the weight
// normalised, the offset and the design columns centred.
void centre_row(const ProcContext* ctx, const StratumRecord* s, const BuildPlan& b, const double* in, double* out) {
    const RiskRowLayout& f = b.first;
    const RiskRowLayout& r = b.risk;
    out[r.tieCode] = in[f.tieCode];
    if (r.freq >= 0) out[r.freq] = in[f.freq];
    if (r.weight >= 0) out[r.weight] = in[f.weight] * ctx->data.weightNormFactor;
    if (r.offset >= 0) out[r.offset] = in[f.offset] - s->means[b.p];
    if (r.cluster >= 0) out[r.cluster] = in[f.cluster];
    for (std::int32_t j = 0; j < b.p; ++j) out[r.x + j] = in[f.x + j] - s->means[j];
}

// An event frequency that a tie-group count cannot hold; TIES=BRESLOW
// takes any. TIES=DISCRETE keeps the subset sums of every size up to the
// deepest tie, in memory and time that grow with it (by its square for a
// row of large frequency): beyond kDeepestDiscreteTies it is refused.
bool frequency_too_large(ProcContext* ctx, const FirstPass& fp) {
    if (ctx->model.ties == Ties::Discrete && fp.deepestTies > kDeepestDiscreteTies) {
        const VariableDescriptor* f = ctx->requests.freqPresent ? ctx->requests.freqDescriptor : nullptr;
        if (f != nullptr)
            xpmlog(msg::kDiscreteTieFrequencyTooDeep,
                   {MsgArg(static_cast<int>(f->nameLength)), MsgArg(f->name, f->nameLength),
                                                       MsgArg(fp.deepestTime), MsgArg(fp.deepestTies),
                                                       MsgArg(kDeepestDiscreteTies)});
        else
            xpmlog(msg::kDiscreteTiesTooDeep,
                   {MsgArg(fp.deepestTies), MsgArg(fp.deepestTime), MsgArg(kDeepestDiscreteTies)});
        raise_return_code(ctx, kExitGroupUnfit);
        return true;
    }
    if (ctx->model.ties == Ties::Breslow || !(fp.maxEventFreq > kLargestExactFrequency)) return false;
    const char* method = ctx->model.ties == Ties::Efron ? "EFRON" : (ctx->model.ties == Ties::Discrete ? "DISCRETE" : "EXACT");
    xpmlog(msg::kEventFrequencyTooLarge, {method, fp.maxEventFreq});
    raise_return_code(ctx, kExitGroupUnfit);
    return true;
}

double weight_norm_factor(const ProcContext* ctx, const StratumRecord* s) {
    if (!ctx->requests.weightNormalize || !(s->weightTotal > 0.0) || !(s->frequencyTotal > 0.0)) return 1.0;
    return s->frequencyTotal / s->weightTotal;
}

void fill_row(const RiskRowLayout& f, std::int32_t p, const Leading& l, double time, double code, const double* x,
              double* out) {
    if (f.stop >= 0) out[f.stop] = time;
    if (f.start >= 0) out[f.start] = l.start;
    out[f.tieCode] = code;
    if (f.freq >= 0) out[f.freq] = l.freq;
    if (f.weight >= 0) out[f.weight] = l.weight;
    if (f.offset >= 0) out[f.offset] = l.offset;
    if (f.cluster >= 0) out[f.cluster] = l.cluster;
    std::memcpy(out + f.x, x, sizeof(double) * static_cast<std::size_t>(p));
}

}  // namespace tavro::builder
