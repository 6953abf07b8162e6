#include "bayes/priors/model_coefficient_prior.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bayes/bayes_end.h"
#include "bayes/bayes_names.h"
#include "bayes/bayes_run.h"
#include "bayes/priors/normal_prior.h"
#include "bayes/priors/prior_data_set.h"
#include "bayes/spline/spline_model.h"
#include "host/packed.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kPriorNameWidth = 9;

// The precisions 1/(c se_i^2) of RELVAR=c of SPLINE(PRIOR=NORMAL) over the
// set's spline coefficients, into *out (null without any): 0, or 1 when
// one's variance overflows (refused).
std::int32_t relative_precisions(ProcContext* ctx, double c, const CoefficientSet& set, double** out) {
    const std::int32_t count = set.splineCount;
    *out = nullptr;
    if (count == 0) return 0;
    auto* v = pool_new<double>(ctx->host.groupPool, count);
    for (std::int32_t i = 0; i < count; ++i) {
        const double se = set.splineStdErrors[i];
        const double x = c * se * se;
        if (std::isinf(x)) return refuse_infinite_variance(ctx, "SPLINE(PRIOR=NORMAL)", set.names[i], c, se * se);
        v[i] = prior_precision_of_variance(x);
    }
    *out = v;
    return 0;
}

std::int32_t name_width(const CoefficientSet& set, std::int32_t from, std::int32_t count) {
    std::int64_t w = kPriorNameWidth;
    for (std::int32_t i = 0; i < count; ++i) w = std::max(w, set.names[from + i].length);
    return static_cast<std::int32_t>(w);
}

void put_name(ProcContext* ctx, const ParameterName& name, std::int32_t width) {
    char* cell = ctx->report.textBuffer;
    std::memset(cell, ' ', static_cast<std::size_t>(width));
    std::memcpy(cell, name.text, static_cast<std::size_t>(std::min<std::int64_t>(name.length, width)));
}

// Whether the prior data set also gives the spline coefficients' prior.
bool spline_included(const BayesRecord& b) {
    return b.coeffPriorKind == CoeffPriorKind::Input && b.sharedPriorInputSpline != 0;
}

// A prior data set's row as the spline model's coefficients: coefficient i
// (from the first spline coefficient when the data set includes them,
// else from the first regression coefficient) from the row's place
// inputMap (the row holds Gamma1 .. GammaK, then the step's parameters).
void spline_prior_values(const ProcContext* ctx, const double* row, double* values) {
    const BayesRecord* b = ctx->requests.bayes;
    const BayesRun& run = bayes_run(ctx);
    const SplineModel* m = run.splineModel;
    const std::int32_t first = spline_included(*b) ? 0 : m->splineCount;
    for (std::int32_t i = first; i < m->totalCount; ++i) values[i - first] = row[m->inputMap[i]];
}

// The data set's prior over K + q coefficients split into the spline
// coefficients' prior (precisions with the whole precision and mean
// vectors, or a covariance with the whole matrix, its leading K rows the
// spline block) and the regression coefficients'; a covariance that ties a
// spline and a regression coefficient keeps the whole matrix as the joint
// prior.
void split_spline_block(ProcContext* ctx, BayesRun& run, std::int32_t K, std::int32_t q) {
    const BayesRecord* b = ctx->requests.bayes;
    const LeadingBlock lead = split_leading_block(ctx, run, K, q);
    if (lead.joint) return;
    NormalPrior& p = run.coeffPrior->spline;
    p.data = b->coeffPriorData;
    p.means = lead.means;
    if (lead.covariance) {
        p.form = PriorForm::Covariance;
        p.covariance = lead.matrix;
    } else {
        p.form = PriorForm::Precisions;
        p.precisions = lead.precisions;
    }
}

std::int32_t spline_prior_from_data_set(ProcContext* ctx, BayesRun& run, const CoefficientSet& set) {
    const BayesRecord* b = ctx->requests.bayes;
    const bool included = spline_included(*b);
    PriorCoefficients coefficients;
    coefficients.count = included ? set.splineCount + set.regressionCount : set.regressionCount;
    coefficients.names = included ? set.names : set.names + set.splineCount;
    coefficients.row = run.sampleRow;
    coefficients.rowLength = run.splineModel->knotCount + step_parameter_count(ctx);
    coefficients.map = &spline_prior_values;
    if (read_coefficient_prior_data_set(ctx, run, coefficients) != 0) return 1;
    if (included) split_spline_block(ctx, run, set.splineCount, set.regressionCount);
    return 0;
}

