// The BASELINE stage: the strata's hazards once per BY group, then the
// rows of every covariate set in every stratum, through the cells that
// BASELINE OUT='s variables are bound to.
#include "output/baseline_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/baseline_record.h"
#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "common/strata_key.h"
#include "data/by_group_text.h"
#include "data/estimation_arrays.h"
#include "data/stratum_walk.h"
#include "design/data_access.h"
#include "design/design_row.h"
#include "util/host_helpers.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/robust_covariance.h"
#include "linalg/dense/packed_matrix.h"
#include "output/baseline_plots.h"
#include "output/observation_statistics.h"
#include "output/stratum_rows.h"
#include "prob/normal.h"

namespace tavro {

namespace {

namespace bc = baseline_cell;

// The stage turns a finished fit into rows of predicted curves, and run_baseline_stage drives it.
// It first reads the fitted rows into one hazard (or cumulative incidence) record per stratum,
// then hands these to a BaselineWriter, which walks the covariate sets, the reference settings or
// the DIRADJ population. Rows leave through cells in the context that the output variables are
// bound to, so every cell must be filled before add_observation is called. The writer also keeps
// the curves when graphs are wanted, and draw comes after the last of them.
constexpr double kExpOverflow = 709.782712893384;

// The data sets that the note on TIMELIST= times past the strata names.
constexpr const char* kOutDataSet = "the BASELINE OUT= data set";
constexpr const char* kSampleDataSet = "the OUTSAMPLE= data set";
constexpr const char* kOutAndSampleDataSets = "the BASELINE OUT= and OUTSAMPLE= data sets";

// Without the array of flags every CLASS variable counts as used.
bool class_used(const ProcContext* ctx, std::int32_t i) {
    return ctx->design.classVariableUsed == nullptr || ctx->design.classVariableUsed[i] != 0;
}

// Every effect one continuous variable: the design row is the values.
bool plain_design(const ModelSpec* spec) {
    // One effect that fails the test is enough for covariate_design to leave the whole row to
    // tvgrgdx.
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const ModelEffect& m = spec->effects[e];
        if (m.contCompCount != 1 || m.classCompCount != 0 || m.constructedCompCount != 0 || m.columnCount != 1) return false;
    }
    return true;
}

// The rows of the group's covariate sets, written to OUT=.
class BaselineWriter {
public:
    // The fit is held by reference and must outlive the writer. xc_ takes its size from x_, so x_
    // has to stay declared before it. Both have at least one element, even in a model without
    // parameters.
    BaselineWriter(ProcContext* ctx, const CoxFit& fit, std::vector<BaselineStratum> strata)
        : ctx_(ctx), fit_(fit), spec_(ctx->levelBlock.modelSpec), p_(ctx->design.parameterCount), strata_(std::move(strata)),
          V_(estimated_covariance(ctx, fit)), x_(static_cast<std::size_t>(std::max(p_, 1))), xc_(x_.size()) {
        request_.method = ctx->output.baselineMethod;
        request_.limits = ctx->output.baselineClType;
        // Two-sided limits: an alpha of 0.05 asks for the 0.975 quantile, about 1.96.
        request_.z = zprobit(1.0 - ctx->output.baselineAlpha / 2.0);
        request_.survival = ctx->output.baseline->survival;
        request_.cumHaz = ctx->output.baseline->cumHaz;
        request_.mcf = ctx->output.baseline->mcf;
        plotting_ = baseline_graphs_wanted(ctx);
    }

    // The graphs of the curves written.
    void draw() { draw_baseline_graphs(ctx_, plots_, groupValues_); }

    // Sets are numbered as they are read, skipped ones included, so a set's number stays its place
    // among the sets of the group: if set 2 of 3 is unusable, the curves carry the numbers 1 and
    // 3.
    void covariate_sets() {
        if (!position_covariates(ctx_)) return;
        std::int64_t sets = 0, skipped = 0;
        while (next_covariate_set(ctx_)) {
            ++sets;
            // Stored before the set can be skipped, so the list has an entry per set read, not per
            // curve kept.
            if (plotting_ && ctx_->output.groupValue != nullptr) groupValues_.push_back(current_group_value(ctx_));
            double offset = 0.0;
            if (!covariate_set_design(ctx_, x_.data(), &offset)) {
                xpmlog(msg::kCovariateSetUnusable, {MsgArg(static_cast<long long>(sets))});
                ++skipped;
                continue;
            }
            const double xbeta = linear_predictor(offset);
            // Such a set is left out with a message instead of being carried into an overflowing
            // exponential.
            if (xbeta >= kExpOverflow) {
                xpmlog(msg::kCovariateSetOverflow, {MsgArg(static_cast<long long>(sets)), MsgArg(xbeta), MsgArg(kExpOverflow)});
                ++skipped;
                continue;
            }
            // The design row in x_ is the same for all strata; write_set centres it anew for each
            // of them.
            for (const BaselineStratum& s : strata_) write_set(s, xbeta, offset, static_cast<std::int32_t>(sets));
        }
        // A group with no sets at all gets no message here, since zero skipped out of zero would
        // otherwise match.
        if (sets > 0 && skipped == sets) xpmlog(msg::kCovariateSetsAllSkipped, {MsgArg(static_cast<long long>(sets))});
    }

