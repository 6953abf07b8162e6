#include "inference/global_tests.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "linalg/dense/bordered_sweeps.h"
#include "linalg/dense/packed_matrix.h"
#include "prob/gamma.h"

namespace tavro {

namespace {

// A BY group with no more events than this has no SBC.
constexpr double kNoEvents = 1.110223024625157e-16;

double p_value(double chiSquare, std::int64_t df) {
    return df > 0 && !is_missing(chiSquare) ? zpgx2(chiSquare, df) : missing_value();
}

}  // namespace

double reported_null_loglik(const ProcContext* ctx, const CoxFit& fit) {
    return ctx->model.firth ? fit.nullLogLikUnpenalized : fit.nullLogLik;
}

GlobalTestValues global_test_values(const ProcContext* ctx, const CoxFit& fit) {
    GlobalTestValues v;
    const std::int64_t k = fit.globalScoreTest.df;
    const double x = 2.0 * (fit.logLik - reported_null_loglik(ctx, fit));
    v.likelihoodRatio.df = k;
    v.likelihoodRatio.chiSquare = x >= 0.0 ? x : missing_value();
    v.likelihoodRatio.pValue = p_value(v.likelihoodRatio.chiSquare, k);
    v.score.df = k;
    v.score.chiSquare = fit.globalScoreTest.chiSquare;
    v.score.pValue = k > 0 ? fit.globalScoreTest.pValue : missing_value();
    v.waldRankLost = fit.covarianceRank < k;
    if (v.waldRankLost) {
        v.wald.df = fit.covarianceRank;
        v.wald.chiSquare = missing_value();
        v.wald.pValue = missing_value();
        return v;
    }
    // Over the estimated parameters: an aliased one adds nothing (its
    // estimate is 0), and one that could not be estimated at all may have an
    // information that is not a number (values too large to square).
    const double w = quadratic_form_of_status(fit.derivatives, ctx->design.parameterCount, fit.beta, fit.paramStatus);
    v.wald.df = k;
    v.wald.chiSquare = w;
    v.wald.pValue = p_value(w, k);
    return v;
}

ChiSquareTest covariance_wald_test(const ProcContext* ctx, const CoxFit& fit, const double* V) {
    ChiSquareTest t{missing_value(), 0, 0.0, missing_value()};
    const std::int32_t p = ctx->design.parameterCount;
    const std::int64_t P = packed_size(p);
    if (V == nullptr || !packed_all_finite(V, p)) return t;
    // Bordered matrix of order p + 1 (V, beta as row p, a zero corner; the
    // corner ends as -beta' V^- beta), then the sweep's p reference
    // diagonals.
    std::vector<double> work(static_cast<std::size_t>(packed_size(p + 1) + p));
    std::copy(V, V + P, work.begin());
    std::copy(fit.beta, fit.beta + p, work.begin() + P);
    work[static_cast<std::size_t>(packed_index(p, p))] = 0.0;
    std::string status(static_cast<std::size_t>(p) + 2, '0');
    t.df = tvgswp(work.data(), p, ctx->likelihood.paramSelect + p, status.data(), fit.sumsWork, ctx->model.singular);
    t.chiSquare = -work[static_cast<std::size_t>(packed_index(p, p))];
    t.pValue = p_value(t.chiSquare, t.df);
    return t;
}

FitStatisticValues fit_statistic_values(const ProcContext* ctx, const CoxFit& fit) {
    return fit_statistic_values(ctx, fit, fit.logLik, static_cast<std::int32_t>(fit.globalScoreTest.df));
}

FitStatisticValues fit_statistic_values(const ProcContext* ctx, const CoxFit& fit, double logLik, std::int32_t parameters) {
    FitStatisticValues v;
    const double k = static_cast<double>(parameters);
    v.without = -2.0 * reported_null_loglik(ctx, fit);
    v.minus2LogL = -2.0 * logLik;
    v.aic = v.minus2LogL + 2.0 * k;
    const double events = ctx->data.groupEventTotal;
    v.sbc = events <= kNoEvents ? missing_value() : v.minus2LogL + k * std::log(events);
    return v;
}

}  // namespace tavro
