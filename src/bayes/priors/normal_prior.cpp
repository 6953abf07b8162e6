/*
 * Evaluates a normal prior's term, gradient and second derivative by switching on its form, so
 * that flat, independent and multivariate priors share one interface. For the covariance form
 * factor_normal_prior has to run before prior_half_form or add_prior_precision, since both read
 * the factor and not the covariance. It leaves the covariance as it was, for prior_variance and
 * prior_covariance to read, whereas ComputeCholeskyFactor overwrites the matrix it is given.
 * select_prior copies a prior onto a subset of its coefficients and drops the factor, so a
 * covariance prior has to be factored again afterwards.
 */
#include "bayes/priors/normal_prior.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "bayes/bayes_end.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/packed_matrix.h"
#include "util/host_helpers.h"

namespace tavro {

CoefficientPrior* new_coefficient_prior(ProcContext* ctx) {
    // The empty braces zero the members: both priors start flat with null pointers, and joint is
    // false.
    return new (pool_new<CoefficientPrior>(ctx->host.groupPool)) CoefficientPrior{};
}

double prior_half_form(const NormalPrior& prior, const double* v, std::int32_t n, double* work, double* gradient,
                       double sum) {
    const double* m = prior.means;
    switch (prior.form) {
    case PriorForm::CommonPrecision: {
        const double c = prior.precision;
        double squares = 0.0;
        for (std::int32_t i = 0; i < n; ++i) {
            const double d = m != nullptr ? v[i] - m[i] : v[i];
            squares += d * d;
            // The gradient is that of the log density, hence the minus, while the returned sum is
            // of the negative log density: c = 2 and d = 3 take 6 from gradient[i] and add 9 to
            // the sum.
            if (gradient != nullptr) gradient[i] -= c * d;
        }
        if (std::isfinite(squares)) return sum + 0.5 * c * squares;
        // Beyond 1.3e154 a square overflows, where a wide prior's term does
        // not: the terms (c d) d instead.
        double terms = 0.0;
        // The gradient is already complete, so this second pass leaves it alone. With c = 1e-300
        // and d = 1e160, d * d is infinite but c * d * d is 1e20. A NaN in v also comes here and
        // stays NaN.
        for (std::int32_t i = 0; i < n; ++i) {
            const double d = m != nullptr ? v[i] - m[i] : v[i];
            terms += c * d * d;
        }
        return sum + 0.5 * terms;
    }
    case PriorForm::Precisions: {
        // Twice the sum, so that halving it at the end gives the sum of
        // the halved terms exactly.
        double twice = 2.0 * sum;
        for (std::int32_t i = 0; i < n; ++i) {
            const double d = m != nullptr ? v[i] - m[i] : v[i];
            twice += prior.precisions[i] * d * d;
            if (gradient != nullptr) gradient[i] -= prior.precisions[i] * d;
        }
        return 0.5 * twice;
    }
    case PriorForm::Covariance: {
        double* z = work;
        for (std::int32_t i = 0; i < n; ++i) z[i] = m != nullptr ? v[i] - m[i] : v[i];
        zchol2(n, prior.factor, z);
        double squares = 0.0;
        for (std::int32_t i = 0; i < n; ++i) squares += z[i] * z[i];
        if (gradient != nullptr) {
            // The squares are summed first because this overwrites z with Sigma^-1 d. For n = 1,
            // Sigma = 4 and d = 6, L is 2 and z is 3, so the term is 4.5 and the gradient loses
            // 1.5.
            zbaksub(n, prior.factor, z);
            for (std::int32_t i = 0; i < n; ++i) gradient[i] -= z[i];
        }
        return sum + 0.5 * squares;
    }
    case PriorForm::Flat:
        break;
    }
    return sum;
}

void add_prior_precision(const NormalPrior& prior, std::int32_t n, double* A, double* work) {
    switch (prior.form) {
    case PriorForm::CommonPrecision:
        for (std::int32_t i = 0; i < n; ++i) A[packed_index(i, i)] += prior.precision;
        return;
    case PriorForm::Precisions:
        for (std::int32_t i = 0; i < n; ++i) A[packed_index(i, i)] += prior.precisions[i];
        return;
    case PriorForm::Covariance: add_factor_inverse(n, prior.factor, A, work); return;
    case PriorForm::Flat: return;
    }
}

bool cholesky_factor(const double* sigma, std::int32_t n, double tolerance, double* factor) {
    std::copy(sigma, sigma + packed_size(n), factor);
    // Stops at the first pivot below tolerance, so after false the factor is incomplete; sigma is
    // untouched either way.
    for (std::int32_t i = 0; i < n; ++i)
        if (zchol(i, factor, tolerance) < tolerance) return false;
    return true;
}

namespace {

// The error that a prior's covariance is not positive definite.
std::int32_t refuse_covariance(ProcContext* ctx, const char* dataName) {
    stop_group(ctx, kExitGroupUnfit, msg::kPriorNotPositiveDefinite, {MsgArg(dataName != nullptr ? dataName : "")});
    return 1;
}

}  // namespace

std::int32_t factor_normal_prior(ProcContext* ctx, NormalPrior& prior, std::int32_t n, double tolerance) {
    if (prior.form != PriorForm::Covariance) return 0;
    prior.factor = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(packed_size(n), 1));
    if (cholesky_factor(prior.covariance, n, tolerance, prior.factor)) return 0;
    return refuse_covariance(ctx, dataset_name(prior.data));
}

