#include "bayes/posterior/posterior_baseline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "bayes/bayes_run.h"
#include "bayes/piecewise/piecewise_baseline.h"
#include "bayes/posterior/posterior_breslow.h"
#include "bayes/posterior/posterior_output.h"
#include "bayes/spline/spline_model.h"
#include "bayes/spline/spline_posterior_baseline.h"
#include "common/baseline_record.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "common/strata_key.h"
#include "data/by_group_text.h"
#include "data/piecewise_data.h"
#include "data/piecewise_sums.h"
#include "data/stratum_walk.h"
#include "effects/level_threads.h"
#include "generated/grammar_slots.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "mcmc/posterior_draws.h"
#include "mcmc/posterior_records.h"
#include "mcmc/posterior_summary.h"
#include "output/baseline_curves.h"
#include "output/baseline_plots.h"
#include "output/baseline_stage.h"
#include "output/stratum_rows.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

namespace bc = baseline_cell;


// The posterior sample as the baseline reads it: per draw its iteration,
// its baseline parameters (J, none for the Cox model) and the coefficients
// of the p design columns (0 for a column the sample leaves out).
struct BaselineDraws {
    std::int64_t D = 0;
    std::int32_t J = 0, p = 0;
    std::vector<double> iteration, baseline, beta;
};

// Takes at most the kept draws of the first chain, the coefficients where
// the run's sample holds them (sampled_coefficients). A sample shorter than
// that is said in the log: its statistics are those of the draws it
// holds, never of stale ones.
BaselineDraws read_draws(ProcContext* ctx, const BayesRun& run, const PosteriorDraws& sample) {
    BaselineDraws draws;
    const SampledCoefficients coefficients = sampled_coefficients(ctx, run);
    draws.J = coefficients.first - 1;
    draws.p = ctx->design.parameterCount;
    const std::int64_t held = first_chain_rows(sample);
    for (; draws.D < held; ++draws.D) {
        const double* row = draw_row(sample, draws.D);
        draws.iteration.push_back(row[kDrawIteration]);
        draws.baseline.insert(draws.baseline.end(), row + 1, row + coefficients.first);
        const std::size_t at = draws.beta.size();
        draws.beta.resize(at + static_cast<std::size_t>(draws.p), 0.0);
        for (std::size_t i = 0; i < coefficients.columns.size(); ++i)
            draws.beta[at + static_cast<std::size_t>(coefficients.columns[i])] = row[coefficients.first + static_cast<std::int64_t>(i)];
    }
    if (draws.D < sample.keptCount)
        xpmlog(msg::kBaselineSampleShort, {MsgArg(static_cast<long long>(draws.D)), MsgArg(static_cast<long long>(sample.keptCount)),
                                           MsgArg(static_cast<long long>(draws.D))});
    return draws;
}

bool requested(const ProcContext* ctx, std::int32_t first, std::int32_t second) {
    for (std::int32_t i = 0; i < ctx->output.baselineRequestCount; ++i) {
        const std::int32_t code = ctx->output.baselineRequests[i].code;
        if (code == first || code == second) return true;
    }
    return false;
}

// One stratum's part of the output: its record, its number among the
// group's strata (the graphs) and among those written (OUTSAMPLE='s
// _Stratum_), its table and the centre of its baseline (p design values,
// then the offset's; null: 0), and the end of its curves: the Cox model's
// Breslow baseline ends at the stratum's last observed time, and a
// TIMELIST= time past it has no row in OUT= or OUTSAMPLE=, as in the
// classical BASELINE (listed_time_within); the piecewise and spline
// baselines are defined at every time.
struct StratumPart {
    const StratumRecord* record = nullptr;
    std::int32_t number = 0, written = 0;
    const LogBaselineTable* table = nullptr;
    const double* centre = nullptr;
    bool timeZeroRow = false;  // without TIMELIST= OUT= starts at time 0
    double lastTime = std::numeric_limits<double>::infinity();
};

