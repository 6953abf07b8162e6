/*
 * Prepares the piecewise-exponential baseline of one BY group for sampling, on the hazard or the
 * log-hazard scale. The baseline's J values lead each vector, the coefficients follow, and
 * Zellner's Tau comes last when sampled. take_piecewise_centre publishes the fitted centre into
 * BayesRun, and the prior, the checks and the samplers' starts then work from that record. The
 * character in parameterStatus steers the later steps: '0' is fixed or unusable, '1' estimated,
 * '2' an interval without events. Names must be formed before the prior table or a message that
 * names a hazard, since both read them from the run.
 */
#include "bayes/piecewise/piecewise_driver.h"
#include "bayes/priors/normal_prior.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bayes/bayes_end.h"
#include "bayes/bayes_run.h"
#include "bayes/log_posterior.h"
#include "bayes/passes/cox_model_access.h"
#include "bayes/piecewise/piecewise_kept.h"
#include "bayes/piecewise/piecewise_mle.h"
#include "bayes/priors/piecewise_prior.h"
#include "bayes/priors/zellner_prior.h"
#include "common/codes.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "prob/gamma.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kNameBytes = 12;       // "Lambda" or "Alpha", a number up to 2^31, no terminator kept
constexpr std::int32_t kParameterWidth = 9;   // the Parameter and label cells
constexpr std::int32_t kPriorTextWidth = 20;  // the Prior and IScale cells
constexpr std::int32_t kFootnoteBytes = 128;
constexpr std::int32_t kTitleBytes = 128;  // a prior table's title in a message
// For an interval with events, the reach either side of its centre in standard errors: a spread of
// 0.3 gives 1.5.
constexpr double kLimitSpreads = 5.0;
// The log-hazard spread and the limits in spreads of an interval without
// events: e^(10 x 2) either side of its centre.
constexpr double kEmptySpread = 2.0;
constexpr double kEmptyLimitSpreads = 10.0;
// The parameterStatus character of an interval without events. Such a parameter is still sampled,
// unlike one of status '0', but its fitted estimate and error carry no information.
constexpr char kEmptyInterval = '2';
// The cells of the partition rows in rowValues.
enum PartitionCell : std::int32_t { kLower, kUpper, kRows, kEvents, kTotalWeight, kEventWeight };
// The cells of the prior rows in rowValues.
enum PriorCell : std::int32_t { kFirstValue, kSecondValue };

