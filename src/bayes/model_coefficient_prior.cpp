#include "bayes/model_coefficient_prior.h"

#include <algorithm>
#include <cstring>

#include "common/current_step.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// Precisions that would be infinite are held here.
constexpr double kSmallestVariance = 1.491668147e-154;
constexpr double kLargestPrecision = 6.703903961555868e153;
constexpr std::int32_t kPriorNameWidth = 9;
constexpr std::int32_t kConstantWidth = 8;

enum CoeffForm : std::int32_t { kUniform = 0, kCommonPrecision = 1, kPrecisions = 2 };
enum SplineForm : std::int32_t { kSplineCommonPrecision = 11, kSplinePrecisions = 12 };

double precision_of(double variance) { return variance > kSmallestVariance ? 1.0 / variance : kLargestPrecision; }

double* relative_precisions(ProcContext* ctx, double factor, const double* stdErrors, std::int32_t count) {
    if (count == 0) return nullptr;
    auto* v = pool_new<double>(ctx->host.groupPool, count);
    for (std::int32_t i = 0; i < count; ++i) v[i] = precision_of(factor * stdErrors[i] * stdErrors[i]);
    return v;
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

}  // namespace

std::int32_t GetCoeffPrior(ProcContext* ctx, const CoefficientSet& set) {
    BayesRecord* b = ctx->requests.bayes;
    b->jointCoeffPrior = 0;
    b->coeffMeans = nullptr;
    b->coeffCovariance = nullptr;
    switch (b->coeffPriorKind) {
    case CoeffPriorKind::Unset: b->coeffPriorForm = kUniform; return 0;
    case CoeffPriorKind::Variance:
        b->coeffPrecision = precision_of(b->coeffPriorVariance);
        b->coeffPriorForm = kCommonPrecision;
        return 0;
    case CoeffPriorKind::RelativeVariance:
        b->coeffPrecisions = relative_precisions(ctx, b->coeffPriorVariance, set.regressionStdErrors, set.regressionCount);
        b->coeffPriorForm = kPrecisions;
        return 0;
    case CoeffPriorKind::Input: break;
    }
    stage_not_available(ctx, "COEFFPRIOR=NORMAL(INPUT=) with a spline baseline");
}

void SetCoeffPriorTable(ProcContext* ctx, const CoefficientSet& set) {
    BayesRecord* b = ctx->requests.bayes;
    const Message title = b->coeffPriorForm == kUniform ? msg::label::kUniformCoeffPriorTitle : msg::label::kIndepNormalCoeffPriorTitle;
    OutputObject* o = create_data_object(ctx->report.outputManager, &b->priorTable, literal_text("CoeffPrior"), label_text(title));
    const std::int32_t width = name_width(set, set.splineCount, set.regressionCount);
    add_column(o, text_column("Parameter", width, ctx->report.textBuffer));
    double* row = ctx->report.rowValues;
    if (b->coeffPriorForm == kUniform) {
        add_column(o, text_column("Prior", kConstantWidth, ctx->report.labelBuffer));
    } else {
        add_column(o, number_column("Mean", &row[0]));
        add_column(o, number_column("Precision", &row[1]));
    }
    end_columns(o);
}

void PrintCoeffPrior(ProcContext* ctx, const CoefficientSet& set) {
    BayesRecord* b = ctx->requests.bayes;
    const char* path = b->coeffPriorForm == kUniform ? "Stat.Tavro.UniformCoeffPrior" : "Stat.Tavro.IndepNormalCoeffPrior";
    begin_table(ctx, b->priorTable, path);
    const std::int32_t width = name_width(set, set.splineCount, set.regressionCount);
    std::memcpy(ctx->report.labelBuffer, "Constant", kConstantWidth);
    double* row = ctx->report.rowValues;
    for (std::int32_t i = 0; i < set.regressionCount; ++i) {
        put_name(ctx, set.names[set.splineCount + i], width);
        row[0] = 0.0;
        row[1] = b->coeffPriorForm == kCommonPrecision ? b->coeffPrecision
                 : b->coeffPriorForm == kPrecisions    ? b->coeffPrecisions[i]
                                                       : missing_value();
        add_table_row(b->priorTable);
    }
    finish_table(ctx, b->priorTable);
}

std::int32_t read_spline_coefficient_prior(ProcContext* ctx, const CoefficientSet& set) {
    BayesRecord* b = ctx->requests.bayes;
    const HazardPrior* h = b->hazardPrior;
    b->splineCoeffPrior = nullptr;
    if (h == nullptr) return 0;
    if (h->logHazardKind == LogHazardPriorKind::NormalInput) stage_not_available(ctx, "SPLINE(PRIOR=NORMAL(INPUT=))");
    auto* p = pool_new<SplineCoeffPrior>(ctx->host.groupPool);
    if (h->logHazardKind == LogHazardPriorKind::NormalRelativeVariance) {
        p->form = kSplinePrecisions;
        p->precisions = relative_precisions(ctx, h->scalar1, set.splineStdErrors, set.splineCount);
    } else {
        p->form = kSplineCommonPrecision;
        p->precision = precision_of(h->scalar1);
    }
    b->splineCoeffPrior = p;
    return 0;
}

void print_spline_coefficient_prior(ProcContext* ctx, const CoefficientSet& set) {
    BayesRecord* b = ctx->requests.bayes;
    const SplineCoeffPrior* p = b->splineCoeffPrior;
    if (p == nullptr) return;
    OutputObject* o = nullptr;
    double* row = ctx->report.rowValues;
    create_data_object(ctx->report.outputManager, &o, literal_text("HazardPrior"), label_text(msg::label::kIndepNormalCoeffPriorTitle));
    add_column(o, text_column("Parameter", kPriorNameWidth, ctx->report.textBuffer));
    add_column(o, number_column("Mean", &row[0]));
    add_column(o, number_column("Precision", &row[1]));
    end_columns(o);
    begin_table(ctx, o, "Stat.Tavro.HazardPrior");
    for (std::int32_t i = 0; i < set.splineCount; ++i) {
        put_name(ctx, set.names[i], kPriorNameWidth);
        row[0] = 0.0;
        row[1] = p->form == kSplineCommonPrecision ? p->precision : p->precisions[i];
        add_table_row(o);
    }
    finish_table(ctx, o);
}

double prior_penalty(const BayesRecord& b, const double* theta, std::int32_t S, std::int32_t n) {
    double penalty = 0.0;
    const double* beta = theta + S;
    const std::int32_t q = n - S;
    if (b.coeffPriorForm == kCommonPrecision) {
        double s = 0.0;
        for (std::int32_t i = 0; i < q; ++i) s += beta[i] * beta[i];
        penalty += 0.5 * b.coeffPrecision * s;
    } else if (b.coeffPriorForm == kPrecisions) {
        for (std::int32_t i = 0; i < q; ++i) penalty += 0.5 * b.coeffPrecisions[i] * beta[i] * beta[i];
    }
    if (const SplineCoeffPrior* p = b.splineCoeffPrior) {
        if (p->form == kSplineCommonPrecision) {
            double s = 0.0;
            for (std::int32_t i = 0; i < S; ++i) s += theta[i] * theta[i];
            penalty += 0.5 * p->precision * s;
        } else if (p->form == kSplinePrecisions) {
            for (std::int32_t i = 0; i < S; ++i) penalty += 0.5 * p->precisions[i] * theta[i] * theta[i];
        }
    }
    return penalty;
}

}  // namespace tavro
