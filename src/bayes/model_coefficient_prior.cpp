/*
 * Sets up the priors of a spline model's regression and spline coefficients, prints both as tables
 * and evaluates their penalty. GetCoeffPrior and read_spline_coefficient_prior store each prior's
 * form in the BayesRecord; printing and the penalty choose their branches from that form, so they
 * have to run afterwards. The regression table takes two steps: SetCoeffPriorTable ties its
 * columns to shared buffers, and PrintCoeffPrior refills those buffers row by row. Names and
 * parameter vectors hold the spline coefficients first, then the regression coefficients.
 */
#include "bayes/model_coefficient_prior.h"

#include <algorithm>
#include <cstring>

#include "bayes/bayes_names.h"
#include "bayes/coefficient_prior.h"
#include "bayes/prior_data_set.h"
#include "bayes/spline_model.h"
#include "host/packed.h"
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
// The reciprocal of kSmallestVariance, so that precision_of makes no jump where the cap takes
// over.
constexpr double kLargestPrecision = 6.703903961555868e153;
constexpr std::int32_t kPriorNameWidth = 9;
// The letters of "Constant", which PrintCoeffPrior copies without a terminator.
constexpr std::int32_t kConstantWidth = 8;

// Tells which field of SplineCoeffPrior is filled: precision, shared by the spline coefficients,
// or precisions, one for each.
enum SplineForm : std::int32_t { kSplineCommonPrecision = 11, kSplinePrecisions = 12 };

// A variance of 0.01 gives 100; a variance of 0 gives the cap instead of a division by zero.
double precision_of(double variance) { return variance > kSmallestVariance ? 1.0 / variance : kLargestPrecision; }

// Each prior variance is factor times the squared standard error: factor 10 with standard error
// 0.5 gives 2.5, hence precision 0.4. A standard error of 0 ends at the capped precision. The
// array belongs to the group pool; a count of 0 gives null.
double* relative_precisions(ProcContext* ctx, double factor, const double* stdErrors, std::int32_t count) {
    if (count == 0) return nullptr;
    auto* v = pool_new<double>(ctx->host.groupPool, count);
    for (std::int32_t i = 0; i < count; ++i) v[i] = precision_of(factor * stdErrors[i] * stdErrors[i]);
    return v;
}

// SetCoeffPriorTable and PrintCoeffPrior both take the width from here, and must be given the same
// names, so that the padded cell fills the declared column exactly.
std::int32_t name_width(const CoefficientSet& set, std::int32_t from, std::int32_t count) {
    std::int64_t w = kPriorNameWidth;
    for (std::int32_t i = 0; i < count; ++i) w = std::max(w, set.names[from + i].length);
    return static_cast<std::int32_t>(w);
}

// The cell has a fixed width and no terminator: without the blanks a short name would keep the
// tail of the row before. A name longer than width is cut.
void put_name(ProcContext* ctx, const ParameterName& name, std::int32_t width) {
    char* cell = ctx->report.textBuffer;
    std::memset(cell, ' ', static_cast<std::size_t>(width));
    std::memcpy(cell, name.text, static_cast<std::size_t>(std::min<std::int64_t>(name.length, width)));
}

bool covariance_form(CoeffKind k) { return k == CoeffKind::Covariance || k == CoeffKind::CovarianceMeans; }

// A prior data set's row as the spline model's coefficients: the estimable
// regression coefficient i from the row's place inputMap[S + i] (the row
// holds K places for the spline coefficients, then the step's parameters).
void spline_prior_values(const ProcContext* ctx, const double* row, double* values) {
    const SplineModel* m = ctx->requests.bayes->splineModel;
    // With splineCount 4 and inputMap[4] = 7, values[0] comes from row[7].
    for (std::int32_t i = 0; i < m->regressionCount; ++i) values[i] = row[m->inputMap[m->splineCount + i]];
}

// Only regression coefficients are read, so the names start past the spline ones, while rowLength
// still spans the whole row that spline_prior_values picks from.
std::int32_t spline_prior_from_data_set(ProcContext* ctx, const CoefficientSet& set) {
    BayesRecord* b = ctx->requests.bayes;
    PriorCoefficients coefficients;
    coefficients.count = set.regressionCount;
    coefficients.names = set.names + set.splineCount;
    coefficients.row = b->sampleRow;
    coefficients.rowLength = b->splineModel->knotCount + step_parameter_count(ctx);
    coefficients.map = &spline_prior_values;
    return read_prior_data_set(ctx, coefficients);
}

}  // namespace

// Settles coeffKind and the values that go with it. The uniform and variance forms return 0; a
// prior data set passes on its reader's result.
std::int32_t GetCoeffPrior(ProcContext* ctx, const CoefficientSet& set) {
    BayesRecord* b = ctx->requests.bayes;
    b->jointCoeffPrior = 0;
    // Cleared so that means from an earlier call are not taken up again: PrintCoeffPrior reads
    // null as a mean of 0.
    b->coeffMeans = nullptr;
    b->coeffCovariance = nullptr;
    // Work area that prior_penalty hands to coefficient_prior_term; it has at least one element
    // even without regression coefficients.
    b->priorWork = pool_new<double>(ctx->host.groupPool, std::max(set.regressionCount, 1));
    switch (b->coeffPriorKind) {
    case CoeffPriorKind::Unset: b->coeffKind = CoeffKind::Uniform; return 0;
    case CoeffPriorKind::Variance:
        b->coeffPrecision = precision_of(b->coeffPriorVariance);
        b->coeffKind = CoeffKind::CommonPrecision;
        return 0;
    case CoeffPriorKind::RelativeVariance:
        b->coeffPrecisions = relative_precisions(ctx, b->coeffPriorVariance, set.regressionStdErrors, set.regressionCount);
        b->coeffKind = CoeffKind::Precisions;
        return 0;
    case CoeffPriorKind::Input: break;
    }
    return spline_prior_from_data_set(ctx, set);
}