// The output of the group's covariate sets, stratum after stratum.
class PosteriorCurves {
public:
    PosteriorCurves(ProcContext* ctx, const BaselineDraws& draws, PosteriorSummaryRequest* request)
        : ctx_(ctx), draws_(draws), request_(request), p_(draws.p), x_(static_cast<std::size_t>(std::max(p_, 1))),
          eta_(static_cast<std::size_t>(draws.D)) {
        plotting_ = baseline_graphs_wanted(ctx);
        xbeta_ = ctx->output.baselineOut != nullptr && requested(ctx, slot::baseline::kXbeta, slot::baseline::kStdxbeta);
    }

    // The sets of one stratum: the observations of COVARIATES=, or the
    // stratum's reference setting.
    void stratum(const StratumPart& part) {
        part_ = part;
        copy_strata_key();
        if (ctx_->output.covariatesData != nullptr) covariate_sets();
        else reference_setting();
    }

    // The graphs and the ReferenceSet table, after the last stratum.
    void finish() {
        reference_.emit();
        if (plotting_) draw_baseline_graphs(ctx_, plots_, groupValues_);
    }

    std::int32_t code() const { return code_; }

private:
    void covariate_sets() {
        if (!position_covariates(ctx_)) return;
        const bool firstStratum = !setsRead_;
        setsRead_ = true;
        std::int64_t sets = 0, skipped = 0;
        while (next_covariate_set(ctx_)) {
            ++sets;
            if (firstStratum && plotting_ && ctx_->output.groupValue != nullptr) groupValues_.push_back(current_group_value(ctx_));
            double offset = 0.0;
            if (!covariate_set_design(ctx_, x_.data(), &offset)) {
                xpmlog(msg::kCovariateSetUnusable, {MsgArg(static_cast<long long>(sets))});
                ++skipped;
                continue;
            }
            produce(static_cast<std::int32_t>(sets), offset);
        }
        if (skipped == sets) xpmlog(msg::kCovariateSetsAllSkipped, {MsgArg(static_cast<long long>(sets))});
    }

    void reference_setting() {
        const ModelSpec* spec = ctx_->levelBlock.modelSpec;
        if (levels_.empty()) levels_ = reference_levels(ctx_);
        std::vector<double> values(static_cast<std::size_t>(spec->variableCount) + 1, 0.0);
        reference_values(ctx_, part_.record, values.data());
        std::copy(values.begin(), values.end(), ctx_->output.baseline->referenceNumbers);
        reference_.add(part_.record);
        double offset = 0.0;
        if (!covariate_design(ctx_, values.data(), levels_.data(), x_.data(), &offset)) return;
        produce(0, offset);
    }

    // The set's linear predictors: eta_d relative to the stratum's centre.
    void centred_predictors(double offset) {
        const double* c = part_.centre;
        const double base = ctx_->model.offsetPresent ? offset - (c != nullptr ? c[p_] : 0.0) : 0.0;
        for (std::int64_t d = 0; d < draws_.D; ++d) {
            const double* beta = draws_.beta.data() + d * p_;
            double eta = base;
            for (std::int32_t k = 0; k < p_; ++k) eta += (x_[static_cast<std::size_t>(k)] - (c != nullptr ? c[k] : 0.0)) * beta[k];
            eta_[static_cast<std::size_t>(d)] = eta;
        }
    }

    // XBETA= and STDXBETA=: the posterior of x'beta + offset, uncentred.
    void xbeta_cells(double offset, double* row) {
        for (std::int64_t d = 0; d < draws_.D; ++d) {
            const double* beta = draws_.beta.data() + d * p_;
            double eta = ctx_->model.offsetPresent ? offset : 0.0;
            for (std::int32_t k = 0; k < p_; ++k) eta += x_[static_cast<std::size_t>(k)] * beta[k];
            request_->draws[d] = eta;
        }
        request_->totalDraws = draws_.D;
        code_ = std::max(code_, zmcmsum(request_));
        row[bc::kXbeta] = request_->moments->mean;
        row[bc::kStdXbeta] = request_->moments->standardDeviation;
    }