// The prior data set of a model whose coefficients the set's inputMap
// takes from a row of the step's parameters (the frailty model's).
std::int32_t mapped_prior_from_data_set(ProcContext* ctx, BayesRun& run, const CoefficientSet& set) {
    PriorCoefficients coefficients;
    coefficients.count = set.regressionCount;
    coefficients.names = set.names;
    coefficients.row = run.sampleRow;
    coefficients.rowLength = step_parameter_count(ctx);
    coefficients.map = set.inputMap;
    return read_coefficient_prior_data_set(ctx, run, coefficients);
}

// The spline coefficients' own data set's row: the reader leaves Gamma1 ..
// GammaK in the row's leading places.
void leading_spline_values(const ProcContext* ctx, const double* row, double* values) {
    std::copy_n(row, bayes_run(ctx).splineModel->splineCount, values);
}

// The spline coefficients' prior from their own data set (the hazard
// prior's, bound by SetSplinePriorRead), read as a coefficient prior's over
// Gamma1 .. GammaK: forms 12 and 15 (precisions, with means) or 13 and 14
// (a covariance, with means). 0, or 1 after the data set's message.
std::int32_t spline_prior_data_set(ProcContext* ctx, BayesRun& run, const CoefficientSet& set) {
    const HazardPrior* h = run.hazardPrior;
    PriorCoefficients coefficients;
    coefficients.count = set.splineCount;
    coefficients.names = set.names;
    coefficients.row = run.sampleRow;
    coefficients.rowLength = set.splineCount;
    coefficients.map = &leading_spline_values;
    coefficients.data = h->data;
    coefficients.reader = ctx->bayesSetup->hazardPriorReader;
    coefficients.named = ctx->bayesSetup->hazardPriorNameVar != 0;
    PriorRows rows;
    if (coefficients.reader == nullptr || read_prior_data_set(ctx, coefficients, rows) != 0) return 1;
    NormalPrior& p = run.coeffPrior->spline;
    p.data = h->data;
    p.form = rows.form;
    p.means = rows.means;
    p.precisions = rows.precisions;
    p.covariance = rows.covariance;
    return 0;
}

}  // namespace

std::int32_t model_prior_data_set(ProcContext* ctx, BayesRun& run, const CoefficientSet& set) {
    return set.inputMap != nullptr ? mapped_prior_from_data_set(ctx, run, set) : spline_prior_from_data_set(ctx, run, set);
}

CoeffPriorRows model_prior_rows(const ProcContext* ctx, const BayesRun& run, const CoefficientSet& set) {
    const BayesRecord* b = ctx->requests.bayes;
    const bool included = spline_included(*b);
    CoeffPriorRows rows;
    const std::int32_t first = included ? 0 : set.splineCount;
    rows.names = set.names + first;
    rows.count = set.splineCount + set.regressionCount - first;
    rows.nameWidth = name_width(set, first, rows.count);
    rows.joint = run.coeffPrior->joint;
    // Shown from the whole vectors and matrix when the spline coefficients
    // are included (the spline prior holds them), in the form of the
    // regression coefficients' prior.
    rows.shown = included && !rows.joint ? run.coeffPrior->spline : run.coeffPrior->coefficients;
    rows.shown.form = run.coeffPrior->coefficients.form;
    rows.jointTitle = msg::label::kJointCoeffPriorTitle;
    return rows;
}