    // Without COVARIATES=: each stratum at its own reference setting, the
    // covariate means of its rows and the reference level of every CLASS
    // variable.
    void reference_settings() {
        // The CLASS levels are found once because they do not depend on the stratum, while the
        // numeric values are refilled for each one. The extra element of values is the slot of the
        // offset.
        BaselineRecord* b = ctx_->output.baseline;
        const std::vector<std::int32_t> levels = reference_levels(ctx_);
        const std::int32_t n = spec_->variableCount;
        std::vector<double> values(static_cast<std::size_t>(n) + 1, 0.0);
        ReferenceSetRows table(ctx_);
        for (const BaselineStratum& s : strata_) {
            reference_values(ctx_, s.stratum, values.data());
            // The cells must hold this stratum's setting before the table takes its row.
            std::copy(values.begin(), values.end(), b->referenceNumbers);
            table.add(s.stratum);
            double offset = 0.0;
            // The table has already been given the setting at this point, so a setting without a
            // usable design loses only its curve.
            if (!covariate_design(ctx_, values.data(), levels.data(), x_.data(), &offset)) continue;
            // Set number 0 marks a reference setting, which keeps write_set from looking for
            // identifying values.
            write_set(s, linear_predictor(offset), offset, 0);
        }
        table.emit();
    }

    // DIRADJ: per stratum, and per level of the GROUP= variable given to
    // every member in turn, the population's mean curve.
    void adjusted(const ReferencePopulation& population) {
        // For each stratum and level the whole population is evaluated again, so the work grows
        // with strata times levels times members. Without GROUP= there is a single pass per
        // stratum at index 0, with the members' own levels.
        if (population.size() == 0) return;
        const DirectAdjustRequest* adjust = ctx_->output.directAdjust;
        const std::int32_t group = adjust->hasGroup != 0 ? adjust->groupClassVariable : -1;
        const std::int32_t levels = group >= 0 ? spec_->classVars[group].levelCount : 1;
        std::vector<std::int32_t> memberLevels(static_cast<std::size_t>(std::max(population.classes, 1)));
        std::vector<double> zc, etaC, w;
        const bool differences = adjust->outDiff != nullptr && adjust->outDiffWriter != nullptr;
        // Per stratum and level the terms of the differences (OUTDIFF=).
        std::vector<std::vector<AdjustedTerms>> terms(strata_.size(), std::vector<AdjustedTerms>(static_cast<std::size_t>(levels)));
        for (std::size_t si = 0; si < strata_.size(); ++si) {
            const BaselineStratum& s = strata_[si];
            // The members are centred at the means of the stratum whose curve is being made,
            // whatever stratum they were read from.
            const double* means = s.stratum->means;
            for (std::int32_t g = 0; g < levels; ++g) {
                zc.clear();
                etaC.clear();
                w.clear();
                for (std::size_t i = 0; i < population.size(); ++i) {
                    const auto* l = population.levels.data() + i * static_cast<std::size_t>(population.classes);
                    std::copy(l, l + population.classes, memberLevels.begin());
                    // Only the GROUP= variable is overridden; the member's other CLASS levels and
                    // numeric values stay, so the levels are compared over the same population.
                    if (group >= 0) memberLevels[static_cast<std::size_t>(group)] = g;
                    std::vector<double> values(population.values.begin() + static_cast<std::ptrdiff_t>(i * static_cast<std::size_t>(population.variables)),
                                               population.values.begin() + static_cast<std::ptrdiff_t>((i + 1) * static_cast<std::size_t>(population.variables)));
                    // covariate_design expects the offset right after the variables.
                    values.push_back(population.offset[i]);
                    double offset = 0.0;
                    // A member without a usable design adds to none of the three arrays, which
                    // keeps them aligned: with 2 parameters and 3 usable members zc has 6 entries,
                    // etaC and w have 3 each.
                    if (!covariate_design(ctx_, values.data(), memberLevels.data(), x_.data(), &offset)) continue;
                    // The element after the parameter means is the mean of the offset.
                    double eta = ctx_->model.offsetPresent ? offset - (means != nullptr ? means[p_] : 0.0) : 0.0;
                    for (std::int32_t k = 0; k < p_; ++k) {
                        const double c = x_[static_cast<std::size_t>(k)] - (means != nullptr ? means[k] : 0.0);
                        zc.push_back(c);
                        eta += c * fit_.beta[k];
                    }
                    etaC.push_back(eta);
                    w.push_back(population.weight[i]);
                }
                // The terms of this stratum and level then stay empty, and the difference methods
                // recognise them by their empty times.
                if (w.empty()) continue;
                // The level's value goes into its cell first because write_rows sends out whatever
                // the cell holds.
                if (group >= 0) set_group_value(group, g);
                std::vector<double> rows = adjusted_curve_rows(s.hazard, zc, etaC, w, V_.data(), request_.limits, request_.z,
                                                               differences ? &terms[si][static_cast<std::size_t>(g)] : nullptr);
                // Writing comes before the curve is kept for the graphs, since keeping it moves
                // the rows away.
                if (ctx_->output.baselineWriter != nullptr) write_rows(s, rows);
                if (plotting_)
                    plots_.push_back(PlotCurve{group >= 0 ? g + 1 : 0, 0.0, s.number, s.stratum, std::move(rows), group >= 0 ? g : -1, 0.0, {}, {}, {}, {}});
            }
        }
        // Differences need the terms of all strata and levels, so they wait until both loops are
        // done.
        if (!differences) return;
        if (group >= 0) level_difference_rows(terms, group);
        else stratum_difference_rows(terms);
    }