// On success the array no longer holds a covariance, so a second call on it would factor the
// factor.
std::int32_t ComputeCholeskyFactor(ProcContext* ctx, double* covariance, std::int32_t n, const char* dataName) {
    const double tolerance = ctx->model.singular;
    for (std::int32_t i = 0; i < n; ++i)
        if (zchol(i, covariance, tolerance) < tolerance) return refuse_covariance(ctx, dataName);
    return 0;
}

double prior_mean(const NormalPrior& prior, std::int32_t k) { return prior.means != nullptr ? prior.means[k] : 0.0; }

double prior_precision(const NormalPrior& prior, std::int32_t k) {
    switch (prior.form) {
    case PriorForm::CommonPrecision: return prior.precision;
    case PriorForm::Precisions: return prior.precisions[k];
    default: return missing_value();
    }
}

double prior_variance(const NormalPrior& prior, std::int32_t k) {
    switch (prior.form) {
    case PriorForm::CommonPrecision: return 1.0 / prior.precision;
    case PriorForm::Precisions: return 1.0 / prior.precisions[k];
    case PriorForm::Covariance: return prior_covariance(prior, k, k);
    case PriorForm::Flat: break;
    }
    return 0.0;
}

// Valid for the Covariance form alone, the one that has a matrix to index.
double prior_covariance(const NormalPrior& prior, std::int32_t k, std::int32_t j) {
    return prior.covariance[packed_index_sym(k, j)];
}

NormalPrior select_prior(ProcContext* ctx, const NormalPrior& prior, const std::int32_t* index, std::int32_t q, std::int32_t lead) {
    NormalPrior s = prior;
    HostPool* pool = ctx->host.groupPool;
    // The first lead positions are kept as they are and index counts from after them: lead = 2 and
    // index = {3, 0} select positions 0, 1, 5, 2.
    const std::int32_t order = lead + q;
    // The prior's position of the selected prior's position k.
    const auto from = [&](std::int32_t k) { return k < lead ? k : lead + index[k - lead]; };
    auto pick = [&](const double* values) {
        auto* to = pool_new<double>(pool, std::max(order, 1));
        for (std::int32_t k = 0; k < order; ++k) to[k] = values[from(k)];
        return to;
    };
    // s began as a plain copy sharing the prior's arrays; fresh ones are put in their place so
    // that the original is not changed.
    if (prior.precisions != nullptr) s.precisions = pick(prior.precisions);
    if (prior.means != nullptr) s.means = pick(prior.means);
    if (prior.form == PriorForm::Covariance) {
        s.covariance = pool_new<double>(pool, std::max<std::int64_t>(packed_size(order), 1));
        for (std::int32_t k = 0; k < order; ++k)
            for (std::int32_t j = 0; j <= k; ++j) s.covariance[packed_index_sym(k, j)] = prior.covariance[packed_index_sym(from(k), from(j))];
        // The factor of the full matrix is in general not that of the selected rows and columns.
        s.factor = nullptr;
    }
    return s;
}

}  // namespace tavro