// Table cells are blank-padded and have no terminator, so the width must be passed; a cell of
// blanks alone gives an empty string.
std::string trimmed(const char* cell, std::int32_t width) {
    std::string s(cell, static_cast<std::size_t>(width));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool log_scale(const BayesRecord* b) { return b->logHazardScale != 0; }

Message piece_name_message(const BayesRecord* b) {
    return log_scale(b) ? msg::kLogHazardParameterName : msg::kHazardParameterName;
}

// The name of baseline parameter j (from 0), blank-padded into the cell.
void piece_label(const BayesRecord* b, std::int32_t j, char* cell, std::int32_t width) {
    // Blanks go in first, so that a short name leaves no remains of the previous row in a reused
    // cell. The cell gets no terminator.
    std::memset(cell, ' ', static_cast<std::size_t>(width));
    char text[kNameBytes + 1] = {};
    // The clamp keeps a negative or oversized length from xpmstr away from memcpy, where it would
    // become a huge or overlong count.
    const std::int32_t n = std::clamp(xpmstr(text, sizeof text, piece_name_message(b), {MsgArg(j + 1)}), 0, kNameBytes);
    // A name longer than the cell is cut to the cell's width.
    std::memcpy(cell, text, static_cast<std::size_t>(std::min(n, width)));
}

// Empty means an event weight of exactly 0, not an event count of 0. take_piecewise_centre and
// empty_intervals_allowed apply the same test, and the three must stay in step.
std::int32_t empty_interval_count(const PiecewiseData& d) {
    std::int32_t count = 0;
    for (std::int32_t j = 0; j < d.pieceCount; ++j)
        if (d.intervals[j].eventWeight == 0.0) ++count;
    return count;
}

// An interval ends where the next begins: lower bounds 0, 5 and 10 give upper times 5, 10 and
// infinity.
double upper_time(const PiecewiseData& d, std::int32_t j) {
    return j + 1 < d.pieceCount ? d.intervals[j + 1].lowerBound : std::numeric_limits<double>::infinity();
}

// The prior of the baseline as its table shows it.
enum class PriorTable { Improper, Uniform, Gamma, ArGamma, LogUniform, LogNormal, LogMultivariate };

// Folds the prior kinds into the tables that show them. A null hazardPrior is valid and means the
// improper prior on the hazard scale but the flat one on the log scale, so a caller may read
// run.hazardPrior without a null test once the result is neither Improper nor LogUniform.
PriorTable prior_table(const BayesRecord* b, const BayesRun& run) {
    const HazardPrior* h = run.hazardPrior;
    if (log_scale(b)) {
        if (h == nullptr || h->kind == BaselinePriorKind::LogUniform) return PriorTable::LogUniform;
        return log_hazard_covariance(h) ? PriorTable::LogMultivariate : PriorTable::LogNormal;
    }
    switch (h != nullptr ? h->kind : BaselinePriorKind::Improper) {
        case BaselinePriorKind::Uniform: return PriorTable::Uniform;
        case BaselinePriorKind::Gamma:
        case BaselinePriorKind::RelativeGamma:
        case BaselinePriorKind::GammaInput: return PriorTable::Gamma;
        case BaselinePriorKind::ArGamma:
        case BaselinePriorKind::ArGammaInput: return PriorTable::ArGamma;
        default: return PriorTable::Improper;
    }
}

// The table of a baseline prior: its title and template.
struct PriorTableForm {
    Message title;
    const char* path;
};

// The switch has no default, so a compiler can point out an enumerator that was added without a
// form; Improper leaves it for the final return.
PriorTableForm prior_form(PriorTable kind) {
    switch (kind) {
        case PriorTable::Uniform: return {msg::label::kUniformHazardPriorTitle, "Stat.Tavro.UniformHazardPrior"};
        case PriorTable::Gamma: return {msg::label::kGammaHazardPriorTitle, "Stat.Tavro.IndepGammaPrior"};
        case PriorTable::ArGamma: return {msg::label::kArGammaHazardPriorTitle, "Stat.Tavro.AutoregGammaPrior"};
        case PriorTable::LogUniform: return {msg::label::kUniformLogHazardPriorTitle, "Stat.Tavro.UniformLoghazPrior"};
        case PriorTable::LogNormal: return {msg::label::kNormalLogHazardPriorTitle, "Stat.Tavro.IndepNormalLoghazPrior"};
        case PriorTable::LogMultivariate: return {msg::label::kJointNormalLogHazardPriorTitle, "Stat.Tavro.NormalLogHazPrior"};
        case PriorTable::Improper: break;
    }
    return {msg::label::kImproperHazardPriorTitle, "Stat.Tavro.ImproperHazardPrior"};
}

// Shape and inverse scale of interval j under an independent gamma prior.
void gamma_cells(const HazardPrior* h, std::int32_t j, double& shape, double& scale) {
    // The fields change meaning with the kind: scalar1 is the common shape under Gamma but the
    // common inverse scale under RelativeGamma, whose shapes are per interval. The default is the
    // input data set form, with both values per interval.
    switch (h->kind) {
        case BaselinePriorKind::Gamma: shape = h->scalar1, scale = h->scalar2; return;
        case BaselinePriorKind::RelativeGamma: shape = h->vector1[j], scale = h->scalar1; return;
        default: shape = h->vector1[j], scale = h->vector2[j]; return;
    }
}

// The shape and the inverse-scale text of interval j under an
// autoregressive gamma prior: "b" first, then "b / Lambda(j-1)".
void autoregressive_cells(const BayesRecord* b, const BayesRun& run, std::int32_t j, double& shape, char* text) {
    const HazardPrior* h = run.hazardPrior;
    const bool common = h->kind == BaselinePriorKind::ArGamma;
    shape = common ? h->scalar1 : h->vector1[j];
    const double scale = common ? h->scalar2 : h->vector2[j];
    // %g writes at most 13 characters for a double, so the number itself is never cut here.
    char number[kPriorTextWidth + 1] = {};
    std::snprintf(number, sizeof number, "%g", scale);
    std::string s = number;
    // The first interval has no predecessor to scale by. With j = 2 and a scale of 0.5 the text is
    // "0.5 / Lambda2", shown in the row of Lambda3, because j counts from 0 and the names from 1.
    if (j > 0) {
        char previous[kParameterWidth] = {};
        piece_label(b, j - 1, previous, kParameterWidth);
        s += " / " + trimmed(previous, kParameterWidth);
    }
    wzstmov(s.c_str(), static_cast<std::int32_t>(s.size()), text, kPriorTextWidth);
}

// Normal log-hazard prior: mean and precision of interval j.
void normal_cells(const HazardPrior* h, std::int32_t j, double& mean, double& precision) {
    // Means are 0 unless the prior kind carries them and the vector is present.
    mean = h->kind == BaselinePriorKind::LogPrecisionsMeans && h->vector1 != nullptr ? h->vector1[j] : 0.0;
    // A common precision sits in scalar2, the second scalar; the other kinds hold one per interval
    // in vector2.
    precision = h->kind == BaselinePriorKind::LogCommonPrecision ? h->scalar2 : h->vector2[j];
}

// The normal prior of log hazard j alone: its mean and precision, a
// multivariate prior's marginal ones, from the log-hazard prior or a joint
// one over the log hazards and the coefficients; false without one (flat).
bool log_hazard_normal(const BayesRun& run, std::int32_t j, double& mean, double& precision) {
    // A joint prior takes precedence over run.hazardPrior. Its vector starts with the log hazards,
    // so interval j is also its position j.
    if (run.coeffPrior->joint) {
        const NormalPrior& joint = run.coeffPrior->coefficients;
        mean = prior_mean(joint, j);
        // The marginal precision is the reciprocal of the marginal variance, so a variance of 4
        // gives 0.25, whatever the covariances with other parameters are.
        if (joint.form == PriorForm::Covariance) precision = 1.0 / prior_covariance(joint, j, j);
        else precision = prior_precision(joint, j);
        // A flat prior returns false after mean and precision have been written, so the caller may
        // use them only when the result is true.
        return joint.form != PriorForm::Flat;
    }
    const HazardPrior* h = run.hazardPrior;
    if (h == nullptr) return false;
    switch (h->kind) {
        case BaselinePriorKind::LogCommonPrecision:
        case BaselinePriorKind::LogPrecisions:
        case BaselinePriorKind::LogPrecisionsMeans: normal_cells(h, j, mean, precision); return true;
        case BaselinePriorKind::LogCovariance:
        case BaselinePriorKind::LogCovarianceMeans:
            mean = h->vector1 != nullptr ? h->vector1[j] : 0.0;
            precision = 1.0 / h->matrix[packed_index_sym(j, j)];
            return true;
        default: return false;
    }
}

// The most Newton steps to the mode of an empty interval's log hazard.
constexpr std::int32_t kMostModeSteps = 200;

// The posterior of baseline parameter j (an interval without events, of
// exposure A at the fitted coefficients) given those coefficients, as a
// centre and spread on its own scale; false when the prior gives none.
bool empty_interval_posterior(ProcContext* ctx, const BayesRun& run, std::int32_t j, double A, double& centre, double& spread) {
    // Works on one interval at a time and writes centre and spread only on success, so that a
    // caller can keep its earlier values on false.
    const BayesRecord* b = ctx->requests.bayes;
    if (!log_scale(b)) {
        HazardGammaFactor f;
        // The factor is formed with run.centre as the current hazards, so the result depends on
        // what the centre holds at the time of the call.
        if (!hazard_gamma_factor(run.hazardPrior, run.centre, group_piece_count(ctx), j, f)) return false;
        const double rate = f.rate + A;
        // The negated comparisons also turn away a NaN, which a plain "<= 0" would let through.
        if (!(f.shape > 0.0) || !(rate > 0.0) || !std::isfinite(rate)) return false;
        // Without events only the rate is updated, by the exposure. A prior shape of 4 and rate of
        // 2 with exposure 8 give rate 10, mean 0.4 and standard deviation sqrt(4) / 10 = 0.2.
        centre = f.shape / rate;
        spread = std::sqrt(f.shape) / rate;
        return true;
    }
    double mu = 0.0, tau = 0.0;
    if (!log_hazard_normal(run, j, mu, tau) || !(tau > 0.0) || !std::isfinite(tau) || !(A > 0.0)) return false;
    // g(alpha) = A e^alpha + tau (alpha - mu), increasing and convex, is
    // positive at mu: Newton's steps from there fall to its root without
    // passing it.
    double alpha = mu;
    // With A = 1, tau = 1 and mu = 0 the first step is (1 + 0) / 2 = 0.5, the second about 0.066,
    // and alpha settles near -0.567. Where A e^alpha dwarfs the prior's terms a step is close to
    // 1, so a distant start needs many steps and the cap is generous.
    for (std::int32_t k = 0; k < kMostModeSteps; ++k) {
        const double e = A * std::exp(alpha);
        const double step = (e + tau * (alpha - mu)) / (e + tau);
        alpha -= step;
        // Written as a negation so that a NaN step ends the loop too: an infinite e makes the step
        // inf / inf, and the finiteness test after the loop then rejects alpha.
        if (!(std::fabs(step) > 1e-12 * (1.0 + std::fabs(alpha)))) break;
    }
    if (!std::isfinite(alpha)) return false;
    centre = alpha;
    // The curvature of the negative log density at the mode is tau + A e^alpha; in the example
    // above it is 1.567, a spread of about 0.80.
    spread = 1.0 / std::sqrt(tau + A * std::exp(alpha));
    return true;
}

// Zellner's Tau after the fitted vector: the estimates, their errors and
// the status one longer (group pool), Tau at 0 with status '1' until the
// start step gives its centre.
void append_tau_entry(ProcContext* ctx, BayesRun& run) {
    const std::int32_t fitted = group_piece_count(ctx) + ctx->design.parameterCount, n = fitted + 1;
    HostPool* pool = ctx->host.groupPool;
    // One allocation holds the n estimates and then the n errors. With 3 intervals and 2
    // coefficients n is 6, so Tau's estimate is at 5 and its error at 11.
    auto* centre = pool_new<double>(pool, 2 * static_cast<std::int64_t>(n));
    auto* status = pool_new<char>(pool, n + 1);
    std::copy_n(run.mle, fitted, centre);
    std::copy_n(run.mleStdErr, fitted, centre + n);
    std::copy_n(run.parameterStatus, fitted, status);
    centre[fitted] = centre[n + fitted] = 0.0;
    status[fitted] = '1';
    status[n] = '\0';
    // Only the run's pointers move to the longer arrays; run.piecewise keeps the fitted ones, and
    // mleCovariance stays at the fitted size, without a row for Tau.
    run.mle = centre;
    run.mleStdErr = centre + n;
    run.parameterStatus = status;
}

}  // namespace