    // OUTDIFF= with GROUP=: within each stratum every pair of levels.
    void level_difference_rows(const std::vector<std::vector<AdjustedTerms>>& terms, std::int32_t group) {
        // Each unordered pair appears once, lower index first: three levels give 0 with 1, 0 with
        // 2 and 1 with 2. A pair is dropped when either side has no curve.
        for (std::size_t si = 0; si < strata_.size(); ++si) {
            copy_strata_key(strata_[si]);
            const std::vector<AdjustedTerms>& t = terms[si];
            for (std::size_t a = 0; a < t.size(); ++a) {
                for (std::size_t b = a + 1; b < t.size(); ++b) {
                    if (t[a].time.empty() || t[b].time.empty()) continue;
                    // Cell 0 receives the first level of the pair and cell 1 the second; both must
                    // be set before the rows are written.
                    set_group_value(group, static_cast<std::int32_t>(a), 0);
                    set_group_value(group, static_cast<std::int32_t>(b), 1);
                    // The slack is added because write_differences excludes times equal to the
                    // limit.
                    write_differences(level_differences(t[a], t[b], V_.data(), p_), strata_[si].stratum->maxTime + kStratumEndSlack);
                }
            }
        }
    }

    // OUTDIFF= without GROUP=: every pair of strata over their merged
    // event times.
    void stratum_difference_rows(const std::vector<std::vector<AdjustedTerms>>& terms) {
        // Times from all strata are pooled and duplicates removed: 1, 3 and 2, 3 become 1, 2, 3.
        // The same list serves every pair, and the pair's limit tells stratum_differences where to
        // end.
        std::vector<double> merged;
        // Index 0 is the only level here, since adjusted makes one set of terms per stratum
        // without GROUP=.
        for (const auto& t : terms) merged.insert(merged.end(), t[0].time.begin(), t[0].time.end());
        std::sort(merged.begin(), merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        double* diff = ctx_->output.directAdjust->diffRow;
        for (std::size_t i = 0; i < strata_.size(); ++i) {
            for (std::size_t j = i + 1; j < strata_.size(); ++j) {
                if (terms[i][0].time.empty() || terms[j][0].time.empty()) continue;
                diff[kDiffStratum1] = strata_[i].number;
                diff[kDiffStratum2] = strata_[j].number;
                stratum_pair_values(strata_[i], strata_[j]);
                // A pair is compared only as far as the stratum that ends first: last times 10 and
                // 14 give a limit just past 10.
                const double limit = std::min(strata_[i].stratum->maxTime, strata_[j].stratum->maxTime) + kStratumEndSlack;
                write_differences(stratum_differences(terms[i][0], terms[j][0], merged, limit, V_.data(), p_), limit);
            }
        }
    }

    // With one STRATA variable OUTDIFF= names both strata by its values.
    void stratum_pair_values(const BaselineStratum& a, const BaselineStratum& b) {
        // The two values lie side by side, the first stratum's in bytes 0 to n - 1 and the
        // second's from n on, so the buffer must hold twice the variable's length.
        auto* pair = static_cast<char*>(ctx_->output.directAdjust->stratumPairValues);
        if (pair == nullptr || ctx_->requests.strataVariableCount != 1) return;
        const StrataVariable& v = ctx_->requests.strataVariables[0];
        const auto n = static_cast<std::size_t>(v.valueLength);
        std::memcpy(pair, a.stratum->stratumText + v.valueOffset, n);
        std::memcpy(pair + n, b.stratum->stratumText + v.valueOffset, n);
    }

    // The rows of one pair, at its times or at the TIMELIST= times before
    // limit (a listed time takes the row of the last time at or before it;
    // before the first, a difference of 0 without a standard error).
    void write_differences(const std::vector<DifferenceRow>& rows, double limit) {
        const TimeList* list = ctx_->output.timeList;
        if (list == nullptr) {
            for (const DifferenceRow& r : rows) put_difference(r);
            return;
        }
        std::vector<double> times;
        for (const DifferenceRow& r : rows) times.push_back(r.time);
        // With rows at times 2 and 5 and a limit of 10, listed times 1, 4, 6 and 12 give a zero
        // difference at 1, the row of 2 at 4, the row of 5 at 6, and nothing at 12. The written
        // time is the listed one.
        for (std::int32_t i = 0; i < list->count; ++i) {
            const double t = list->times[i];
            if (t >= limit) continue;
            const std::int64_t k = last_time_at_or_before(times, t);
            if (k < 0) put_difference({t, 0.0, missing_value()});
            else put_difference({t, rows[static_cast<std::size_t>(k)].difference, rows[static_cast<std::size_t>(k)].stdErr});
        }
    }

    void put_difference(const DifferenceRow& r) {
        // Only the time and the statistics are set here; the pair's identifying cells keep what
        // the caller stored, so they must be filled beforehand.
        DirectAdjustRequest* adjust = ctx_->output.directAdjust;
        adjust->diffRow[kDiffTime] = r.time;
        adjust->diffRow[kDiffSurvival] = r.difference;
        adjust->diffRow[kDiffStdErr] = r.stdErr;
        add_observation(static_cast<VariableList*>(adjust->outDiffWriter), adjust->outDiff);
    }

    // The population of DIRADJ from COVARIATES=: its settings of the BY
    // group, weight 1.
    bool covariate_population(ReferencePopulation& population) {
        // False means there is nothing to average: either the BY group could not be found in
        // COVARIATES=, which position_covariates has already reported, or it holds no sets, which
        // is reported below with a count of 0.
        if (!position_covariates(ctx_)) return false;
        std::vector<std::int32_t> levels(static_cast<std::size_t>(std::max(spec_->classVarCount, 1)));
        std::int64_t sets = 0;
        while (next_covariate_set(ctx_)) {
            ++sets;
            covariate_set_levels(ctx_, levels.data());
            // The cell after the last variable belongs to the offset and is read only when the
            // model has one.
            const double offset = ctx_->model.offsetPresent ? ctx_->output.covariateValues[spec_->variableCount] : 0.0;
            population.add(ctx_->output.covariateValues, levels.data(), offset, 1.0);
        }
        if (sets == 0) xpmlog(msg::kCovariateSetsAllSkipped, {MsgArg(0LL)});
        return sets > 0;
    }

private:
    // The GROUP= variable's cell (0: OUT='s and OUTDIFF='s first, 1:
    // OUTDIFF='s second) takes level g's value.
    void set_group_value(std::int32_t group, std::int32_t g, int cell = 0) {
        const ClassVarRecord& c = spec_->classVars[group];
        GroupValueSlot& slot = ctx_->output.directAdjust->groupValues[cell];
        // Without stored level values the cell keeps its previous content.
        if (c.representatives == nullptr) return;
        const LevelValue& v = c.representatives[g];
        if (c.variable != nullptr && c.variable->type != kVariableNumeric) {
            if (slot.value.text == nullptr) return;
            // Text is padded with blanks so that no tail of a longer earlier value remains: in a
            // slot of 6, LOW after MEDIUM becomes LOW and three blanks. Values longer than the
            // slot are cut.
            std::memset(slot.value.text, ' ', static_cast<std::size_t>(slot.length));
            if (v.text != nullptr) std::memcpy(slot.value.text, v.text, static_cast<std::size_t>(std::min(slot.length, v.length)));
        } else {
            slot.value.number = v.number;
        }
    }

    // Works on the design row last put into x_, uncentred, so covariate_design must have succeeded
    // for the current set first.
    double linear_predictor(double offset) const {
        double eta = offset;
        for (std::int32_t k = 0; k < p_; ++k) eta += x_[static_cast<std::size_t>(k)] * fit_.beta[k];
        return eta;
    }

    // Standard error of the uncentred linear predictor, from x' V x for the row now in x_.
    double standard_error() const {
        return standard_error_of(packed_quadratic_form(V_.data(), x_.data(), p_));
    }

    // The set's rows in one stratum, centred at the stratum's reference
    // (set: its number in COVARIATES=, 0 for a reference setting), to OUT=
    // and kept for the graphs.
    void write_set(const BaselineStratum& s, double xbeta, double offset, std::int32_t set) {
        // Two predictors are in play: xbeta from the raw row, and etaC measured from the stratum's
        // means. With x = 60, a mean of 50 and a coefficient of 0.02, xbeta is 1.2 and etaC is
        // 0.2. The offset is centred in the same way, and absent means count as 0.
        const double* means = s.stratum->means;
        double etaC = ctx_->model.offsetPresent ? offset - (means != nullptr ? means[p_] : 0.0) : 0.0;
        for (std::int32_t k = 0; k < p_; ++k) {
            xc_[static_cast<std::size_t>(k)] = x_[static_cast<std::size_t>(k)] - (means != nullptr ? means[k] : 0.0);
            etaC += xc_[static_cast<std::size_t>(k)] * fit_.beta[k];
        }
        // Cumulative incidence takes the raw design row, the hazard curves the centred one. Robust
        // terms are passed on only if the stratum has them, recognised by their scores pointer.
        std::vector<double> rows =
            s.cif != nullptr ? cif_set_rows(ctx_, fit_, *s.cif, x_.data(), offset, xbeta, standard_error())
                             : covariate_set_rows(s.hazard, xc_.data(), etaC, V_.data(), xbeta, standard_error(), request_,
                                                  s.robust.scores != nullptr ? &s.robust : nullptr);
        // The rows must be written before the push below moves them into the kept curve.
        if (ctx_->output.baselineWriter != nullptr) write_rows(s, rows);
        if (!plotting_) return;
        plots_.push_back(PlotCurve{set, static_cast<double>(set), s.number, s.stratum, std::move(rows), -1, 0.0, {}, {}, {}, {}});
        // The identifying values are read from cells that the next set will overwrite, so they are
        // saved now. A reference setting has none.
        if (set > 0) keep_set_values(ctx_, plots_.back());
    }

    void copy_strata_key(const BaselineStratum& s) {
        // Nothing is copied without STRATA text or key bytes, and the key cells then stay as they
        // are.
        if (s.stratum->stratumText != nullptr && strata_key_bytes(ctx_) > 0)
            std::memcpy(ctx_->output.baseline->strataKey, s.stratum->stratumText, static_cast<std::size_t>(strata_key_bytes(ctx_)));
    }

    void write_rows(const BaselineStratum& s, const std::vector<double>& rows) {
        copy_strata_key(s);
        const TimeList* list = ctx_->output.timeList;
        if (list == nullptr) {
            // The rows lie flat, kCount cells each, so row k starts at k times kCount.
            for (std::size_t k = 0; k * bc::kCount < rows.size(); ++k) put(rows.data() + k * bc::kCount);
            return;
        }
        for (std::int32_t i = 0; i < list->count; ++i) {
            const double t = list->times[i];
            // Row 0 is the row at time 0, so row k belongs to event time k - 1. If row 1 is chosen
            // for a listed time of 5 with event times 3 and 8, eventValue becomes 3 and the row is
            // written with time 5. A negative result writes nothing for this stratum.
            const std::int64_t k = timelist_row(s.hazard.time, s.stratum->maxTime, t);
            if (k < 0) continue;
            ctx_->output.timeList->eventValue = k == 0 ? 0.0 : s.hazard.time[static_cast<std::size_t>(k - 1)];
            put(rows.data() + k * bc::kCount, t);
        }
    }

    // A missing time leaves the row's own time in place; a TIMELIST= time replaces it after the
    // copy, which would otherwise overwrite it.
    void put(const double* cells, double time = missing_value()) {
        std::copy(cells, cells + bc::kCount, ctx_->output.statisticRow);
        if (!is_missing(time)) ctx_->output.statisticRow[bc::kTime] = time;
        add_observation(ctx_->output.baselineWriter, ctx_->output.baselineOut);
    }

    ProcContext* ctx_;
    const CoxFit& fit_;
    const ModelSpec* spec_;
    std::int32_t p_;
    std::vector<BaselineStratum> strata_;
    std::vector<double> V_, x_, xc_;
    CurveRequest request_;
    bool plotting_ = false;
    std::vector<PlotCurve> plots_;
    std::vector<double> groupValues_;  // OVERLAY=BYGROUP: every set's group value
};

}  // namespace

namespace {

// The centred design row of a fitted row.
void centred_row(const FittedRow& r, const StratumRecord* s, std::int32_t p, double* xc) {
    // A stratum without means leaves the row uncentred.
    for (std::int32_t k = 0; k < p; ++k) xc[k] = r.x[k] - (s->means != nullptr ? s->means[k] : 0.0);
}

// A stratum's curves in two reads of its rows, keeping none: its event
// times, then its sums at them (and the DIRADJ population, when asked).
StratumCurves streamed_curves(StratumRowReader& reader, const StratumRecord* s, double position, CurveMethod method,
                              ReferencePopulation* population) {
    // Two passes are needed because CurveSums must know all distinct event times before it can
    // take a row. In exchange no design rows are stored, so memory does not grow with the rows
    // times the parameters.
    const std::int32_t p = reader.parameters();
    FittedRow r;
    std::vector<double> exits;
    reader.open(s, position);
    while (reader.next(r))
        if (r.used && r.curve.event) exits.push_back(r.curve.exit);
    CurveSums sums(distinct_event_times(std::move(exits)), p, method);
    std::vector<double> xc(static_cast<std::size_t>(std::max(p, 1)));
    // Opening at the same position again restarts the stratum from its first row.
    reader.open(s, position);
    while (reader.next(r)) {
        if (!r.used) continue;
        // Members join in the second pass only, so each row is added once; rows without a positive
        // weight are left out of the population.
        if (population != nullptr && r.weight > 0.0) population->add(r.values, r.levels, r.offset, r.weight);
        centred_row(r, s, p, xc.data());
        sums.add(r.curve, xc.data());
    }
    return sums.finish();
}

}  // namespace

// Builds one record per stratum that has event times. Without scores the rows are streamed; with
// scores they are held, because robust_terms needs them again after the curves are known. Strata
// without events are left out, while the others keep the number they were visited with, so a
// stratum's number need not match its place in the result.
std::vector<BaselineStratum> baseline_strata(ProcContext* ctx, const CoxFit& fit, CurveMethod method, ReferencePopulation* population,
                                             SubjectScores* scores) {
    StratumRowReader reader(ctx, fit.beta);
    const std::int32_t p = reader.parameters();
    // Rows are merged into subjects only with both the aggregate option and an ID variable.
    const bool byId = has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate) && ctx->options.idVariableCount > 0;
    if (scores != nullptr) {
        // The parameter count has to be set before the first stratum, since add_subject sizes each
        // subject's block by it.
        scores->p = p;
        scores->degenerate = ctx->data.robust != nullptr && ctx->data.robust->degenerate;
    }
    std::vector<BaselineStratum> out;
    for_each_stratum_rows(ctx, [&](const StratumRecord* s, std::int32_t number, double position) {
        if (scores == nullptr) {
            const StratumCurves curves = streamed_curves(reader, s, position, method, population);
            // The population, when asked for, has already received the rows of a stratum that is
            // dropped here.
            if (!curves.time.empty()) out.push_back(BaselineStratum{s, number, baseline_hazard(curves, method, p), {}, nullptr});
        } else {
            // The robust terms read every subject's rows again: they are kept.
            reader.open(s, position);
            std::vector<CurveObservation> obs;
            std::vector<double> xc;
            std::vector<std::string> keys;
            const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(s->rowsRead, 0));
            obs.reserve(rows);
            xc.reserve(rows * static_cast<std::size_t>(p));
            keys.reserve(rows);
            FittedRow r;
            while (reader.next(r)) {
                if (!r.used) continue;
                // The key is the raw bytes of the ID values at full width, embedded zeros
                // included. An empty key makes the row a subject of its own.
                keys.emplace_back(byId ? std::string(r.id, static_cast<std::size_t>(ctx->data.idWidth)) : std::string());
                if (population != nullptr && r.weight > 0.0) population->add(r.values, r.levels, r.offset, r.weight);
                obs.push_back(r.curve);
                // The matrix grows by one row first and its tail is then filled, so the pointer is
                // taken only after the resize.
                xc.resize(xc.size() + static_cast<std::size_t>(p));
                centred_row(r, s, p, xc.data() + xc.size() - static_cast<std::size_t>(p));
            }
            // The pointer into xc is valid from here because the matrix no longer grows.
            CurveCovariates cov{p, xc.data()};
            const StratumCurves curves = stratum_curves(obs, method, &cov);
            if (!curves.time.empty()) {
                out.push_back(BaselineStratum{s, number, baseline_hazard(curves, method, p), {}, nullptr});
                out.back().robust = robust_terms(obs, xc, keys, curves, *scores);
            }
        }
    });
    // A subject may have rows in several strata, so its U is complete only after the walk over all
    // of them.
    if (scores != nullptr) finish_subject_scores(*scores, estimated_covariance(ctx, fit).data());
    return out;
}