// Needs coeffKind settled, since it decides both title and columns. The columns are given the
// addresses of cells, whose values PrintCoeffPrior writes later.
void SetCoeffPriorTable(ProcContext* ctx, const CoefficientSet& set) {
    BayesRecord* b = ctx->requests.bayes;
    const bool covariance = covariance_form(b->coeffKind);
    const Message title = b->coeffKind == CoeffKind::Uniform ? msg::label::kUniformCoeffPriorTitle
                          : covariance                      ? msg::label::kNormalCoeffPriorTitle
                                                            : msg::label::kIndepNormalCoeffPriorTitle;
    OutputObject* o = create_data_object(ctx->report.outputManager, &b->priorTable, literal_text("CoeffPrior"), label_text(title));
    const std::int32_t width = name_width(set, set.splineCount, set.regressionCount);
    add_column(o, text_column("Parameter", width, ctx->report.textBuffer));
    // The numeric cells: Mean, then Precision or the covariance row.
    double* row = b->writeRow;
    if (b->coeffKind == CoeffKind::Uniform) {
        add_column(o, text_column("Prior", kConstantWidth, ctx->report.labelBuffer));
    } else if (!covariance) {
        add_column(o, number_column("Mean", &row[0]));
        add_column(o, number_column("Precision", &row[1]));
    } else {
        add_column(o, number_column("Mean", &row[0]));
        // With q coefficients a row takes 1 + q cells of writeRow, the mean and then q
        // covariances.
        for (std::int32_t j = 0; j < set.regressionCount; ++j) {
            const ParameterName& name = set.names[set.splineCount + j];
            ColumnSpec c = number_column("", &row[1 + j]);
            c.name = kvttxt(name.text, name.length);
            c.label = c.name;
            c.generic = literal_text("GenericVariable");
            add_column(o, c);
        }
    }
    end_columns(o);
}

// SetCoeffPriorTable must have run for the same set and coeffKind. Each add_table_row sends what
// the buffers hold at that moment, so a row's cells are all filled before it.
void PrintCoeffPrior(ProcContext* ctx, const CoefficientSet& set) {
    BayesRecord* b = ctx->requests.bayes;
    const bool covariance = covariance_form(b->coeffKind);
    const char* path = b->coeffKind == CoeffKind::Uniform ? "Stat.Tavro.UniformCoeffPrior"
                       : covariance                      ? "Stat.Tavro.NormalCoeffPrior"
                                                         : "Stat.Tavro.IndepNormalCoeffPrior";
    begin_table(ctx, b->priorTable, path);
    const std::int32_t width = name_width(set, set.splineCount, set.regressionCount), q = set.regressionCount;
    // Filled once, as the text is the same in each row; only the uniform prior's table has a
    // column on this buffer.
    std::memcpy(ctx->report.labelBuffer, "Constant", kConstantWidth);
    double* row = b->writeRow;
    for (std::int32_t i = 0; i < q; ++i) {
        put_name(ctx, set.names[set.splineCount + i], width);
        row[0] = b->coeffMeans != nullptr ? b->coeffMeans[i] : 0.0;
        switch (b->coeffKind) {
        case CoeffKind::CommonPrecision: row[1] = b->coeffPrecision; break;
        case CoeffKind::Precisions:
        case CoeffKind::PrecisionsMeans: row[1] = b->coeffPrecisions[i]; break;
        case CoeffKind::Covariance:
        case CoeffKind::CovarianceMeans:
            // The matrix is stored packed but printed in full: for q = 2, row 0 shows elements
            // (0,0) and (0,1), row 1 shows (1,0) and (1,1), the off-diagonal one being the same
            // stored value.
            for (std::int32_t j = 0; j < q; ++j) row[1 + j] = b->coeffCovariance[packed_index_sym(i, j)];
            break;
        default: row[1] = missing_value(); break;
        }
        add_table_row(b->priorTable);
    }
    finish_table(ctx, b->priorTable);
}

// Without a hazard prior splineCoeffPrior stays null, which the printing and prior_penalty both
// take as no prior on the spline coefficients. The meaning of scalar1 depends on the kind: a
// factor on squared standard errors for the relative variance, otherwise the common variance
// itself.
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

// Creates, fills and finishes its table in one call, with the numeric cells in the report's
// rowValues rather than in writeRow.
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
        // The spline prior is centred at 0, which is why prior_penalty squares theta itself and
        // not a deviation from a mean.
        row[0] = 0.0;
        row[1] = p->form == kSplineCommonPrecision ? p->precision : p->precisions[i];
        add_table_row(o);
    }
    finish_table(ctx, o);
}

// theta holds S spline coefficients and then n - S regression coefficients. The spline part is
// half the sum of precision times squared coefficient, a normal's minus log density without its
// constant: precision 4 with theta 1 and 0.5 adds 0.5 * 4 * 1.25 = 2.5.
double prior_penalty(const BayesRecord& b, const double* theta, std::int32_t S, std::int32_t n) {
    double penalty = coefficient_prior_term(b, theta + S, n - S, b.priorWork);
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
