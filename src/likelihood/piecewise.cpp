/*
 * Evaluates a likelihood whose baseline hazard is constant on each interval, either at given
 * hazards or log hazards, or at coefficients alone with the hazards profiled out. Each evaluation
 * builds a view from the context, has piecewise_sums reduce the rows to per-interval sums, then
 * loops over the J intervals without touching the rows again. The order passed to piecewise_sums
 * must cover what is read afterwards: 0 for the value, 1 for the gradient, 2 for the information.
 */
#include "likelihood/piecewise.h"

#include <algorithm>
#include <cmath>

#include "common/proc_context.h"
#include "common/records.h"
#include "data/piecewise_data.h"
#include "host/packed.h"

namespace tavro {

double piecewise_log_likelihood(const PiecewiseView& v, const PiecewiseSums& s, const double* theta, bool logScale,
                                double* gradient) {
    const std::int32_t q = static_cast<std::int32_t>(s.eventX.size());
    double ll = s.eventEta;
    if (gradient != nullptr) {
        std::fill_n(gradient, v.J + q, 0.0);
        // The coefficient part starts at the events' covariate sum, and the interval loop then
        // subtracts each interval's expected share from it.
        std::copy(s.eventX.begin(), s.eventX.end(), gradient + v.J);
    }
    for (std::int32_t j = 0; j < v.J; ++j) {
        const double d = v.intervals[j].eventWeight, A = s.s0[static_cast<std::size_t>(j)];
        const double lambda = logScale ? std::exp(theta[j]) : theta[j];
        // On the log scale theta is used directly, since log(exp(theta)) would turn -800 into
        // minus infinity once exp underflows to 0.
        if (d != 0.0) ll += d * (logScale ? theta[j] : std::log(lambda));
        ll -= interval_hazard_exposure(s, j, theta[j], logScale);
        if (gradient == nullptr) continue;
        // lambda_j times the sums, held together where they are shifted.
        const double F = interval_hazard_factor(s, j, theta[j], logScale);
        // With d = 3, lambda = 0.5, A = 4 and no shift, the log-hazard derivative is 3 - 0.5 * 4 =
        // 1 and the hazard derivative is 3 / 0.5 - 4 = 2, which is the former divided by lambda.
        gradient[j] = logScale ? d - F * A : d / lambda - (s.shift.empty() ? A : F / lambda * A);
        const double* a1 = s.s1.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(q);
        for (std::int32_t k = 0; k < q; ++k) gradient[v.J + k] -= F * a1[k];
    }
    return ll;
}

namespace {

// The value members: every design column.
std::int32_t value_member(ProcContext* ctx, const double* parameters, bool logScale, double* logLik) {
    const PiecewiseView v = piecewise_view(ctx);
    PiecewiseSums s;
    // The coefficients follow the J interval parameters: with J = 3 and p = 2 they are
    // parameters[3] and parameters[4].
    piecewise_sums(v, {parameters + v.J, nullptr, v.p}, 0, s);
    *logLik = piecewise_log_likelihood(v, s, parameters, logScale, nullptr);
    return 0;
}

// The function/gradient members: the ParameterMap's columns.
void gradient_member(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, bool logScale) {
    const PiecewiseView v = piecewise_view(ctx);
    const ParameterMap* map = ctx->likelihood.parameterMap;
    const PiecewiseCoefficients c = map != nullptr ? PiecewiseCoefficients{parameters + v.J, map->positions, map->count}
                                                   : PiecewiseCoefficients{parameters + v.J, nullptr, v.p};
    PiecewiseSums s;
    piecewise_sums(v, c, gradient != nullptr ? 1 : 0, s);
    // piecewise_log_likelihood takes q from the length of eventX, so an empty one is sized to c.q
    // zeros; otherwise the coefficient slots of the gradient would be neither cleared nor filled.
    if (gradient != nullptr && s.eventX.empty()) s.eventX.assign(static_cast<std::size_t>(c.q), 0.0);
    *logLik = piecewise_log_likelihood(v, s, parameters, logScale, gradient);
}

}  // namespace

// The members of each pair differ only in the data form, which the view
// carries (its start column); the names keep the selectors' choice visible.
std::int32_t PiecewiseHazard(ProcContext* ctx, const double* parameters, double* logLik) {
    return value_member(ctx, parameters, false, logLik);
}
std::int32_t PiecewiseLogHazard(ProcContext* ctx, const double* parameters, double* logLik) {
    return value_member(ctx, parameters, true, logLik);
}
std::int32_t PiecewiseHazard2(ProcContext* ctx, const double* parameters, double* logLik) {
    return value_member(ctx, parameters, false, logLik);
}
std::int32_t PiecewiseLogHazard2(ProcContext* ctx, const double* parameters, double* logLik) {
    return value_member(ctx, parameters, true, logLik);
}

void PiecewiseHazard(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double*) {
    gradient_member(ctx, parameters, logLik, gradient, false);
}
void PiecewiseLogHazard(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double*) {
    gradient_member(ctx, parameters, logLik, gradient, true);
}
void PiecewiseHazard2(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double*) {
    gradient_member(ctx, parameters, logLik, gradient, false);
}
void PiecewiseLogHazard2(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double*) {
    gradient_member(ctx, parameters, logLik, gradient, true);
}

// Work: the interval sums of order 2 over all p columns.
double piecewise_profile(const PiecewiseView& v, const double* beta, double* block) {
    const std::int32_t p = v.p;
    const std::int64_t P = packed_size(p);
    PiecewiseSums s;
    piecewise_sums(v, {beta, nullptr, p}, 2, s);
    // For p = 2, P is 3: the information fills slots 0 to 2, U 3 and 4, slot 5 stays zero, and the
    // diagonal goes to 6 and 7.
    std::fill_n(block, P + 2 * p + 1, 0.0);
    double* info = block;
    double* U = block + P;
    double ll = s.eventEta;
    std::copy(s.eventX.begin(), s.eventX.end(), U);
    for (std::int32_t j = 0; j < v.J; ++j) {
        const double d = v.intervals[j].eventWeight;
        // An interval without events contributes nothing, and skipping it avoids the log of, and
        // division by, an S0 that may be 0.
        if (d == 0.0) continue;
        const double S0 = s.s0[static_cast<std::size_t>(j)];
        const double* S1 = s.s1.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(p);
        const double* S2 = s.s2.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(P);
        // d (S2 / S0 - m m') with the mean m = S1 / S0: the exposures may be
        // too small for S0^2 (times near 1e-300), their ratios never are.
        const double f = d / S0;
        ll -= d * std::log(S0);
        for (std::int32_t a = 0; a < p; ++a) {
            U[a] -= f * S1[a];
            const double ma = S1[a] / S0;
            // With one column, d = 2, S0 = 4, S1 = 6 and S2 = 10, the mean is 1.5, so U loses 3
            // and the information gains 2 * (2.5 - 2.25) = 0.5. Stopping at b = a fills one
            // triangle, which is all the packed form stores.
            for (std::int32_t b = 0; b <= a; ++b) info[packed_index(a, b)] += d * (S2[packed_index(a, b)] / S0 - ma * (S1[b] / S0));
        }
    }
    // The diagonal is copied after the interval loop, once its entries are complete.
    for (std::int32_t a = 0; a < p; ++a) block[P + p + 1 + a] = info[packed_index(a, a)];
    return ll;
}

namespace {

std::int32_t fit_routine(ProcContext* ctx, const double* beta, LikelihoodResult& out) {
    out.logLik = piecewise_profile(piecewise_view(ctx), beta, out.derivatives);
    // No penalty is applied here, so both fields carry the same value.
    out.unpenalizedLogLik = out.logLik;
    return 0;
}

}  // namespace

std::int32_t tvgpch(ProcContext* ctx, const double* beta, LikelihoodResult& out) { return fit_routine(ctx, beta, out); }
std::int32_t tvgpch2(ProcContext* ctx, const double* beta, LikelihoodResult& out) { return fit_routine(ctx, beta, out); }

}  // namespace tavro