namespace {

// Under EVENTCODE=: the strata with event times of the cause of interest,
// each with its cumulative incidence data.
std::vector<BaselineStratum> cif_baseline_strata(ProcContext* ctx, const CoxFit& fit) {
    // The variance parts are prepared only when something will use them.
    const bool variance = cif_variance_wanted(ctx);
    std::vector<BaselineStratum> out;
    for_each_stratum_rows(ctx, [&](const StratumRecord* s, std::int32_t number, double /*position*/) {
        auto cif = std::make_shared<CifStratum>(cif_stratum(ctx, fit, s, variance));
        if (cif->events.size() == 0) return;
        BaselineStratum b{s, number, {}, {}, nullptr};
        // Only the times of the hazard record are filled: write_rows uses them to place the
        // TIMELIST= times, while the curve itself comes from the cumulative incidence data.
        b.hazard.time = cif->events.t;
        b.cif = std::move(cif);
        out.push_back(std::move(b));
    });
    return out;
}

// The ends of the strata whose curves are written.
std::vector<StratumEnd> stratum_ends(const std::vector<BaselineStratum>& strata) {
    std::vector<StratumEnd> ends;
    for (const BaselineStratum& s : strata) ends.push_back({s.number, s.stratum->maxTime});
    return ends;
}

}  // namespace