ParameterName* baseline_parameter_names(ProcContext* ctx, HostPool* pool, std::int32_t J) {
    const BayesRecord* b = ctx->requests.bayes;
    auto* names = pool_new<ParameterName>(pool, std::max(J, 1));
    // All the texts share one block, a slot of kNameBytes per name. The records point into it, so
    // both come from the same pool, and a name must be read by its length rather than up to a
    // terminator.
    char* text = pool_new<char>(pool, static_cast<std::int64_t>(J) * kNameBytes + 1);
    for (std::int32_t j = 0; j < J; ++j) {
        char* cell = text + static_cast<std::int64_t>(j) * kNameBytes;
        const std::int32_t length = std::clamp(xpmstr(cell, kNameBytes, piece_name_message(b), {MsgArg(j + 1)}), 0, kNameBytes);
        names[j] = ParameterName{0, length, cell};
    }
    return names;
}

void piecewise_parameter_names(ProcContext* ctx, BayesRun& run) {
    const std::int32_t J = group_piece_count(ctx), n = run.parameterTotal, p = ctx->design.parameterCount;
    auto* names = pool_new<ParameterName>(ctx->host.groupPool, std::max(n, 1));
    const ParameterName* baseline = baseline_parameter_names(ctx, ctx->host.groupPool, J);
    // Copies the records, not the characters: the baseline texts stay in the block that
    // baseline_parameter_names allocated.
    std::copy(baseline, baseline + J, names);
    for (std::int32_t i = 0; i < p; ++i) names[J + i] = ctx->design.groupParameterNames[i];
    // Zellner's Tau, when sampled, last.
    if (n > J + p) names[J + p] = ParameterName{0, 3, "Tau"};
    // Both pointers are needed: the prior table reads run.piecewise.names, the hazard messages
    // read run.parameterNames.
    run.piecewise.names = names;
    run.parameterNames = names;
}

