#include "bayes/posterior_mode.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/priors/coefficient_prior.h"
#include "bayes/priors/normal_prior.h"
#include "bayes/priors/piecewise_prior.h"
#include "common/codes.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "data/piecewise_sums.h"
#include "host/packed.h"
#include "likelihood/selectors.h"
#include "linalg/dense/packed_matrix.h"

namespace tavro {

namespace {

constexpr std::int32_t kMostSteps = 200;
constexpr std::int32_t kMostHalvings = 60;
// Half the Newton decrement g'N^-1 g, by how much the quadratic model puts
// the log posterior below its maximum: the mode is reached below
// kReached; below kQuadratic the step is taken whole, for a concave log
// posterior so near its top that the rise cannot be measured against the
// rounding of a large value (a strong gamma prior's terms).
constexpr double kReached = 1e-10;
constexpr double kQuadratic = 1e-2;
constexpr double kArmijo = 1e-4;  // the share of the predicted rise a halved step must make

// The search's problem: the sampled vector's layout, its priors and the
// model's likelihood, with the work of one evaluation.
struct ModeSearch {
    ProcContext* ctx = nullptr;
    const NormalPrior* coefficients = nullptr;
    const HazardPrior* hazardPrior = nullptr;
    bool joint = false;
    bool hazards = false;  // the baseline sampled as hazards: the Jacobian joins the log posterior of u
    std::int32_t H = 0, q = 0, m = 0, p = 0;
    const std::int32_t* estimated = nullptr;
    PiecewiseView view;
    LikelihoodFn cox = nullptr;
    std::vector<double> beta, coxGradient, coxInformation;  // the Cox model's p coefficients and derivatives
    std::vector<double> work, baseline, priorGradient, priorCurvature, block;
};

// The piecewise log likelihood at u (log hazards, then the q coefficients)
// from one pass's interval sums: sum over events of w eta + sum_j [d_j u_j -
// lambda_j S0_j]; with g and N its gradient and information (order-2 sums):
// d_j - lambda_j S0_j and eventX - sum_j lambda_j S1_j; lambda_j S0_j,
// lambda_j S1_j and sum_j lambda_j S2_j.
double piecewise_part(ModeSearch& s, const double* u, double* g, double* N) {
    PiecewiseSums sums;
    piecewise_sums(s.view, {u + s.H, s.estimated, s.q}, g != nullptr ? 2 : 0, sums);
    const std::int32_t q = s.q, Q = q * (q + 1) / 2;
    double f = sums.eventEta;
    for (std::int32_t j = 0; j < s.H; ++j) {
        // lambda_j times the sums (held together where they are shifted).
        const double d = s.view.intervals[j].eventWeight, lambda = interval_hazard_factor(sums, j, u[j], true);
        const double S0 = sums.s0[static_cast<std::size_t>(j)];
        f += d * u[j] - lambda * S0;
        if (g == nullptr) continue;
        g[j] = d - lambda * S0;
        N[packed_index(j, j)] = lambda * S0;
        const double* S1 = sums.s1.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(q);
        const double* S2 = sums.s2.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(Q);
        for (std::int32_t k = 0; k < q; ++k) {
            g[s.H + k] -= lambda * S1[k];
            N[packed_index(s.H + k, j)] = lambda * S1[k];
            for (std::int32_t l = 0; l <= k; ++l) N[packed_index(s.H + k, s.H + l)] += lambda * S2[packed_index(k, l)];
        }
    }
    if (g != nullptr)
        for (std::int32_t k = 0; k < q; ++k) g[s.H + k] += sums.eventX[static_cast<std::size_t>(k)];
    return f;
}

// The Cox log partial likelihood at the q coefficients u (the others at 0)
// over all p columns, and with g and N its gradient and information on the
// q estimated ones.
double cox_part(ModeSearch& s, const double* u, double* g, double* N) {
    std::fill(s.beta.begin(), s.beta.end(), 0.0);
    for (std::int32_t k = 0; k < s.q; ++k) s.beta[static_cast<std::size_t>(s.estimated[k])] = u[k];
    double ll = 0.0;
    if (g != nullptr) {
        std::fill(s.coxGradient.begin(), s.coxGradient.end(), 0.0);
        std::fill(s.coxInformation.begin(), s.coxInformation.end(), 0.0);
    }
    // Every column, whatever free parameters a refit left in the map.
    ParameterMap* map = s.ctx->likelihood.parameterMap;
    s.ctx->likelihood.parameterMap = nullptr;
    s.cox(s.ctx, s.beta.data(), &ll, g != nullptr ? s.coxGradient.data() : nullptr, g != nullptr ? s.coxInformation.data() : nullptr);
    s.ctx->likelihood.parameterMap = map;
    if (g == nullptr) return ll;
    for (std::int32_t k = 0; k < s.q; ++k) {
        g[k] = s.coxGradient[static_cast<std::size_t>(s.estimated[k])];
        for (std::int32_t l = 0; l <= k; ++l) N[packed_index(k, l)] = s.coxInformation[static_cast<std::size_t>(packed_index_sym(s.estimated[k], s.estimated[l]))];
    }
    return ll;
}

// The priors' part of the log posterior of u, added into g and N when
// given: the coefficient prior's half form, and the baseline prior's term T
// at b (the hazards e^u or the log hazards u); on the hazard scale the
// Jacobian sum_j u_j too, which makes the log hazards' gradient
// -lambda_j T'_j + 1 and their information lambda_j lambda_k T''_jk +
// [j = k] lambda_j T'_j.
double prior_part(ModeSearch& s, const double* u, double* g, double* N) {
    const NormalPrior& c = *s.coefficients;
    const std::int32_t H = s.H;
    if (s.joint) {
        if (N != nullptr) add_prior_precision(c, s.m, N, s.work.data());
        return -prior_half_form(c, u, s.m, s.work.data(), g);
    }
    double f = -prior_half_form(c, u + H, s.q, s.work.data(), g != nullptr ? g + H : nullptr);
    if (N != nullptr && c.form != PriorForm::Flat) {
        std::fill(s.block.begin(), s.block.end(), 0.0);
        add_prior_precision(c, s.q, s.block.data(), s.work.data());
        for (std::int32_t k = 0; k < s.q; ++k)
            for (std::int32_t l = 0; l <= k; ++l) N[packed_index(H + k, H + l)] += s.block[static_cast<std::size_t>(packed_index(k, l))];
    }
    if (H == 0) return f;
    double* b = s.baseline.data();
    for (std::int32_t j = 0; j < H; ++j) b[j] = s.hazards ? std::exp(u[j]) : u[j];
    f -= hazard_prior_term(s.hazardPrior, b, H, s.work.data());
    if (s.hazards)
        for (std::int32_t j = 0; j < H; ++j) f += u[j];
    if (g == nullptr) return f;
    double* t1 = s.priorGradient.data();
    double* t2 = s.priorCurvature.data();
    std::fill(s.priorGradient.begin(), s.priorGradient.end(), 0.0);
    std::fill(s.priorCurvature.begin(), s.priorCurvature.end(), 0.0);
    add_hazard_prior_gradient(s.hazardPrior, b, H, s.work.data(), t1);
    add_hazard_prior_curvature(s.hazardPrior, b, H, s.work.data(), t2);
    for (std::int32_t j = 0; j < H; ++j) {
        g[j] += s.hazards ? 1.0 - b[j] * t1[j] : -t1[j];
        for (std::int32_t k = 0; k <= j; ++k) {
            double n = t2[packed_index(j, k)];
            if (s.hazards) n = b[j] * b[k] * n + (j == k ? b[j] * t1[j] : 0.0);
            N[packed_index(j, k)] += n;
        }
    }
    return f;
}

// The log posterior of u, with its gradient g and negative Hessian N
// (packed) when they are given; not a number where it cannot be evaluated.
double evaluate(ModeSearch& s, const double* u, double* g, double* N) {
    if (g != nullptr) {
        std::fill(g, g + s.m, 0.0);
        std::fill(N, N + packed_size(s.m), 0.0);
    }
    const double ll = s.H > 0 ? piecewise_part(s, u, g, N) : cox_part(s, u, g, N);
    if (!std::isfinite(ll)) return std::nan("");
    const double f = ll + prior_part(s, u, g, N);
    return std::isfinite(f) ? f : std::nan("");
}

// N's lower Cholesky factor into F, each pivot against SINGULAR= times its
// diagonal: false when N is not positive definite there.
bool factor(const ModeSearch& s, const double* N, double* F) {
    std::copy(N, N + packed_size(s.m), F);
    const double singular = s.ctx->model.singular;
    for (std::int32_t i = 0; i < s.m; ++i) {
        const double d = N[packed_index(i, i)];
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        if (!(zchol(i, F, singular * d) > singular * d)) return false;
    }
    return true;
}

ModeSearch make_search(ProcContext* ctx, const NormalPrior& coefficients) {
    const BayesRecord* b = ctx->requests.bayes;
    const BayesRun& run = bayes_run(ctx);
    ModeSearch s;
    s.ctx = ctx;
    s.coefficients = &coefficients;
    s.hazardPrior = run.hazardPrior;
    s.joint = run.coeffPrior->joint;
    s.H = group_piece_count(ctx);
    s.q = run.fitRank;
    s.m = s.H + s.q;
    s.p = ctx->design.parameterCount;
    s.hazards = s.H > 0 && b->logHazardScale == 0;
    s.estimated = run.estimatedIndex;
    if (s.H > 0) {
        s.view = piecewise_view(ctx);
    } else {
        SelectorInputs in = selector_inputs(ctx);
        in.firth = false;  // the samplers' likelihood has no penalty
        s.cox = gradient_routine(gradient_member(in));
        s.beta.assign(static_cast<std::size_t>(s.p), 0.0);
        s.coxGradient.assign(static_cast<std::size_t>(s.p), 0.0);
        s.coxInformation.assign(static_cast<std::size_t>(packed_size(s.p)), 0.0);
    }
    s.work.assign(static_cast<std::size_t>(std::max(s.m, 1)), 0.0);
    s.baseline.assign(static_cast<std::size_t>(s.H), 0.0);
    s.priorGradient.assign(static_cast<std::size_t>(s.H), 0.0);
    s.priorCurvature.assign(static_cast<std::size_t>(packed_size(s.H)), 0.0);
    s.block.assign(static_cast<std::size_t>(packed_size(s.q)), 0.0);
    return s;
}

}  // namespace

bool priors_inform(const ProcContext* ctx, const NormalPrior& coefficients) {
    const BayesRecord* b = ctx->requests.bayes;
    const BayesRun& run = bayes_run(ctx);
    if (coefficients.form != PriorForm::Flat) return true;
    if (group_piece_count(ctx) == 0 || run.coeffPrior->joint) return false;
    const HazardPrior* h = run.hazardPrior;
    if (b->logHazardScale != 0) return h != nullptr && h->kind != BaselinePriorKind::LogUniform;
    return h == nullptr || h->kind != BaselinePriorKind::Improper;
}

bool posterior_mode(ProcContext* ctx, const NormalPrior& coefficients, double* point, double* covariance) {
    ModeSearch s = make_search(ctx, coefficients);
    if (s.m == 0 || (s.H == 0 && s.cox == nullptr)) return false;
    const auto m = static_cast<std::size_t>(s.m);
    const std::int64_t P = packed_size(s.m);
    std::vector<double> u(m), trial(m), g(m), d(m), gt(m), N(static_cast<std::size_t>(P)), Nt(N.size()), F(N.size());
    // The sampled scale's factor of each position: a hazard's own value.
    const auto scale = [&](std::size_t i) { return i < static_cast<std::size_t>(s.H) && s.hazards ? std::exp(u[i]) : 1.0; };
    const auto step = [&](double t) {
        for (std::size_t i = 0; i < m; ++i) trial[i] = u[i] + t * d[i];
    };
    for (std::size_t i = 0; i < m; ++i) u[i] = i < static_cast<std::size_t>(s.H) && s.hazards ? std::log(point[i]) : point[i];
    double f = evaluate(s, u.data(), g.data(), N.data());
    bool reached = false;
    for (std::int32_t k = 0; k < kMostSteps && std::isfinite(f) && !reached; ++k) {
        if (!factor(s, N.data(), F.data())) return false;
        d = g;
        zchol2(s.m, F.data(), d.data());
        double decrement = 0.0;
        for (const double v : d) decrement += v * v;
        zbaksub(s.m, F.data(), d.data());
        if (!std::isfinite(decrement)) return false;
        if (0.5 * decrement <= kReached) {
            // One more whole step, which Newton's convergence makes some
            // digits closer still: the start of a hazard is then its
            // gamma's mean to the last digits.
            step(1.0);
            if (std::isfinite(evaluate(s, trial.data(), gt.data(), Nt.data()))) {
                u.swap(trial);
                g.swap(gt);
                N.swap(Nt);
            }
            reached = true;
            continue;
        }
        // Halve the step until the log posterior rises by its share of the
        // rise predicted; near the top the whole step.
        bool rose = false;
        double t = 1.0;
        for (std::int32_t h = 0; h < kMostHalvings && !rose; ++h) {
            step(t);
            const double ft = evaluate(s, trial.data(), nullptr, nullptr);
            rose = std::isfinite(ft) && (ft >= f + kArmijo * t * decrement || (h == 0 && 0.5 * decrement <= kQuadratic));
            t *= 0.5;
        }
        if (!rose) return false;
        u.swap(trial);
        f = evaluate(s, u.data(), g.data(), N.data());
    }
    if (!reached || !factor(s, N.data(), F.data())) return false;
    std::fill(covariance, covariance + P, 0.0);
    add_factor_inverse(s.m, F.data(), covariance, s.work.data());
    for (std::size_t i = 0; i < m; ++i) {
        point[i] = i < static_cast<std::size_t>(s.H) && s.hazards ? scale(i) : u[i];
        for (std::size_t k = 0; k <= i; ++k)
            covariance[packed_index(static_cast<std::int32_t>(i), static_cast<std::int32_t>(k))] *= scale(i) * scale(k);
    }
    return true;
}

}  // namespace tavro
