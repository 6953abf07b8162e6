#include "bayes/priors/coefficient_prior.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "bayes/bayes_names.h"
#include "bayes/bayes_run.h"
#include "bayes/priors/normal_prior.h"
#include "bayes/priors/prior_data_set.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "host/messages.h"
#include "host/packed.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/packed_matrix.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// The guard of the reciprocals: a variance this small or smaller becomes the
// capped precision (its reciprocal).
constexpr double kTinyVariance = 1.491668147e-154;
constexpr double kCappedPrecision = 6.703903961555868e153;
constexpr std::int32_t kPriorNameWidth = 9;
constexpr std::int32_t kConstantWidth = 8;

// The variance of coefficient i's estimate, and the variance that RELVAR=c
// gives its prior: c times it (times each standard error in turn, where
// the set gives those).
double estimate_variance(const CoefficientSet& set, std::int32_t i) {
    if (set.regressionVariances != nullptr) return set.regressionVariances[i];
    return set.regressionStdErrors[i] * set.regressionStdErrors[i];
}

double relative_variance(const CoefficientSet& set, double c, std::int32_t i) {
    if (set.regressionVariances != nullptr) return c * set.regressionVariances[i];
    return c * set.regressionStdErrors[i] * set.regressionStdErrors[i];
}

// Whether COEFFPRIOR='s data set is also the log hazards' prior.
bool log_hazards_included(const BayesRecord& b) {
    return b.coeffPriorKind == CoeffPriorKind::Input && b.sharedPriorInput != 0 && b.piecesAsked > 0;
}

// A shared data set's row as the piecewise vector: the group's log hazards
// from the row's first places, then the group's coefficients from the
// step's (the row holds the step's log hazards, at least as many as a
// group has, then the step's parameters).
void piecewise_prior_values(const ProcContext* ctx, const double* row, double* values) {
    BayesSetup& setup = *ctx->bayesSetup;
    const std::int32_t J = group_piece_count(ctx);
    std::copy(row, row + J, values);
    copySync(ctx, row + (setup.parameterTotal - step_parameter_count(ctx)), values + J);
}

// The log hazards' part of a shared prior as their own prior (group pool;
// the data set's, for the messages): independent normals (kinds 12, 15) or
// a multivariate normal (13, 14) over the first J entries.
HazardPrior* log_hazard_block(ProcContext* ctx, const LeadingBlock& lead) {
    const BayesRecord* b = ctx->requests.bayes;
    auto* h = pool_new<HazardPrior>(ctx->host.groupPool);
    h->logHazardKind = LogHazardPriorKind::NormalInput;
    h->data = b->coeffPriorData;
    h->vector1 = lead.means;
    const bool means = lead.means != nullptr;
    if (lead.covariance) {
        h->kind = means ? BaselinePriorKind::LogCovarianceMeans : BaselinePriorKind::LogCovariance;
        h->matrix = lead.matrix;
    } else {
        h->kind = means ? BaselinePriorKind::LogPrecisionsMeans : BaselinePriorKind::LogPrecisions;
        h->vector2 = lead.precisions;
    }
    return h;
}

// COEFFPRIOR='s data set of the Cox and piecewise models: over the group's
// coefficients, or with the log hazards when it gives their prior too.
std::int32_t cox_prior_data_set(ProcContext* ctx, BayesRun& run, const CoefficientSet&) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    const std::int32_t J = group_piece_count(ctx), p = ctx->design.parameterCount;
    const bool shared = log_hazards_included(*b);
    PriorCoefficients set;
    set.count = p;
    set.names = ctx->design.groupParameterNames;
    set.status = run.parameterStatus + J;
    set.row = run.sampleRow;
    set.rowLength = setup.parameterTotal;
    set.map = &copySync;
    if (shared) {
        // The log hazards, whatever their intervals' events, are covered.
        char* status = pool_new<char>(ctx->host.groupPool, J + p + 1);
        std::fill_n(status, J, '1');
        std::copy_n(run.parameterStatus + J, p, status + J);
        set.count = J + p;
        set.names = run.piecewise.names;
        set.status = status;
        set.map = &piecewise_prior_values;
        run.hazardPrior = nullptr;
    }
    if (read_coefficient_prior_data_set(ctx, run, set) != 0) return 1;
    if (!shared) return 0;
    const LeadingBlock lead = split_leading_block(ctx, run, J, p);
    if (!lead.joint) run.hazardPrior = log_hazard_block(ctx, lead);
    return 0;
}