void print_partition_table(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    // Columns are bound to the addresses of these cells, so the row loop must fill them before
    // each add_table_row call.
    double* row = ctx->report.rowValues;
    const bool weighted = ctx->requests.weightPresent;
    OutputObject* o = create_data_object(ctx->report.outputManager, &run.piecewise.partitionObject, literal_text("Partition"),
                                         label_text(msg::label::kPartitionTitle), 1);
    add_column(o, text_column("Interval", kParameterWidth, ctx->report.labelBuffer));
    add_column(o, number_column("LowerTime", &row[kLower]));
    add_column(o, number_column("UpperTime", &row[kUpper]));
    add_column(o, number_column("N", &row[kRows]));
    add_column(o, number_column("Event", &row[kEvents]));
    if (weighted) {
        add_column(o, number_column("TotalWeight", &row[kTotalWeight]));
        add_column(o, number_column("EventWeight", &row[kEventWeight]));
    }
    end_columns(o);
    const PiecewiseData& d = group_piecewise(ctx);
    const std::int32_t empty = empty_interval_count(d);
    char footnote[kFootnoteBytes] = {};
    std::int32_t length = 0;
    // With no empty interval the length stays 0 and the table gets an empty footnote.
    if (empty == 1) length = xpmstr(footnote, sizeof footnote, msg::kOneEmptyIntervalFootnote);
    else if (empty > 1) length = xpmstr(footnote, sizeof footnote, msg::kEmptyIntervalsFootnote, {MsgArg(empty)});
    begin_table(ctx, o, "Stat.Tavro.Interval", {{"FootMessage", footnote, std::max(length, 0)}});
    for (std::int32_t j = 0; j < d.pieceCount; ++j) {
        const PiecewiseInterval& v = d.intervals[j];
        piece_label(b, j, ctx->report.labelBuffer, kParameterWidth);
        row[kLower] = v.lowerBound;
        row[kUpper] = upper_time(d, j);
        row[kRows] = v.rowFreq;
        row[kEvents] = v.eventRowFreq;
        // Both weight cells are filled for every table, but they have columns only when a weight
        // is present.
        row[kTotalWeight] = v.rowWeight;
        row[kEventWeight] = v.eventWeight;
        add_table_row(o);
    }
    finish_table(ctx, o);
}