// Collects, per stratum, the listed times beyond its last time and reports them in a single
// message. The result reads like "12 and 15 in stratum 1; 15 in stratum 3", the stratum being
// named only when there are STRATA variables. It is silent without a list, without a data set the
// list applies to, or when every time fits.
void note_times_past_strata(ProcContext* ctx, const std::vector<StratumEnd>& strata) {
    const TimeList* list = ctx->output.timeList;
    const bool out = ctx->output.baselineOut != nullptr;
    const bool sample = ctx->requests.bayes != nullptr && ctx->requests.bayes->outSample != nullptr;
    if (list == nullptr || (!out && !sample)) return;
    std::string text;
    char buffer[64];
    for (const StratumEnd& s : strata) {
        std::vector<double> past;
        for (std::int32_t i = 0; i < list->count; ++i)
            if (!listed_time_within(s.lastTime, list->times[i])) past.push_back(list->times[i]);
        if (past.empty()) continue;
        if (!text.empty()) text += "; ";
        for (std::size_t i = 0; i < past.size(); ++i) {
            // One time stands alone, two give "5 and 6", three give "5, 6, and 7".
            if (i > 0) text += i + 1 == past.size() ? (past.size() > 2 ? ", and " : " and ") : ", ";
            std::snprintf(buffer, sizeof buffer, "%g", past[i]);
            text += buffer;
        }
        if (ctx->requests.strataVariableCount > 0) {
            std::snprintf(buffer, sizeof buffer, " in stratum %d", s.number);
            text += buffer;
        }
    }
    if (text.empty()) return;
    const char* sets = out && sample ? kOutAndSampleDataSets : out ? kOutDataSet : kSampleDataSet;
    xpmlog(msg::kTimeListBeyondStratum, {MsgArg(sets), MsgArg(text.c_str())});
    note_by_group(ctx);
}