// The title of the CoeffPrior table and its template.
Message prior_table_title(const CoeffPriorRows& rows) {
    if (rows.joint && rows.shown.form != PriorForm::Flat) return rows.jointTitle;
    return coefficient_prior_title(rows.shown.form);
}

const char* prior_table_template(const CoeffPriorRows& rows) {
    if (rows.shown.form == PriorForm::Flat) return "Stat.Tavro.UniformCoeffPrior";
    if (rows.joint) return "Stat.Tavro.NormalLoghaz_CoeffPrior";
    if (rows.shown.form == PriorForm::Covariance) return "Stat.Tavro.NormalCoeffPrior";
    return "Stat.Tavro.IndepNormalCoeffPrior";
}

}  // namespace

Message coefficient_prior_title(PriorForm form) {
    switch (form) {
        case PriorForm::Flat: return msg::label::kUniformCoeffPriorTitle;
        case PriorForm::Covariance: return msg::label::kNormalCoeffPriorTitle;
        default: return msg::label::kIndepNormalCoeffPriorTitle;
    }
}

double prior_precision_of_variance(double v) { return v > kTinyVariance ? 1.0 / v : kCappedPrecision; }

std::int32_t refuse_infinite_variance(ProcContext* ctx, const char* option, const ParameterName& name, double c, double v) {
    xpmlog(msg::kRelativeVarianceOverflows, {MsgArg(c), MsgArg(option), MsgArg(static_cast<int>(name.length)),
                                             MsgArg(name.text, name.length), MsgArg(v)});
    raise_return_code(ctx, kExitGroupUnfit);
    return 1;
}

std::int32_t GetCoeffPrior(ProcContext* ctx, BayesRun& run, const CoefficientSet& set) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int32_t q = set.regressionCount;
    const double c = b->coeffPriorVariance;
    NormalPrior& prior = run.coeffPrior->coefficients;
    switch (b->coeffPriorKind) {
    case CoeffPriorKind::Unset: return 0;
    case CoeffPriorKind::Variance:
        prior.precision = prior_precision_of_variance(c);
        prior.form = PriorForm::CommonPrecision;
        return 0;
    case CoeffPriorKind::RelativeVariance:
        prior.form = PriorForm::Precisions;
        prior.precisions = pool_new<double>(ctx->host.groupPool, std::max(q, 1));
        for (std::int32_t i = 0; i < q; ++i) {
            const double v = relative_variance(set, c, i);
            if (std::isinf(v))
                return refuse_infinite_variance(ctx, "COEFFPRIOR=NORMAL", set.names[set.splineCount + i], c,
                                                estimate_variance(set, i));
            prior.precisions[i] = prior_precision_of_variance(v);
        }
        return 0;
    case CoeffPriorKind::Input: break;
    }
    return set.readDataSet(ctx, run, set);
}

CoefficientSet cox_coefficients(ProcContext* ctx, const BayesRun& run) {
    const std::int32_t J = group_piece_count(ctx), p = ctx->design.parameterCount;
    CoefficientSet set;
    set.regressionCount = p;
    set.names = ctx->design.groupParameterNames;
    auto* variances = pool_new<double>(ctx->host.groupPool, std::max(p, 1));
    for (std::int32_t i = 0; i < p; ++i) variances[i] = run.mleCovariance[packed_index_sym(J + i, J + i)];
    set.regressionVariances = variances;
    set.readDataSet = &cox_prior_data_set;
    return set;
}