// Fits the baseline on its scale, checks every interval with events and only then fills the run,
// so a false return leaves the run's mle fields as they were.
bool take_piecewise_centre(ProcContext* ctx, BayesRun& run, const CoxFit& fit) {
    const BayesRecord* b = ctx->requests.bayes;
    if (log_scale(b)) tvgech3(ctx, fit);
    else tvgech(ctx, fit);
    const PiecewiseFit& st = run.piecewise;
    const PiecewiseData& d = group_piecewise(ctx);
    const std::int32_t J = d.pieceCount, p = ctx->design.parameterCount;
    // An interval with events has a positive, finite information (d, or
    // d / lambda^2): a pivot left unswept, or an estimate that is not a
    // number, is one that double precision cannot hold at these times.
    for (std::int32_t j = 0; j < J; ++j) {
        if (d.intervals[j].eventWeight == 0.0 || (st.mleStatus[j] != '0' && std::isfinite(st.mleEstimates[j]))) continue;
        // The message reports a hazard on either scale, so a log estimate is exponentiated first.
        const double hazard = log_scale(b) ? std::exp(st.mleEstimates[j]) : st.mleEstimates[j];
        xpmlog(msg::kPiecewiseTimesOutOfRange, {MsgArg(d.intervals[j].lowerBound), MsgArg(upper_time(d, j)), MsgArg(hazard),
                                                MsgArg(log_scale(b) ? "" : " or give PIECEWISE=LOGHAZARD")});
        raise_return_code(ctx, kExitGroupUnfit);
        return false;
    }
    run.mle = st.mleEstimates;
    run.mleStdErr = st.mleStdErrors;
    run.mleCovariance = st.mleCovariance;
    run.parameterStatus = st.mleStatus;
    // Needs a status array of at least J + p + 1 characters.
    run.parameterStatus[J + p] = '\0';
    run.mleRank = st.mleRank;
    run.mleLogLik = st.mleLogLik;
    run.mleStatus = read_fitted_cox(ctx, fit).fitStatus;
    // An interval without events is left out of the sweep: its row of the
    // covariance is its fixed standard error alone, which the random-walk
    // proposal takes as its spread.
    for (std::int32_t j = 0; j < J; ++j) {
        if (run.parameterStatus[j] != kEmptyInterval) continue;
        // Clears the whole row, the diagonal included, so the variance has to be written after
        // this loop.
        for (std::int32_t k = 0; k < J + p; ++k) run.mleCovariance[packed_index_sym(j, k)] = 0.0;
        run.mleCovariance[packed_index_sym(j, j)] = run.mleStdErr[j] * run.mleStdErr[j];
    }
    run.estimatedIndex = pool_new<std::int32_t>(ctx->host.groupPool, std::max(p, 1));
    // The positions count from the first coefficient, not from the start of the sampled vector:
    // coefficient statuses "101" give estimatedIndex 0, 2 and fitRank 2.
    run.fitRank = 0;
    for (std::int32_t k = 0; k < p; ++k)
        if (run.parameterStatus[J + k] == '1') run.estimatedIndex[run.fitRank++] = k;
    // Comes last because it copies the estimates, errors and statuses set above into the longer
    // arrays.
    if (run.parameterTotal > J + p) append_tau_entry(ctx, run);
    return true;
}