void mark_baseline_out(ProcContext* ctx) {
    if (ctx->output.baselineOut != nullptr && ctx->output.baselineWriter != nullptr) mark_produced(ctx->output.baselineOut);
}

// Fills x with the design row of one setting. values must hold the variables followed by a slot
// for the offset, and x must have room for every parameter. A false result means a missing value
// or a failed design, and x may then be partly filled and must not be used.
bool covariate_design(ProcContext* ctx, const double* values, const std::int32_t* levels, double* x, double* offset) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const std::int32_t n = spec->variableCount;
    *offset = ctx->model.offsetPresent ? values[n] : 0.0;
    if (is_missing(*offset)) return false;
    for (std::int32_t j = 0; j < n; ++j)
        if (is_missing(values[j])) return false;
    if (plain_design(spec)) {
        // Each value goes straight to its effect's column, without a call to the general design
        // routine.
        for (std::int32_t e = 0; e < spec->effectCount; ++e) x[spec->effects[e].firstColumn] = values[spec->effects[e].contComps[0]];
    } else if (tvgrgdx(&ctx->levelBlock, values, levels, x) != 0) {
        return false;
    }
    // A design built without an error can still contain missing columns, which would spoil every
    // sum over the row.
    return std::none_of(x, x + ctx->design.parameterCount, [](double v) { return is_missing(v); });
}

