#include "bayes/piecewise/piecewise_mle.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bayes/bayes_run.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "host/packed.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// The fixed results of an interval without events: on the hazard scale an
// estimate of 1e-4 with its standard error, on the log-hazard scale log(1e-5)
// with the standard error of a tenfold change.
constexpr double kEmptyHazard = 0.0001;
constexpr double kEmptyHazardStdErr = 1.8420680743952365e-4;
constexpr double kEmptyLogHazard = -11.51292546497023;
constexpr double kEmptyLogHazardStdErr = 2.302585092994046;
constexpr double kEmptyLogInformation = 2.302585092994046;
constexpr char kNotEstimable = '0';
constexpr char kEstimable = '1';
constexpr char kEmptyInterval = '2';

}  // namespace


// The information of the full log likelihood l = sum over events w (log
// lambda_j + eta) - sum_j lambda_j S0_j at the estimates: -d2l/dlambda_j2 =
// d_j / lambda_j^2, -d2l/dlambda_j dbeta = S1_j, -d2l/dbeta2 = sum_j
// lambda_j S2_j; on the log scale d_j, lambda_j S1_j and the same block.
// Then the ordered sweep of the pivots not fixed, each against SINGULAR=
// times its diagonal before the sweep (1 when that is not positive).
// Work: the interval sums, the coefficient block B, the sweep's work.
void piecewise_mle(const PiecewiseView& v, const double* beta, bool logScale, double singular, PiecewiseMleResult& out) {
    const std::int32_t J = v.J, p = v.p, K = J + p;
    const std::int64_t P = packed_size(p);
    PiecewiseSums s;
    piecewise_sums(v, {beta, nullptr, p}, 2, s);
    // The sums' values (shifted ones taken back: at estimates so far out
    // they may not be numbers, which the caller's check of the hazards
    // reports).
    for (std::size_t j = 0; j < s.shift.size(); ++j) {
        const double f = std::exp(s.shift[j]);
        s.s0[j] *= f;
        for (std::int32_t k = 0; k < p; ++k) s.s1[j * static_cast<std::size_t>(p) + static_cast<std::size_t>(k)] *= f;
        for (std::int64_t m = 0; m < P; ++m) s.s2[j * static_cast<std::size_t>(P) + static_cast<std::size_t>(m)] *= f;
    }
    double* I = out.covariance;
    std::fill_n(I, packed_size(K), 0.0);
    std::fill_n(out.status, K, kNotEstimable);
    std::copy_n(beta, p, out.estimates + J);
    std::vector<double> B(static_cast<std::size_t>(P), 0.0);
    for (std::int32_t j = 0; j < J; ++j) {
        const double d = v.intervals[j].eventWeight, S0 = s.s0[static_cast<std::size_t>(j)];
        double f;
        if (d != 0.0) {
            const double lambda = d / S0;
            out.estimates[j] = logScale ? std::log(lambda) : lambda;
            I[packed_index(j, j)] = logScale ? d : d / (lambda * lambda);
            f = lambda;
        } else {
            out.estimates[j] = logScale ? kEmptyLogHazard : kEmptyHazard;
            I[packed_index(j, j)] = logScale ? kEmptyLogInformation : 0.0;
            out.status[j] = kEmptyInterval;
            f = logScale ? 0.0 : kEmptyHazard;
        }
        const double cross = logScale ? f : 1.0;
        const double* S1 = s.s1.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(p);
        const double* S2 = s.s2.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(P);
        for (std::int32_t k = 0; k < p; ++k) I[packed_index(J + k, j)] = cross * S1[k];
        for (std::int64_t m = 0; m < P; ++m) B[static_cast<std::size_t>(m)] += f * S2[m];
    }
    for (std::int32_t r = 0; r < p; ++r)
        for (std::int32_t c = 0; c <= r; ++c) I[packed_index(J + r, J + c)] = B[static_cast<std::size_t>(packed_index(r, c))];
    std::vector<double> reference(static_cast<std::size_t>(K)), work(static_cast<std::size_t>(K) + 1);
    for (std::int32_t k = 0; k < K; ++k) {
        const double dk = I[packed_index(k, k)];
        reference[static_cast<std::size_t>(k)] = dk > 0.0 ? dk : 1.0;
    }
    out.rank = 0;
    for (std::int32_t k = 0; k < K; ++k) {
        if (out.status[k] != kNotEstimable) continue;
        zsweep(I, k, K, out.status, work.data(), singular * reference[static_cast<std::size_t>(k)]);
        if (out.status[k] == kEstimable) ++out.rank;
    }
    for (std::int32_t k = 0; k < K; ++k) {
        const double dk = I[packed_index(k, k)];
        if (out.status[k] == kEmptyInterval) out.stdErrors[k] = logScale ? kEmptyLogHazardStdErr : kEmptyHazardStdErr;
        else out.stdErrors[k] = out.status[k] == kEstimable && dk > 0.0 ? std::sqrt(dk) : 0.0;
    }
}

namespace {

std::int32_t mle_member(ProcContext* ctx, const CoxFit& fit, bool logScale) {
    PiecewiseFit& st = bayes_run(ctx).piecewise;
    const std::int32_t K = group_piece_count(ctx) + ctx->design.parameterCount;
    HostPool* pool = ctx->host.groupPool;
    st.mleEstimates = pool_new<double>(pool, 2 * static_cast<std::int64_t>(K));
    st.mleStdErrors = st.mleEstimates + K;
    st.mleCovariance = pool_new<double>(pool, packed_size(K));
    st.mleStatus = pool_new<char>(pool, K + 1);
    PiecewiseMleResult r{st.mleEstimates, st.mleStdErrors, st.mleCovariance, st.mleStatus, 0};
    piecewise_mle(piecewise_view(ctx), fit.beta, logScale, ctx->model.singular, r);
    st.mleRank = r.rank;
    st.mleLogLik = fit.logLik;
    return 1;
}

}  // namespace

std::int32_t tvgech(ProcContext* ctx, const CoxFit& fit) { return mle_member(ctx, fit, false); }
std::int32_t tvgech3(ProcContext* ctx, const CoxFit& fit) { return mle_member(ctx, fit, true); }

}  // namespace tavro