std::int32_t piecewise_prior(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    // A prior shared with the coefficients was read with theirs.
    if (log_scale(b)) return b->sharedPriorInput != 0 ? 0 : tvgbglhp(ctx, run, run.mleStdErr);
    // Both scales pass on the fitted centre held in the run, so take_piecewise_centre must have
    // succeeded before this.
    return GetHazardPrior(ctx, run, run.mle, run.parameterStatus);
}

void print_piecewise_prior(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    // May be null, but then the kind is Improper or LogUniform, whose rows do not read it.
    const HazardPrior* h = run.hazardPrior;
    double* row = ctx->report.rowValues;
    char* label = ctx->report.labelBuffer;
    // The label buffer holds two cells in turn, the 9-byte label and then the 20-byte text, and
    // must have room for both.
    char* text = ctx->report.labelBuffer + kParameterWidth;
    const PriorTable kind = prior_table(b, run);
    const PriorTableForm form = prior_form(kind);
    // A multivariate prior's row: its mean, then its row of the covariance.
    const std::int32_t J = group_piece_count(ctx);
    // Borrows run.sampleRow as scratch for J covariances and one mean, so it needs J + 1 doubles,
    // and a multivariate table overwrites what it held.
    double* covarianceRow = run.sampleRow;
    double* mean = run.sampleRow + J;
    OutputObject* o = create_data_object(ctx->report.outputManager, &run.piecewise.priorObject, literal_text("HazardPrior"),
                                         label_text(form.title), 1);
    add_column(o, text_column("Parameter", kParameterWidth, label));
    switch (kind) {
        case PriorTable::Improper:
        case PriorTable::Uniform:
        case PriorTable::LogUniform: add_column(o, text_column("Prior", kPriorTextWidth, text)); break;
        case PriorTable::Gamma:
            add_column(o, number_column("Shape", &row[kFirstValue]));
            add_column(o, number_column("IScale", &row[kSecondValue]));
            break;
        case PriorTable::ArGamma:
            add_column(o, number_column("Shape", &row[kFirstValue]));
            add_column(o, text_column("IScale", kPriorTextWidth, text));
            break;
        case PriorTable::LogNormal:
            add_column(o, number_column("Mean", &row[kFirstValue]));
            add_column(o, number_column("Precision", &row[kSecondValue]));
            break;
        case PriorTable::LogMultivariate:
            add_column(o, number_column("Mean", mean));
            // One column per baseline parameter makes the table J columns wide after the mean; the
            // names come from run.piecewise.names, which must be set by now.
            for (std::int32_t j = 0; j < J; ++j) {
                const ParameterName& name = run.piecewise.names[j];
                ColumnSpec c = number_column("", &covarianceRow[j]);
                c.name = kvttxt(name.text, name.length);
                c.label = c.name;
                c.generic = literal_text("GenericVariable");
                add_column(o, c);
            }
            break;
    }
    end_columns(o);
    begin_table(ctx, o, form.path);
    for (std::int32_t j = 0; j < J; ++j) {
        piece_label(b, j, label, kParameterWidth);
        switch (kind) {
            case PriorTable::Improper: {
                // The improper prior's density is proportional to the reciprocal of the hazard,
                // shown as "1 / Lambda1" in the first row.
                const std::string s = "1 / " + trimmed(label, kParameterWidth);
                wzstmov(s.c_str(), static_cast<std::int32_t>(s.size()), text, kPriorTextWidth);
                break;
            }
            case PriorTable::Uniform:
            case PriorTable::LogUniform: wzstmov("Constant", 8, text, kPriorTextWidth); break;
            case PriorTable::Gamma: gamma_cells(h, j, row[kFirstValue], row[kSecondValue]); break;
            case PriorTable::ArGamma: autoregressive_cells(b, run, j, row[kFirstValue], text); break;
            case PriorTable::LogNormal: normal_cells(h, j, row[kFirstValue], row[kSecondValue]); break;
            case PriorTable::LogMultivariate:
                *mean = h->vector1 != nullptr ? h->vector1[j] : 0.0;
                // The packed matrix is symmetric and stores each pair once; the symmetric index
                // lets k run over the whole row on both sides of the diagonal.
                for (std::int32_t k = 0; k < J; ++k) covarianceRow[k] = h->matrix[packed_index_sym(j, k)];
                break;
        }
        add_table_row(o);
    }
    finish_table(ctx, o);
}