    // The statistics of column j into a row's cells.
    void column_cells(std::int32_t j, double* row) {
        const LogBaselineTable& t = *part_.table;
        const std::int32_t K = t.columns();
        for (std::int64_t d = 0; d < draws_.D; ++d) request_->draws[d] = std::exp(eta_[static_cast<std::size_t>(d)] + t.logH[static_cast<std::size_t>(d * K + j)]);
        CurveStatistics cumHaz{}, survival{};
        code_ = std::max(code_, summarise_hazard_draws(request_, draws_.D, cumHaz, survival));
        row[bc::kTime] = t.times[static_cast<std::size_t>(j)];
        put_statistics(cumHaz, {bc::kCumHaz, bc::kStdCumHaz, bc::kLowerCumHaz, bc::kUpperCumHaz, bc::kLowerHpdCumHaz, bc::kUpperHpdCumHaz}, row);
        put_statistics(survival, {bc::kSurvival, bc::kStdErr, bc::kLower, bc::kUpper, bc::kLowerHpd, bc::kUpperHpd}, row);
    }

    // The statistics into their cells: mean, SD, equal-tail and HPD limits.
    static void put_statistics(const CurveStatistics& s, const std::array<std::int32_t, 6>& cells, double* row) {
        const double values[] = {s.mean, s.sd, s.lower, s.upper, s.lowerHpd, s.upperHpd};
        for (std::size_t i = 0; i < cells.size(); ++i) row[cells[i]] = values[i];
    }

    // One set in the stratum: its rows (time 0, then one per column, each
    // summarised only where OUT= or the graphs read it) to OUT=, its draws
    // to OUTSAMPLE=, its curve to the graphs.
    void produce(std::int32_t set, double offset) {
        const LogBaselineTable& t = *part_.table;
        const std::int32_t K = t.columns();
        const TimeList* list = ctx_->output.timeList;
        std::vector<char> needed(static_cast<std::size_t>(K), plotting_ || list == nullptr ? 1 : 0);
        for_each_listed_column([&](double, std::int32_t j) {
            if (j >= 0) needed[static_cast<std::size_t>(j)] = 1;
        });
        std::vector<double> rows(static_cast<std::size_t>(K + 1) * bc::kCount, missing_value());
        double* zero = rows.data();
        zero[bc::kTime] = 0.0;
        zero[bc::kSurvival] = 1.0;
        zero[bc::kCumHaz] = 0.0;
        if (xbeta_) xbeta_cells(offset, zero);
        centred_predictors(offset);
        const bool summaries = ctx_->output.baselineOut != nullptr || plotting_;
        for (std::int32_t j = 0; j < K; ++j) {
            double* row = rows.data() + static_cast<std::size_t>(j + 1) * bc::kCount;
            std::copy(zero, zero + bc::kCount, row);
            if (summaries && needed[static_cast<std::size_t>(j)] != 0) column_cells(j, row);
            else row[bc::kTime] = t.times[static_cast<std::size_t>(j)];
        }
        if (ctx_->output.baselineOut != nullptr && ctx_->output.baselineWriter != nullptr) write_rows(rows);
        if (ctx_->requests.bayes->outSample != nullptr) write_draws(set);
        if (!plotting_) return;
        plots_.push_back(PlotCurve{set, static_cast<double>(set), part_.number, part_.record, std::move(rows), -1, 0.0, {}, {}, {}, {}});
        if (set > 0) keep_set_values(ctx_, plots_.back());
    }

    void put(const double* cells, double time) {
        std::copy(cells, cells + bc::kCount, ctx_->output.statisticRow);
        ctx_->output.statisticRow[bc::kTime] = time;
        add_observation(ctx_->output.baselineWriter, ctx_->output.baselineOut);
    }