CoeffPriorRows cox_prior_rows(const ProcContext* ctx, const BayesRun& run) {
    CoeffPriorRows rows;
    rows.joint = run.coeffPrior->joint;
    rows.names = rows.joint ? run.piecewise.names : ctx->design.groupParameterNames;
    rows.count = ctx->design.parameterCount + (rows.joint ? group_piece_count(ctx) : 0);
    rows.nameWidth = std::max(kPriorNameWidth, ctx->design.parameterNameWidth);
    rows.shown = run.coeffPrior->coefficients;
    rows.jointTitle = msg::label::kJointLogHazardCoeffPriorTitle;
    return rows;
}

void SetCoeffPriorTable(ProcContext* ctx, BayesRun& run, const CoeffPriorRows& rows) {
    const PriorForm form = rows.shown.form;
    OutputObject* o = create_data_object(ctx->report.outputManager, &run.coeffPriorObject, literal_text("CoeffPrior"),
                                         label_text(prior_table_title(rows)), 1);
    add_column(o, text_column("Parameter", rows.nameWidth, ctx->report.labelBuffer));
    // The numeric cells: Mean, then Precision or the covariance's row.
    double* cells = run.sampleRow;
    if (form == PriorForm::Flat) {
        add_column(o, text_column("Prior", kConstantWidth, ctx->report.textBuffer));
    } else {
        add_column(o, number_column("Mean", &cells[0]));
        if (form != PriorForm::Covariance) add_column(o, number_column("Precision", &cells[1]));
        for (std::int32_t j = 0; form == PriorForm::Covariance && j < rows.count; ++j) {
            const ParameterName& name = rows.names[j];
            ColumnSpec c = number_column("", &cells[1 + j]);
            c.name = kvttxt(name.text, name.length);
            c.label = c.name;
            c.generic = literal_text("GenericVariable");
            add_column(o, c);
        }
    }
    end_columns(o);
}

void PrintCoeffPrior(ProcContext* ctx, const BayesRun& run, const CoeffPriorRows& rows) {
    const NormalPrior& shown = rows.shown;
    begin_table(ctx, run.coeffPriorObject, prior_table_template(rows));
    std::memcpy(ctx->report.textBuffer, "Constant", kConstantWidth);
    double* cells = run.sampleRow;
    for (std::int32_t k = 0; k < rows.count; ++k) {
        const ParameterName& name = rows.names[k];
        wzstmov(name.text, static_cast<std::int32_t>(name.length), ctx->report.labelBuffer, rows.nameWidth);
        cells[0] = prior_mean(shown, k);
        if (shown.form == PriorForm::Covariance)
            for (std::int32_t j = 0; j < rows.count; ++j) cells[1 + j] = prior_covariance(shown, k, j);
        else if (shown.form != PriorForm::Flat) cells[1] = prior_precision(shown, k);
        add_table_row(run.coeffPriorObject);
    }
    finish_table(ctx, run.coeffPriorObject);
}