Message baseline_prior_title(const ProcContext* ctx, const BayesRun& run) { return prior_form(prior_table(ctx->requests.bayes, run)).title; }

bool empty_intervals_allowed(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    const PiecewiseData& d = group_piecewise(ctx);
    const std::int32_t J = d.pieceCount;
    // Every empty interval is named before any decision, so the log lists them all even when the
    // analysis then stops.
    for (std::int32_t j = 0; j < J; ++j) {
        if (d.intervals[j].eventWeight != 0.0) continue;
        // The last interval has no finite upper time to print and therefore a message of its own.
        if (j + 1 < J) xpmlog(msg::kIntervalWithoutEvents, {MsgArg(d.intervals[j].lowerBound), MsgArg(upper_time(d, j))});
        else xpmlog(msg::kLastIntervalWithoutEvents, {MsgArg(d.intervals[j].lowerBound)});
    }
    if (empty_interval_count(d) == 0) return true;
    const bool given = b->intervalsGiven != 0;
    // The wording depends on whether the intervals were given in the request; the return code and
    // the stop are the same.
    auto refuse = [&](Message whenGiven, Message otherwise) {
        stop_group(ctx, kExitImproperPosterior, given ? whenGiven : otherwise);
        return false;
    };
    auto warn = [&](Message m) {
        xpmlog(m);
        raise_return_code(ctx, kExitWarning);
        return true;
    };
    if (log_scale(b)) {
        // A joint prior is accepted here without a further message, before run.hazardPrior is
        // looked at.
        if (run.coeffPrior->joint) return true;
        switch (prior_table(b, run)) {
            case PriorTable::LogUniform: return refuse(msg::kEmptyIntervalFlatLogHazardGiven, msg::kEmptyIntervalFlatLogHazard);
            default: break;
        }
        // Not null at this point: on the log scale a null prior is shown as LogUniform, which has
        // just been refused.
        const BaselinePriorKind k = run.hazardPrior->kind;
        if (k == BaselinePriorKind::LogCovariance || k == BaselinePriorKind::LogCovarianceMeans) return true;
        return warn(msg::kEmptyIntervalNormalPrior);
    }
    switch (prior_table(b, run)) {
        case PriorTable::Improper:
        case PriorTable::Uniform: return refuse(msg::kEmptyIntervalFlatHazardGiven, msg::kEmptyIntervalFlatHazard);
        case PriorTable::Gamma: return warn(msg::kEmptyIntervalGammaPrior);
        // Reached by the autoregressive gamma prior, which passes without the further warning that
        // an independent gamma prior gets.
        default: return true;
    }
}

void empty_interval_centres(ProcContext* ctx, BayesRun& run) {
    const std::int32_t J = group_piece_count(ctx);
    std::vector<double> exposures;
    for (std::int32_t j = 0; j < J; ++j) {
        if (run.parameterStatus[j] != kEmptyInterval) continue;
        // The empty vector doubles as the "not yet done" mark: exposures and the covariance copy
        // are made once, at the first empty interval, and not at all in a group without one.
        if (exposures.empty()) {
            piecewise_exposures(ctx, run.centre, exposures);
            // The centre's covariance of its own, the fit's (of the
            // intervals and the coefficients) left as it is.
            const std::int64_t cells = packed_size(J + ctx->design.parameterCount);
            auto* own = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(cells, 1));
            std::copy(run.centreCovariance, run.centreCovariance + cells, own);
            run.centreCovariance = own;
        }
        const double A = exposures[static_cast<std::size_t>(j)];
        double centre = 0.0, spread = 0.0;
        // Without a usable posterior the interval keeps the centre, error and variance it came
        // with.
        if (!empty_interval_posterior(ctx, run, j, A, centre, spread)) continue;
        // Written at once, so the call for a later empty interval is given this new centre rather
        // than the old one.
        run.centre[j] = centre;
        run.centreStdErr[j] = spread;
        // Only the diagonal cell changes; the covariances of the interval stay as copied.
        run.centreCovariance[packed_index_sym(j, j)] = spread * spread;
    }
}

