/*
 * Fills and prints the table of parameter estimates, one row per design column of each listed
 * effect, with an offset row last when the model has one. A single row buffer is refilled for each
 * parameter: tvgppe writes its texts, estimate_statistics its numbers, and only then is the row
 * added to the table. Standard errors come from the covariance the caller passes, so the same code
 * serves the model-based and the sandwich table, while estimates come from the fit record.
 * Whatever cannot be computed is left missing.
 */
#include "fit/parameter_estimates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/group_model.h"
#include "tables/table_printing.h"
#include "host/data_set.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "inference/hazard_rule.h"
#include "inference/profile_limits.h"
#include "linalg/dense/packed_matrix.h"
#include "prob/gamma.h"
#include "prob/normal.h"

namespace tavro {

namespace {

constexpr double kLargestExponent = 709.782712893384;
// Below this a variance counts as zero: the standard error becomes 0, and chi-square and p-value
// stay missing, since they would divide by it.
constexpr double kTinyVariance = 1.491668147e-154;
// Caps only the NRows value handed to the template; the rows written are not limited by it.
constexpr std::int32_t kMostRows = 5;

// Gives missing instead of infinity on overflow. A NaN fails the comparison and also comes back as
// missing.
double safe_exp(double x) { return x < kLargestExponent ? std::exp(x) : missing_value(); }

void clear_statistics(EstimateRow* row) {
    const double m = missing_value();
    row->stdErr = row->chiSquare = row->pValue = row->stdErrRatio = m;
    row->hazardRatio = row->hrLowerWald = row->hrUpperWald = row->hrLowerPL = row->hrUpperPL = m;
}

// The log hazard ratio and its standard error by the rule.
void log_hazard(const ProcContext* ctx, const double* cov, std::int32_t j, std::int32_t first, std::int32_t count,
                HazardRule rule, double se, double* eta, double* s) {
    *eta = ctx->fit.beta[j];
    *s = se;
    // Under other rules the log ratio is the coefficient itself. Under effect coding the omitted
    // level's coefficient is minus the sum of the others, so comparing level j with it adds that
    // whole sum to beta j.
    if (rule != HazardRule::EffectContrast) return;
    const std::int32_t p = ctx->design.parameterCount;
    std::vector<double> c(static_cast<std::size_t>(p), 0.0);
    for (std::int32_t k = first; k < first + count; ++k) {
        c[static_cast<std::size_t>(k)] = 1.0;
        *eta += ctx->fit.beta[k];
    }
    // Column j is counted twice, once in the sum and once for itself. With coefficients 0.3 and
    // 0.5 and j the first, eta = 0.3 + 0.3 + 0.5 = 1.1 and c = (2, 1), so the variance is 4 V11 +
    // 4 V12 + V22.
    c[static_cast<std::size_t>(j)] += 1.0;
    double v = 0.0;
    zqform(cov, p, c.data(), 1, &v, nullptr, 0);
    *s = v > 0.0 ? std::sqrt(v) : 0.0;
}

// The ClassVal fields of column j (of the effect's columns): the levels of
// its constructed components, then of its CLASS variables, each in its
// field behind the Parameter part.
void class_values(const ModelSpec* spec, const ModelEffect& e, std::int32_t column, EstimateRow* row) {
    if (e.columnLevels == nullptr) return;
    const std::int32_t components = std::min(e.constructedCompCount + e.classCompCount, row->classValueColumns);
    char* field = row->rowText + row->parameterWidth;
    for (std::int32_t c = 0; c < components; ++c) {
        const std::int32_t width = row->classValueWidths[c];
        if (width > 0) {
            const LevelText t = component_text(spec, e, column, c);
            if (t.text != nullptr && t.length > 0)
                std::memcpy(field, t.text, static_cast<std::size_t>(std::clamp(t.length, 0, width)));
        }
        // Advances even when a component has no text, so that later levels stay in their own
        // fields.
        field += std::max(width, 0);
    }
}

// The OFFSET row: estimate 1 with DF 0 and standard error 0, the rest
// missing; its label is the variable's (blanks when it has none).
void offset_row(ProcContext* ctx, EstimateRow* row) {
    const VariableDescriptor* v = ctx->levelBlock.offsetVariable != nullptr ? ctx->levelBlock.offsetVariable->variable : nullptr;
    // Without an offset variable no row is added.
    if (v == nullptr) return;
    std::memset(row->rowText, ' ', static_cast<std::size_t>(row->rowTextWidth));
    std::memcpy(row->rowText, v->name, static_cast<std::size_t>(std::min<std::int32_t>(v->nameLength, row->rowTextWidth)));
    clear_statistics(row);
    row->df = 0.0;
    row->estimate = 1.0;
    row->stdErr = 0.0;
    if (row->labelText != nullptr) {
        std::memset(row->labelText, ' ', 256);
        if (v->label != nullptr)
            std::memcpy(row->labelText, v->label, static_cast<std::size_t>(std::clamp(v->labelLength, 0, 256)));
    }
    add_table_row(ctx->report.parameterEstimatesTable);
}

}  // namespace

bool estimate_statistics(const ProcContext* ctx, const double* cov, bool robust, std::int32_t j, std::int32_t first,
                         std::int32_t count, HazardRule rule, double z, EstimateRow* row) {
    clear_statistics(row);
    row->estimate = ctx->fit.beta[j];
    // A parameter that was not estimated keeps its coefficient with DF 0 and returns true, so that
    // it does not count as lacking a hazard ratio.
    if (ctx->likelihood.paramStatus[j] == '0') {
        row->df = 0.0;
        return true;
    }
    row->df = 1.0;
    const double v = cov[packed_index(j, j)];
    if (v < kTinyVariance) {
        row->stdErr = 0.0;
    } else {
        row->stdErr = std::sqrt(v);
        // An estimate of 0.5 with standard error 0.25 gives (0.5 / 0.25) squared = 4, on 1 degree
        // of freedom.
        row->chiSquare = (row->estimate / row->stdErr) * (row->estimate / row->stdErr);
        row->pValue = zpgx2(row->chiSquare, 1);
    }
    if (robust) {
        const double vModel = ctx->fit.covariance[packed_index(j, j)];
        // Robust over model-based standard error: variances 0.09 and 0.04 give 1.5. A model
        // variance of zero leaves the ratio missing.
        if (v >= 0.0 && vModel > 0.0) row->stdErrRatio = std::sqrt(v / vModel);
    }
    if (rule == HazardRule::None) return false;
    double eta = 0.0;
    double s = 0.0;
    log_hazard(ctx, cov, j, first, count, rule, row->stdErr, &eta, &s);
    row->hazardRatio = safe_exp(eta);
    // The limits are formed on the log scale and then exponentiated, each guarded separately: an
    // upper limit can overflow to missing while the ratio itself is finite.
    if (z > 0.0) {
        row->hrLowerWald = safe_exp(eta - z * s);
        row->hrUpperWald = safe_exp(eta + z * s);
    }
    const ProfileLimits* pl = ctx->fit.profileLimits;
    // Profile limits are held per column on the log scale, so they need only exponentiating;
    // columns beyond those profiled stay missing.
    if (has_any(ctx->model.riskLimits, RiskLimits::Profile) && pl != nullptr && pl->lower != nullptr && j < pl->columns) {
        row->hrLowerPL = is_missing(pl->lower[j]) ? missing_value() : safe_exp(pl->lower[j]);
        row->hrUpperPL = is_missing(pl->upper[j]) ? missing_value() : safe_exp(pl->upper[j]);
    }
    return true;
}

std::int32_t tvgppe(ProcContext* ctx, const double* cov, std::int32_t robust, std::int32_t both) {
    EstimateRow* row = ctx->report.estimateRow;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (ctx->report.parameterEstimatesTable == nullptr || row == nullptr || spec == nullptr) return 0;
    const char* path = both == 0 ? "Stat.Tavro.ParameterEstimates" : robust != 0 ? "Stat.Tavro.ParmEst2" : "Stat.Tavro.ParmEst1";
    char confidence[32];
    const int n = std::snprintf(confidence, sizeof confidence, "%g", (1.0 - ctx->model.modelAlpha) * 100.0);
    begin_table(ctx, ctx->report.parameterEstimatesTable, path,
                {TemplateVariable{.name = "Confidence", .text = confidence, .length = n},
                 TemplateVariable{.name = "NRows", .number = std::min(ctx->design.parameterCount, kMostRows)}});
    // An alpha of 0.05 gives the normal quantile at 0.975, about 1.96. Zero tells
    // estimate_statistics to skip the Wald limits.
    const double z = !is_empty(ctx->model.riskLimits) ? zprobit(1.0 - ctx->model.modelAlpha / 2.0) : 0.0;
    const bool glm = spec->coding == ClassCoding::Glm;
    std::int32_t noRatio = 0;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (!effect_listed(ctx->model.effectStatus, e)) continue;
        const ModelEffect& effect = spec->effects[e];
        std::memset(row->rowText, ' ', static_cast<std::size_t>(row->rowTextWidth));
        std::memcpy(row->rowText, effect.name, std::min<std::size_t>(std::strlen(effect.name), row->parameterWidth));
        const HazardRule rule = hazard_rule(spec, ctx->model.effectStatus, e, glm);
        for (std::int32_t j = effect.firstColumn; j < effect.firstColumn + effect.columnCount; ++j) {
            // Blanks only what lies behind the effect name, which is written once per effect and
            // must survive for all its columns; otherwise level texts of the preceding column
            // could show through.
            std::memset(row->rowText + row->parameterWidth, ' ',
                        static_cast<std::size_t>(row->rowTextWidth - row->parameterWidth));
            class_values(spec, effect, j - effect.firstColumn, row);
            // Once set, the flag stays set: one estimated parameter without a ratio is enough.
            if (!estimate_statistics(ctx, cov, robust != 0, j, effect.firstColumn, effect.columnCount, rule, z, row)) noRatio = 1;
            if (ctx->design.parameterLabelWidth != 0 && ctx->design.parameterLabels != nullptr) {
                // A BY group whose CLASS levels are fewer has labels of its own.
                const ParameterName* labels =
                    ctx->design.groupParameterLabels != nullptr ? ctx->design.groupParameterLabels : ctx->design.parameterLabels;
                const ParameterName& l = labels[j];
                std::memset(row->labelText, ' ', 256);
                std::memcpy(row->labelText, l.text, static_cast<std::size_t>(std::min<std::int64_t>(l.length, 256)));
            }
            add_table_row(ctx->report.parameterEstimatesTable);
        }
    }
    if (ctx->model.offsetPresent) offset_row(ctx, row);
    finish_table(ctx, ctx->report.parameterEstimatesTable);
    return noRatio;
}

}  // namespace tavro