std::int32_t read_spline_coefficient_prior(ProcContext* ctx, BayesRun& run, const CoefficientSet& set) {
    const BayesRecord* b = ctx->requests.bayes;
    const HazardPrior* h = run.hazardPrior;
    if (spline_included(*b)) return 0;  // read with the coefficient prior
    if (h == nullptr) return 0;
    if (h->logHazardKind == LogHazardPriorKind::NormalInput) return spline_prior_data_set(ctx, run, set);
    NormalPrior& p = run.coeffPrior->spline;
    if (h->logHazardKind == LogHazardPriorKind::NormalRelativeVariance) {
        p.form = PriorForm::Precisions;
        return relative_precisions(ctx, h->scalar1, set, &p.precisions);
    }
    p.form = PriorForm::CommonPrecision;
    p.precision = prior_precision_of_variance(h->scalar1);
    return 0;
}

void print_spline_coefficient_prior(ProcContext* ctx, const BayesRun& run, const CoefficientSet& set) {
    const BayesRecord* b = ctx->requests.bayes;
    const NormalPrior& p = run.coeffPrior->spline;
    if (p.form == PriorForm::Flat || spline_included(*b)) return;  // shown in the CoeffPrior table
    const std::int32_t K = set.splineCount;
    const bool covariance = p.form == PriorForm::Covariance;
    OutputObject* o = nullptr;
    // Mean, then Precision or the row of the covariance (a cell a column).
    double* row = run.writeRow;
    create_data_object(ctx->report.outputManager, &o, literal_text("HazardPrior"),
                       label_text(covariance ? msg::label::kSplineNormalPriorTitle : msg::label::kIndepNormalCoeffPriorTitle));
    add_column(o, text_column("Parameter", kPriorNameWidth, ctx->report.textBuffer));
    add_column(o, number_column("Mean", &row[0]));
    if (!covariance) add_column(o, number_column("Precision", &row[1]));
    for (std::int32_t j = 0; covariance && j < K; ++j) {
        ColumnSpec c = number_column("", &row[1 + j]);
        c.name = kvttxt(set.names[j].text, set.names[j].length);
        c.label = c.name;
        c.generic = literal_text("GenericVariable");
        add_column(o, c);
    }
    end_columns(o);
    begin_table(ctx, o, covariance ? "Stat.Tavro.NormalSplineParmPrior" : "Stat.Tavro.HazardPrior");
    for (std::int32_t i = 0; i < K; ++i) {
        put_name(ctx, set.names[i], kPriorNameWidth);
        row[0] = prior_mean(p, i);
        if (covariance)
            for (std::int32_t j = 0; j < K; ++j) row[1 + j] = prior_covariance(p, i, j);
        else row[1] = prior_precision(p, i);
        add_table_row(o);
    }
    finish_table(ctx, o);
}

double prior_penalty(const BayesRun& run, const double* theta, std::int32_t S, std::int32_t n) {
    const CoefficientPrior& prior = *run.coeffPrior;
    if (prior.joint) return prior_half_form(prior.coefficients, theta, n, run.priorWork);
    const double penalty = prior_half_form(prior.coefficients, theta + S, n - S, run.priorWork);
    return prior_half_form(prior.spline, theta, S, run.priorWork, nullptr, penalty);
}

bool spline_prior_flat(const BayesRun& run) { return run.coeffPrior->spline.form == PriorForm::Flat && !run.coeffPrior->joint; }

bool regression_prior_flat(const BayesRun& run) { return run.coeffPrior->coefficients.form == PriorForm::Flat; }

bool prior_relative_to_variance(const BayesRecord& b, const BayesRun& run, bool spline) {
    if (!spline) return b.coeffPriorKind == CoeffPriorKind::RelativeVariance;
    const HazardPrior* h = run.hazardPrior;
    return !spline_included(b) && h != nullptr && h->logHazardKind == LogHazardPriorKind::NormalRelativeVariance;
}

void refuse_improper_posterior(ProcContext* ctx, const ParameterName& name) {
    stop_group(ctx, kExitImproperPosterior, msg::kImproperPosterior,
               {MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length)});
}

std::int32_t factor_prior_covariances(ProcContext* ctx, BayesRun& run, std::int32_t S, std::int32_t n) {
    CoefficientPrior& prior = *run.coeffPrior;
    const double tolerance = ctx->model.singular;
    if (factor_normal_prior(ctx, prior.spline, S, tolerance) != 0) return 1;
    return factor_normal_prior(ctx, prior.coefficients, prior.joint ? n : n - S, tolerance);
}

}  // namespace tavro