bool hazards_reachable_by_random_walk(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    if (log_scale(b)) return true;
    const PiecewiseData& d = group_piecewise(ctx);
    std::vector<double> exposures;
    piecewise_exposures(ctx, run.centre, exposures);
    for (std::int32_t j = 0; j < d.pieceCount; ++j) {
        HazardGammaFactor f;
        // Skips fixed hazards, those whose prior gives no gamma factor, and those whose factor is
        // not marked as standing alone, since the gamma below would not be their full conditional.
        if (run.parameterStatus[j] == '0' || !hazard_gamma_factor(run.hazardPrior, run.centre, d.pieceCount, j, f) || !f.alone)
            continue;
        // The gamma is conjugate: the event weight adds to the shape and the exposure to the rate.
        const double shape = f.shape + d.intervals[j].eventWeight, rate = f.rate + exposures[static_cast<std::size_t>(j)];
        double below = 0.0, above = 0.0, density = 0.0;
        // The share of a Gamma(shape, rate) below x is the regularized lower incomplete gamma
        // function at rate * x. Small shapes pile mass near 0: with shape 0.01 and rate * x = 1e-6
        // the share is about 0.88, while with shape 1 it is only about 1e-6. A hazard for which
        // zigamma reports a failure is passed over.
        if (!(shape > 0.0) || !(rate > 0.0) || zigamma(&below, &above, &density, rate * kLeastHazard, shape) != 0) continue;
        if (!(below > kMostMassLeftOut)) continue;
        const ParameterName& name = run.parameterNames[j];
        char title[kTitleBytes] = {};
        xpmstr(title, sizeof title, baseline_prior_title(ctx, run));
        // The share is reported as a percentage. The first hazard over the limit ends the check,
        // so at most one is named.
        xpmlog(msg::kHazardBelowRandomWalk, {MsgArg(100.0 * below), MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length),
                                             MsgArg(title), MsgArg(kLeastHazard)});
        raise_return_code(ctx, kExitImproperPosterior);
        return false;
    }
    return true;
}

// Only reports and raises the return code; it gives no result, so ending the group's work is left
// to the caller.
void refuse_hazard_beyond_double(ProcContext* ctx, const BayesRun& run, std::int32_t j) {
    const ParameterName& name = run.parameterNames[j];
    xpmlog(msg::kHazardBeyondDouble,
           {MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length), MsgArg(std::numeric_limits<double>::max())});
    raise_return_code(ctx, kExitGroupUnfit);
}

void piecewise_abscissae(ProcContext* ctx, BayesRun& run, double* blocks, std::int32_t blockLength) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int32_t J = group_piece_count(ctx);
    for (std::int32_t j = 0; j < J; ++j) {
        // The block of a fixed position is not written at all, and the blocks after it keep their
        // places.
        if (run.parameterStatus[j] == '0') continue;
        // An interval without events has a fixed estimate that says nothing
        // of where its posterior lies: its range is wide.
        const bool empty = run.parameterStatus[j] == kEmptyInterval;
        // For an empty interval kEmptySpread is a floor, not a replacement: an error of 0.5
        // becomes 2 and a reach of 20, while an error of 3 stays and reaches 30.
        const double c = run.centre[j], s = empty ? std::max(run.centreStdErr[j], kEmptySpread) : run.centreStdErr[j];
        const double reach = (empty ? kEmptyLimitSpreads : kLimitSpreads) * s;
        // Block j starts at j * blockLength, a product formed in 64 bits so that many intervals
        // cannot overflow it. The last argument asks for exponentiated values on the hazard scale,
        // as centre and spread are those of log hazards.
        fill_abscissa_block(blocks + static_cast<std::int64_t>(j) * blockLength, blockLength, b->abscissaValues, c, s, reach,
                            !log_scale(b));
    }
}

}  // namespace tavro
