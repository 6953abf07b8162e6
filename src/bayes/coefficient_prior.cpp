#include "bayes/coefficient_prior.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "bayes/bayes_names.h"
#include "bayes/bayes_run.h"
#include "bayes/normal_prior.h"
#include "bayes/prior_data_set.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "host/messages.h"
#include "host/packed.h"
#include "host/missing.h"
#include "host/services.h"
#include "linalg/dense/packed_matrix.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// The guards of reciprocals: a variance this small or smaller becomes the
// capped precision.
constexpr double kTinyVariance = 1.491668147e-154;
constexpr double kCappedPrecision = 6.703903961555868e153;
constexpr std::int32_t kPriorFailure = 108;

double precision_of_variance(double v) { return v <= kTinyVariance ? kCappedPrecision : 1.0 / v; }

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

std::int32_t prior_from_data_set(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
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
    if (read_coefficient_prior_data_set(ctx, set) != 0) return 1;
    if (!shared) return 0;
    const LeadingBlock lead = split_leading_block(ctx, J, p);
    if (!lead.joint) run.hazardPrior = log_hazard_block(ctx, lead);
    return 0;
}

// The prior's row of the CoeffPrior table for parameter k: its mean, and
// its precision or its covariance row (p cells, into the sample row).
void fill_prior_row(const BayesRun& run, std::int32_t k, std::int32_t p, double* mean, double* precision) {
    const NormalPrior& prior = run.coeffPrior->coefficients;
    *mean = prior_mean(prior, k);
    if (prior.form == PriorForm::Covariance)
        for (std::int32_t j = 0; j < p; ++j) run.sampleRow[j] = prior_covariance(prior, k, j);
    else if (prior.form != PriorForm::Flat) *precision = prior_precision(prior, k);
}

// The parameters the CoeffPrior table has a row (and, for a covariance, a
// column) for: the whole piecewise vector under a joint prior, log hazards
// first, else the group's coefficients.
struct PriorRowNames {
    std::int32_t count;
    const ParameterName* names;
};

PriorRowNames prior_row_names(const ProcContext* ctx) {
    const BayesRun& run = bayes_run(ctx);
    if (run.coeffPrior->joint) return {group_piece_count(ctx) + ctx->design.parameterCount, run.piecewise.names};
    return {ctx->design.parameterCount, ctx->design.groupParameterNames};
}

}  // namespace

std::int32_t GetCoeffPrior(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    const std::int32_t p = ctx->design.parameterCount;
    NormalPrior& prior = run.coeffPrior->coefficients;
    switch (b->coeffPriorKind) {
    case CoeffPriorKind::Variance:
        prior.precision = precision_of_variance(b->coeffPriorVariance);
        prior.form = PriorForm::CommonPrecision;
        return 0;
    case CoeffPriorKind::RelativeVariance: {
        prior.form = PriorForm::Precisions;
        prior.precisions = pool_new<double>(ctx->host.groupPool, std::max(p, 1));
        for (std::int32_t i = 0; i < p; ++i) {
            const double x = b->coeffPriorVariance * run.mleCovariance[packed_index_sym(i, i)];
            prior.precisions[i] = x >= kTinyVariance ? 1.0 / x : kCappedPrecision;
        }
        return 0;
    }
    case CoeffPriorKind::Unset:
        prior.form = PriorForm::Flat;
        return 0;
    case CoeffPriorKind::Input:
        break;
    }
    return prior_from_data_set(ctx);
}

void SetCoeffPriorTable(ProcContext* ctx) {
    BayesRun& run = bayes_run(ctx);
    const std::int32_t n = run.parameterTotal;
    const PriorRowNames shown = prior_row_names(ctx);
    const PriorForm form = run.coeffPrior->coefficients.form;
    Message label = msg::label::kUniformCoeffPriorTitle;
    if (run.coeffPrior->joint) label = msg::label::kJointLogHazardCoeffPriorTitle;
    else if (form == PriorForm::Covariance) label = msg::label::kNormalCoeffPriorTitle;
    else if (form != PriorForm::Flat) label = msg::label::kIndepNormalCoeffPriorTitle;
    OutputObject* o = create_data_object(ctx->report.outputManager, &run.coeffPriorObject, literal_text("CoeffPrior"),
                                         label_text(label), 1);
    add_column(o, text_column("Parameter", std::max(9, ctx->design.parameterNameWidth), ctx->report.labelBuffer));
    if (form == PriorForm::Flat) {
        add_column(o, text_column("Prior", 8, ctx->report.textBuffer));
    } else if (form != PriorForm::Covariance) {
        add_column(o, number_column("Mean", &run.sampleRow[n]));
        add_column(o, number_column("Precision", &run.sampleRow[n + 1]));
    } else {
        add_column(o, number_column("Mean", &run.sampleRow[n]));
        for (std::int32_t j = 0; j < shown.count; ++j) {
            const ParameterName& name = shown.names[j];
            ColumnSpec c;
            c.name = kvttxt(name.text, name.length);
            c.label = c.name;
            c.storage = &run.sampleRow[j];
            c.generic = literal_text("GenericVariable");
            add_column(o, c);
        }
    }
    end_columns(o);
}

void PrintCoeffPrior(ProcContext* ctx) {
    BayesRun& run = bayes_run(ctx);
    const std::int32_t n = run.parameterTotal;
    const PriorRowNames shown = prior_row_names(ctx);
    const PriorForm form = run.coeffPrior->coefficients.form;
    const char* templatePath = "Stat.Tavro.UniformCoeffPrior";
    if (run.coeffPrior->joint) templatePath = "Stat.Tavro.NormalLoghaz_CoeffPrior";
    else if (form == PriorForm::Covariance) templatePath = "Stat.Tavro.NormalCoeffPrior";
    else if (form != PriorForm::Flat) templatePath = "Stat.Tavro.IndepNormalCoeffPrior";
    begin_table(ctx, run.coeffPriorObject, templatePath);
    const std::int32_t width = std::max(9, ctx->design.parameterNameWidth);
    for (std::int32_t k = 0; k < shown.count; ++k) {
        const ParameterName& name = shown.names[k];
        wzstmov(name.text, static_cast<std::int32_t>(name.length), ctx->report.labelBuffer, width);
        wzstmov("Constant", 8, ctx->report.textBuffer, 8);
        fill_prior_row(run, k, shown.count, &run.sampleRow[n], &run.sampleRow[n + 1]);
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
    std::copy(run.mle, run.mle + n, x);
    std::copy(run.mleStdErr, run.mleStdErr + n, e);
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
    std::copy(x, x + n, run.mle);
    std::copy(e, e + n, run.mleStdErr);
}

}  // namespace tavro