    // The TIMELIST= times that have rows in the stratum (those before its
    // curves' end), each with its column: the last at or before it, -1
    // before the first.
    template <class F>
    void for_each_listed_column(F&& each) const {
        const TimeList* list = ctx_->output.timeList;
        if (list == nullptr) return;
        for (std::int32_t i = 0; i < list->count; ++i)
            if (listed_time_within(part_.lastTime, list->times[i])) each(list->times[i], column_at(*part_.table, list->times[i]));
    }

    // OUT=: without TIMELIST= the row at time 0 (Cox model) and one per
    // column; with it one per listed time that has rows, from the last
    // column at or before it (before the first: survival 1, nothing else).
    void write_rows(const std::vector<double>& rows) {
        const std::int32_t K = part_.table->columns();
        if (ctx_->output.timeList == nullptr) {
            for (std::int32_t k = part_.timeZeroRow ? 0 : 1; k <= K; ++k)
                put(rows.data() + static_cast<std::size_t>(k) * bc::kCount, rows[static_cast<std::size_t>(k) * bc::kCount + bc::kTime]);
            return;
        }
        for_each_listed_column([&](double time, std::int32_t j) { put(rows.data() + static_cast<std::size_t>(j + 1) * bc::kCount, time); });
    }

    // OUTSAMPLE=: per time point with a column, every draw's H and S.
    void write_draws(std::int32_t set) {
        const LogBaselineTable& t = *part_.table;
        const std::int32_t K = t.columns();
        double* cells = ctx_->output.baseline->sampleRow;
        cells[kSampleStratum] = part_.written;
        cells[kSampleSetCounter] = set;
        cells[kSampleSetNumber] = set;
        auto times = [&](auto&& each) {
            if (ctx_->output.timeList == nullptr) {
                for (std::int32_t j = 0; j < K; ++j) each(t.times[static_cast<std::size_t>(j)], j);
                return;
            }
            for_each_listed_column([&](double time, std::int32_t j) {
                if (j >= 0) each(time, j);
            });
        };
        times([&](double time, std::int32_t j) {
            ctx_->output.statisticRow[bc::kTime] = time;
            for (std::int64_t d = 0; d < draws_.D; ++d) {
                const double H = std::exp(eta_[static_cast<std::size_t>(d)] + t.logH[static_cast<std::size_t>(d * K + j)]);
                cells[kSampleCumHaz] = H;
                cells[kSampleSurvival] = std::exp(-H);
                cells[kSampleIteration] = draws_.iteration[static_cast<std::size_t>(d)];
                add_observation(static_cast<VariableList*>(ctx_->bayesSetup->outSampleWriter), ctx_->requests.bayes->outSample);
            }
        });
    }

    void copy_strata_key() {
        const std::int32_t bytes = strata_key_bytes(ctx_);
        if (part_.record->stratumText != nullptr && bytes > 0)
            std::memcpy(ctx_->output.baseline->strataKey, part_.record->stratumText, static_cast<std::size_t>(bytes));
    }

    ProcContext* ctx_;
    const BaselineDraws& draws_;
    PosteriorSummaryRequest* request_;
    std::int32_t p_;
    std::vector<double> x_, eta_;
    std::vector<std::int32_t> levels_;
    StratumPart part_;
    ReferenceSetRows reference_{ctx_};
    bool plotting_ = false, xbeta_ = false, setsRead_ = false;
    std::vector<PlotCurve> plots_;
    std::vector<double> groupValues_;
    std::int32_t code_ = 0;
};

// One stratum's rows, centred at its means, for the Breslow passes.
BreslowRows stratum_rows(StratumRowReader& reader, const StratumRecord* s, double position, bool offset) {
    BreslowRows rows;
    const std::int32_t p = reader.parameters();
    rows.p = p;
    const double* c = s->means;
    bool entries = false;
    FittedRow r;
    reader.open(s, position);
    while (reader.next(r)) {
        if (!r.used) continue;
        for (std::int32_t k = 0; k < p; ++k) rows.x.push_back(r.x[k] - (c != nullptr ? c[k] : 0.0));
        rows.offset.push_back(offset ? r.offset - (c != nullptr ? c[p] : 0.0) : 0.0);
        rows.weight.push_back(r.curve.f * r.curve.w);
        rows.exit.push_back(r.curve.exit);
        rows.entry.push_back(r.curve.entry);
        rows.event.push_back(r.curve.event ? 1 : 0);
        entries = entries || r.curve.entry != kNoEntry;
    }
    if (!entries) rows.entry.clear();
    return rows;
}