// run_baseline_stage uses this to decline models with lag effects. Without constructed effects the
// answer is known at once.
bool has_lag_effect(const ModelSpec* spec) {
    if (spec->constructedEffects == nullptr) return false;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const ModelEffect& m = spec->effects[e];
        for (std::int32_t c = 0; c < m.constructedCompCount; ++c)
            if (spec->constructedEffects[m.constructedComps[c]].effectType == ConstructedType::Lag) return true;
    }
    return false;
}

// Must be called once per BY group before next_covariate_set. If the BY variables are also in
// COVARIATES=, the data set is moved to the matching group; otherwise it is rewound, so that every
// BY group sees all of its sets.
bool position_covariates(ProcContext* ctx) {
    DataSet* covariates = ctx->output.covariatesData;
    if (ctx->options.byVariableCount > 0 && ctx->output.byInCovariates != kByListNone) {
        if (xbysync(ctx->options.inputData, covariates) != 0) {
            xpmlog(msg::kCovariatesGroupAbsent);
            return false;
        }
    } else {
        xbyrwnd(covariates, kRewindData);
    }
    return true;
}

bool next_covariate_set(ProcContext* ctx) {
    DataSet* covariates = ctx->output.covariatesData;
    if (next_group_observation(covariates) == 0) return false;
    // The cells, the offset's included, are cleared first, so one that the read does not fill
    // counts as missing instead of keeping the previous set's value.
    std::fill(ctx->output.covariateValues, ctx->output.covariateValues + ctx->levelBlock.modelSpec->variableCount + 1, missing_value());
    if (xyvget(ctx->output.covariatesReader, nullptr) != 0) observation_unreadable(covariates);
    return true;
}

void covariate_set_levels(ProcContext* ctx, std::int32_t* levels) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const BaselineRecord* b = ctx->output.baseline;
    // The level lookup works on a copy, which leaves the bound CLASS cells untouched.
    std::vector<char> text(b->classValues, b->classValues + std::max(b->classValueBytes, 1));
    if (spec->classVarCount > 0) tvgrtg(spec, text.data(), levels);
}

// A CLASS value that matches no level has a negative index. That makes the set unusable only if
// the model uses the variable; otherwise the set goes on.
bool covariate_set_design(ProcContext* ctx, double* x, double* offset) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    std::vector<std::int32_t> levels(static_cast<std::size_t>(std::max(spec->classVarCount, 1)));
    covariate_set_levels(ctx, levels.data());
    for (std::int32_t i = 0; i < spec->classVarCount; ++i)
        if (class_used(ctx, i) && levels[static_cast<std::size_t>(i)] < 0) return false;
    return covariate_design(ctx, ctx->output.covariateValues, levels.data(), x, offset);
}

// Returns the reference level of each CLASS variable and, as a side effect, puts its value into
// the cells of the reference setting.
std::vector<std::int32_t> reference_levels(ProcContext* ctx) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    BaselineRecord* b = ctx->output.baseline;
    std::vector<std::int32_t> levels(static_cast<std::size_t>(std::max(spec->classVarCount, 1)));
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        const ClassVarRecord& c = spec->classVars[i];
        // In a full-rank parameterisation the variable's own reference is taken, else its last
        // level: with 3 levels that is index 2.
        const std::int32_t k = (spec->flags & kSpecFullRank) != 0 ? static_cast<std::int32_t>(c.reference) : c.levelCount - 1;
        levels[static_cast<std::size_t>(i)] = k;
        // The index is still returned when it is out of range or has no stored value; only the
        // cell is left alone.
        if (k < 0 || k >= c.levelCount || c.representatives == nullptr) continue;
        const LevelValue& v = c.representatives[k];
        if (c.variable != nullptr && c.variable->type != kVariableNumeric && b->referenceClassTexts[i] != nullptr) {
            const auto length = static_cast<std::size_t>(c.variable->length);
            // Padding with blanks to the variable's length clears any earlier text.
            std::memset(b->referenceClassTexts[i], ' ', length);
            if (v.text != nullptr) std::memcpy(b->referenceClassTexts[i], v.text, std::min(length, static_cast<std::size_t>(v.length)));
        } else {
            b->referenceClassNumbers[i] = v.number;
        }
    }
    return levels;
}

