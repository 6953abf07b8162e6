// The statistics of one row of the ParameterEstimates table.
#include "inference/parameter_estimates.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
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

// The natural logarithm of the largest finite double; exp of anything greater overflows to
// infinity.
constexpr double kLargestExponent = 709.782712893384;
constexpr double kTinyVariance = 1.491668147e-154;

// A NaN fails the comparison and so also gives a missing value, while a very negative x simply
// gives 0.
double safe_exp(double x) { return x < kLargestExponent ? std::exp(x) : missing_value(); }

// The log hazard ratio and its standard error by the rule.
void log_hazard(const ProcContext* ctx, const CoxFit& fit, const double* cov, std::int32_t j, std::int32_t first, std::int32_t count,
                HazardRule rule, double se, double* eta, double* s) {
    *eta = fit.beta[j];
    *s = se;
    // Under the other rules the parameter is itself the log hazard ratio, so its estimate and
    // standard error stand.
    if (rule != HazardRule::EffectContrast) return;
    const std::int32_t p = ctx->design.parameterCount;
    std::vector<double> c(static_cast<std::size_t>(p), 0.0);
    for (std::int32_t k = first; k < first + count; ++k) {
        c[static_cast<std::size_t>(k)] = 1.0;
        *eta += fit.beta[k];
    }
    // Column j is counted twice, once in the sum and once for itself. With estimates 0.2 and 0.3
    // and j the first, c is (2, 1) and eta is 0.2 + 0.5 = 0.7, a ratio of about 2.01; the variance
    // is the quadratic form of the same c.
    c[static_cast<std::size_t>(j)] += 1.0;
    double v = 0.0;
    zqform(cov, p, c.data(), 1, &v, nullptr, 0);
    *s = v > 0.0 ? std::sqrt(v) : 0.0;
}

}  // namespace

void clear_statistics(EstimateRow* row) {
    const double m = missing_value();
    row->stdErr = row->chiSquare = row->pValue = row->stdErrRatio = m;
    row->hazardRatio = row->hrLowerWald = row->hrUpperWald = row->hrLowerPL = row->hrUpperPL = m;
}

bool estimate_statistics(const ProcContext* ctx, const CoxFit& fit, const double* cov, bool robust, std::int32_t j, std::int32_t first,
                         std::int32_t count, HazardRule rule, double z, EstimateRow* row) {
    clear_statistics(row);
    row->estimate = fit.beta[j];
    // A parameter that was not estimated keeps its estimate with 0 DF and missing statistics. The
    // return is true because false is kept for an estimated parameter without a ratio.
    if (fit.paramStatus[j] == '0') {
        row->df = 0.0;
        return true;
    }
    row->df = 1.0;
    const double v = cov[packed_index(j, j)];
    // A tiny or negative variance gives a standard error of 0 and leaves the test missing, which
    // avoids dividing by zero. Otherwise, an estimate of 0.5 with standard error 0.25 gives a
    // chi-square of 4.
    if (v < kTinyVariance) {
        row->stdErr = 0.0;
    } else {
        row->stdErr = std::sqrt(v);
        row->chiSquare = (row->estimate / row->stdErr) * (row->estimate / row->stdErr);
        row->pValue = zpgx2(row->chiSquare, 1);
    }
    if (robust) {
        const double vModel = fit.covariance[packed_index(j, j)];
        if (v >= 0.0 && vModel > 0.0) row->stdErrRatio = std::sqrt(v / vModel);
    }
    // Leaving only now keeps the Wald test in the row even when there is no hazard ratio.
    if (rule == HazardRule::None) return false;
    double eta = 0.0;
    double s = 0.0;
    log_hazard(ctx, fit, cov, j, first, count, rule, row->stdErr, &eta, &s);
    row->hazardRatio = safe_exp(eta);
    // The limits are formed on the log scale and then exponentiated, so they are not symmetric
    // about the ratio. Without a positive z they stay missing.
    if (z > 0.0) {
        row->hrLowerWald = safe_exp(eta - z * s);
        row->hrUpperWald = safe_exp(eta + z * s);
    }
    const ProfileLimits* pl = fit.profileLimits;
    if (has_any(ctx->model.riskLimits, RiskLimits::Profile) && pl != nullptr && pl->lower != nullptr && j < pl->columns) {
        // Profile limits are stored on the log scale, and each side is tested by itself, so one
        // missing limit does not remove the other.
        row->hrLowerPL = is_missing(pl->lower[j]) ? missing_value() : safe_exp(pl->lower[j]);
        row->hrUpperPL = is_missing(pl->upper[j]) ? missing_value() : safe_exp(pl->upper[j]);
    }
    return true;
}

}  // namespace tavro