// The TIMELIST= times.
std::vector<double> listed_times(const ProcContext* ctx) {
    const TimeList* list = ctx->output.timeList;
    return std::vector<double>(list->times, list->times + list->count);
}

// The distinct event times of the stratum's rows, ascending.
std::vector<double> event_times(ProcContext* ctx, const StratumRecord* s, std::int32_t p) {
    std::vector<double> zero(static_cast<std::size_t>(std::max(p, 1)), 0.0);
    StratumRowReader reader(ctx, zero.data());
    return breslow_plan(stratum_rows(reader, s, 0.0, false)).times;
}

// The Cox model: per stratum Breslow's baseline at every draw.
void cox_curves(ProcContext* ctx, const BaselineDraws& draws, PosteriorCurves& curves) {
    std::vector<double> zero(static_cast<std::size_t>(std::max(draws.p, 1)), 0.0);
    StratumRowReader reader(ctx, zero.data());
    std::int32_t written = 0;
    const std::int32_t threads = pass_threads();
    std::vector<StratumEnd> ends;
    for_each_stratum_rows(ctx, [&](const StratumRecord* s, std::int32_t number, double position) {
        const BreslowRows rows = stratum_rows(reader, s, position, ctx->model.offsetPresent != 0);
        const BreslowPlan plan = breslow_plan(rows);
        if (plan.times.empty()) return;
        ends.push_back({number, s->maxTime});
        LogBaselineTable table;
        table.times = plan.times;
        table.draws = draws.D;
        table.logH.resize(static_cast<std::size_t>(draws.D) * plan.times.size());
        breslow_log_baselines(rows, plan, draws.beta.data(), draws.D, draws.p, 0, threads, table.logH.data());
        curves.stratum(StratumPart{s, number, ++written, &table, s->means, true, s->maxTime});
    });
    note_times_past_strata(ctx, ends);
}

// The piecewise model (one stratum): its time points are TIMELIST='s, or
// the distinct event times of the rows it was fitted on (its own layout,
// not the Cox model's). With TIMELIST= and a graph the table holds both,
// so that the graphs draw the curve, not a few points of it; OUT= and
// OUTSAMPLE= keep to the listed times, each of which has its own column.
void piecewise_curves(ProcContext* ctx, const BaselineDraws& draws, PosteriorCurves& curves) {
    const BayesRecord* b = ctx->requests.bayes;
    const StratumRecord* s = ctx->data.strata;
    if (s == nullptr) return;
    // The listed times, and the event times of the fitted rows when there
    // is no list or a graph is drawn (a step through two listed points
    // alone would not show the curve).
    std::vector<double> times;
    if (ctx->output.timeList == nullptr || baseline_graphs_wanted(ctx)) times = piecewise_event_times(piecewise_view(ctx));
    if (ctx->output.timeList != nullptr) {
        const std::vector<double> listed = listed_times(ctx);
        times.insert(times.end(), listed.begin(), listed.end());
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
    }
    const LogBaselineTable table = piecewise_log_table(group_piecewise(ctx).intervals, draws.J, b->logHazardScale != 0, draws.baseline.data(), draws.D, times);
    curves.stratum(StratumPart{s, 1, 1, &table, nullptr, false});
}