// Fills n + 1 values, the last being the offset's mean, or 0 if the model has no offset. A stratum
// without means yields zeros throughout.
void reference_values(const ProcContext* ctx, const StratumRecord* s, double* values) {
    const std::int32_t n = ctx->levelBlock.modelSpec->variableCount;
    const double* means = s->variableMeans;
    for (std::int32_t j = 0; j <= n; ++j) values[j] = means != nullptr && (j < n || ctx->model.offsetPresent) ? means[j] : 0.0;
}

// Moves the current content of the bound cells into an observation of the data set, so the cells
// must be complete before the call. A failure shows either in the returned status or in the data
// set's error flag, and both are checked.
void add_observation(VariableList* list, DataSet* data) {
    xyvput(list, nullptr);
    ObservationRequest request{};
    request.dataSet = data;
    const std::int32_t status = data->ops->add(&request);
    if (status != 0 || (data->flags & kDataSetError) != 0) xofprc(&request, status, 4);
}

// Entry point, run once per BY group after the fit. It does nothing without a BASELINE statement,
// for a Bayesian analysis, for score selection, or if the fit failed, has no covariance, or has a
// covariance of lower rank than the degrees of freedom of the global score test.
void run_baseline_stage(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus) {
    if (ctx->output.baseline == nullptr || ctx->requests.bayes != nullptr) return;
    const bool usable = fitStatus == 0 && fit.covariance != nullptr && fit.covarianceRank >= fit.globalScoreTest.df;
    if (!usable || ctx->model.selection == Selection::Score) return;
    if (has_lag_effect(ctx->levelBlock.modelSpec)) {
        xpmlog(msg::kBaselineWithLag);
        raise_return_code(ctx, kExitWarning);
        return;
    }
    // The statement runs for the group: OUT= is written, empty when no row
    // comes of it in any group.
    mark_baseline_out(ctx);
    if (ctx->model.competingRisks) {
        std::vector<BaselineStratum> strata = cif_baseline_strata(ctx, fit);
        // The ends are read while the strata are still here; the next statement moves them into
        // the writer.
        note_times_past_strata(ctx, stratum_ends(strata));
        BaselineWriter writer(ctx, fit, std::move(strata));
        read_by_values(ctx);
        if (ctx->output.covariatesData != nullptr) writer.covariate_sets();
        else writer.reference_settings();
        writer.draw();
        return;
    }
    const bool adjusted = ctx->output.directAdjust != nullptr;
    ReferencePopulation population;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    population.variables = spec->variableCount;
    population.classes = spec->classVarCount;
    // Under DIRADJ without COVARIATES= the fitted rows themselves form the population, gathered
    // while the strata are read.
    const bool fromData = adjusted && ctx->output.covariatesData == nullptr;
    // Robust terms are built only for a sandwich covariance, outside DIRADJ, and with at least one
    // parameter.
    const bool robust = has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich) && !adjusted && ctx->design.parameterCount > 0;
    // The strata's robust terms point to these scores, so they are declared before the strata and
    // the writer and outlive both.
    SubjectScores scores;
    std::vector<BaselineStratum> strata =
        baseline_strata(ctx, fit, ctx->output.baselineMethod, fromData ? &population : nullptr, robust ? &scores : nullptr);
    ProductLimitNotes notes;
    // Gathered before the strata are moved into the writer, so that one summary covers all of
    // them.
    for (const BaselineStratum& s : strata) notes.add(s.number, s.hazard.capped, s.hazard.zeroEarly, s.hazard.zeroBeforeLast);
    log_product_limit_notes(notes, "BASELINE", ctx->requests.strataVariableCount > 0);
    note_times_past_strata(ctx, stratum_ends(strata));
    read_by_values(ctx);
    BaselineWriter writer(ctx, fit, std::move(strata));
    if (adjusted) {
        const DirectAdjustRequest* adjust = ctx->output.directAdjust;
        // Marked before any pair is formed, so that the data set counts as produced even when no
        // difference row follows.
        if (adjust->outDiff != nullptr && adjust->outDiffWriter != nullptr) mark_produced(adjust->outDiff);
        // The covariate sets are read only when the fitted rows did not supply the population, and
        // an empty one skips the curves.
        if (fromData || writer.covariate_population(population)) writer.adjusted(population);
        writer.draw();
        return;
    }
    if (ctx->output.covariatesData != nullptr) writer.covariate_sets();
    else writer.reference_settings();
    writer.draw();
}

}  // namespace tavro