namespace {

// The precision-weighted combination of an estimate x with spread e and a
// normal prior of mean mu: by its precision tau, or by its variance v.
void combine_precision(double& x, double& e, double tau, double mu) {
    const double e2 = e * e;
    const double h = 1.0 / (1.0 + tau * e2);
    x = (x + tau * e2 * mu) * h;
    e = std::sqrt(e2 * h);
}

void combine_variance(double& x, double& e, double v, double mu) {
    const double e2 = e * e;
    if (v <= e2) {
        const double h = 1.0 / (v / e2 + 1.0);
        x = ((v / e2) * x + mu) * h;
        e = std::sqrt(v * h);
    } else {
        const double h = 1.0 / (e2 / v + 1.0);
        x = (x + (e2 / v) * mu) * h;
        e = std::sqrt(e2 * h);
    }
}

// The baseline prior's part of the start: on the log scale each gamma
// prior Gamma(a, r) of a hazard stands as a normal of mean log(a / r) and
// variance 1 / a (the autoregressive ones scaled by the previous
// interval's estimated hazard), each normal log-hazard prior as itself.
void combine_baseline_prior(const BayesRun& run, std::int32_t J, double* x, double* e) {
    const HazardPrior* h = run.hazardPrior;
    if (h == nullptr || J == 0) return;
    const double* hazards = run.mle;  // the estimates before the start replaces them
    for (std::int32_t i = 0; i < J; ++i) {
        switch (h->kind) {
            case BaselinePriorKind::Gamma: combine_variance(x[i], e[i], 1.0 / h->scalar1, std::log(h->scalar1 / h->scalar2)); break;
            case BaselinePriorKind::RelativeGamma:
                combine_variance(x[i], e[i], 1.0 / h->vector1[i], std::log(h->vector1[i] / h->scalar1));
                break;
            case BaselinePriorKind::GammaInput:
                combine_variance(x[i], e[i], 1.0 / h->vector1[i], std::log(h->vector1[i] / h->vector2[i]));
                break;
            case BaselinePriorKind::ArGammaInput: {
                const double base = i == 0 ? 1.0 : hazards[i - 1];
                combine_variance(x[i], e[i], 1.0 / h->vector1[i], std::log(h->vector1[i] * base / h->vector2[i]));
                break;
            }
            case BaselinePriorKind::ArGamma: {
                const double base = i == 0 ? 1.0 : hazards[i - 1];
                combine_variance(x[i], e[i], 1.0 / h->scalar1, std::log(h->scalar1 * base / h->scalar2));
                break;
            }
            case BaselinePriorKind::LogCommonPrecision: combine_precision(x[i], e[i], h->scalar2, 0.0); break;
            case BaselinePriorKind::LogPrecisions: combine_precision(x[i], e[i], h->vector2[i], 0.0); break;
            case BaselinePriorKind::LogPrecisionsMeans: combine_precision(x[i], e[i], h->vector2[i], h->vector1[i]); break;
            default: break;
        }
    }
}

}  // namespace

void PostMle(const BayesRecord* b, BayesRun& run, std::int32_t pieces) {
    const std::int32_t n = run.parameterTotal, f = pieces;
    double* x = run.sampleRow;
    double* e = run.sampleRow + n;
    std::copy(run.centre, run.centre + n, x);
    std::copy(run.centreStdErr, run.centreStdErr + n, e);
    // The hazards' centre moves to the log scale, where the sampler's
    // envelopes are built.
    if (b->logHazardScale == 0)
        for (std::int32_t i = 0; i < f; ++i) {
            e[i] /= x[i];
            x[i] = std::log(x[i]);
        }
    // The prior spans the coefficients, or the whole vector when joint.
    const CoefficientPrior& prior = *run.coeffPrior;
    const NormalPrior& normal = prior.coefficients;
    const std::int32_t first = prior.joint ? 0 : f;
    for (std::int32_t i = first; i < n; ++i) {
        const std::int32_t k = i - first;
        switch (normal.form) {
        case PriorForm::CommonPrecision:
            if (run.parameterStatus[i] == '1') combine_precision(x[i], e[i], normal.precision, 0.0);
            break;
        case PriorForm::Precisions: combine_precision(x[i], e[i], normal.precisions[k], prior_mean(normal, k)); break;
        case PriorForm::Covariance: combine_variance(x[i], e[i], prior_covariance(normal, k, k), prior_mean(normal, k)); break;
        case PriorForm::Flat: break;
        }
    }
    combine_baseline_prior(run, f, x, e);
    std::copy(x, x + n, run.centre);
    std::copy(e, e + n, run.centreStdErr);
}

}  // namespace tavro