// The spline model (one stratum): its time points are TIMELIST='s, or its
// knots among the event times (a smooth curve known only at its knots
// would be drawn as two or three steps); its draws' spline coefficients
// sit where the piecewise hazards do.
void spline_curves(ProcContext* ctx, const SplineModel* m, const BaselineDraws& draws, PosteriorCurves& curves) {
    const StratumRecord* s = ctx->data.strata;
    if (s == nullptr || m == nullptr || s->splineKnots == nullptr) return;
    const std::int32_t K = m->knotCount;
    const std::vector<double> times =
        ctx->output.timeList != nullptr ? listed_times(ctx) : with_knot_times(event_times(ctx, s, draws.p), s->splineKnots + K, K);
    const LogBaselineTable table = spline_log_table(s->splineKnots, K, draws.baseline.data(), draws.D, times);
    if (table.columns() == 0) return;
    curves.stratum(StratumPart{s, 1, 1, &table, nullptr, false});
}

}  // namespace

std::int32_t column_at(const LogBaselineTable& table, double t) {
    const auto it = std::upper_bound(table.times.begin(), table.times.end(), t);
    return static_cast<std::int32_t>(it - table.times.begin()) - 1;
}

LogBaselineTable log_table_at(const std::vector<double>& times, std::int64_t D) {
    LogBaselineTable table;
    for (double t : times)
        if (t > 0.0) table.times.push_back(t);
    table.draws = D;
    table.logH.resize(static_cast<std::size_t>(D) * table.times.size());
    return table;
}

LogBaselineTable piecewise_log_table(const PiecewiseInterval* intervals, std::int32_t J, bool logScale, const double* baselines,
                                     std::int64_t D, const std::vector<double>& times) {
    LogBaselineTable table = log_table_at(times, D);
    const std::int32_t T = table.columns();
    std::vector<double> hazards(static_cast<std::size_t>(std::max(J, 1)));
    for (std::int64_t d = 0; d < D; ++d) {
        for (std::int32_t j = 0; j < J; ++j) hazards[static_cast<std::size_t>(j)] = logScale ? std::exp(baselines[d * J + j]) : baselines[d * J + j];
        piecewise_log_baseline(intervals, J, hazards.data(), table.times.data(), T, table.logH.data() + d * T);
    }
    return table;
}

bool posterior_baseline_wanted(const ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    if (b == nullptr || ctx->output.baseline == nullptr) return false;
    return ctx->output.baselineOut != nullptr || b->outSample != nullptr || baseline_graphs_wanted(ctx);
}

void tvgbsur(ProcContext* ctx, const BayesRun& run, const PosteriorDraws& sample) {
    if (!posterior_baseline_wanted(ctx)) return;
    if (has_lag_effect(ctx->levelBlock.modelSpec)) {
        xpmlog(msg::kBaselineWithLag);
        raise_return_code(ctx, kExitWarning);
        return;
    }
    const BaselineDraws draws = read_draws(ctx, run, sample);
    if (draws.D == 0) return;
    double alpha = ctx->output.baselineAlpha;
    SummaryChoices c = interval_choices(&alpha);
    PosteriorSummaryRequest* request = nullptr;
    if (const std::int32_t code = open_summary_request(ctx, &request, draws.D, &c); code != 0) {
        raise_return_code(ctx, code);  // the engine has said why in the log
        return;
    }
    if (const TimeList* list = ctx->output.timeList; list != nullptr && ctx->data.byGroupNumber <= 1)
        for (std::int32_t i = 0; i < list->count && list->times[i] < 0.0; ++i) xpmlog(msg::kTimeListBeforeOrigin, {MsgArg(list->times[i])});
    read_by_values(ctx);
    // The statement runs for the group: its data sets are written, empty
    // when no row comes of it in any group.
    mark_baseline_out(ctx);
    if (ctx->requests.bayes->outSample != nullptr && ctx->bayesSetup->outSampleWriter != nullptr)
        mark_produced(ctx->requests.bayes->outSample);
    {
        PosteriorCurves curves(ctx, draws, request);
        if (ctx->requests.bayes->splineBaseline != 0) spline_curves(ctx, run.splineModel, draws, curves);
        else if (draws.J > 0) piecewise_curves(ctx, draws, curves);
        else cox_curves(ctx, draws, curves);
        curves.finish();
        if (curves.code() != 0) raise_return_code(ctx, curves.code());
    }
    zmcmfre(request);
}

}  // namespace tavro
