#include "bayes/priors/zellner_start.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/priors/piecewise_prior.h"
#include "bayes/priors/zellner_prior.h"
#include "common/bridges.h"
#include "common/optimizer_bridge.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "linalg/dense/packed_matrix.h"
#include "optimizer/optimizer_module.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr double kModeTolerance = 1e-14;
constexpr double kHazardStart = 0.001;
constexpr double kLogHazardStart = -6.907755278982137;  // log 0.001
constexpr double kSmallestHazard = 1.053671212772351e-08;
constexpr double kLargestLogTau = 354.891356446692;

// The sizes of the problem: J baseline parameters, q estimated of p
// coefficients, T = 1 when Tau is sampled; n = J + q + T optimizer
// parameters, K = J + p + T sampled ones.
struct ModeLayout {
    std::int32_t J = 0, p = 0, q = 0, T = 0;
    std::int32_t n() const { return J + q + T; }
    std::int32_t K() const { return J + p + T; }
};

ModeLayout layout_of(const ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    const BayesRun& run = bayes_run(ctx);
    ModeLayout m;
    m.J = group_piece_count(ctx);
    m.p = ctx->design.parameterCount;
    m.q = run.fitRank;
    m.T = tau_sampled(*b) ? 1 : 0;
    return m;
}

bool hazard_scale(const BayesRecord* b) { return b->piecesAsked > 0 && b->logHazardScale == 0; }

ProcContext* context_of(OptimizerBridge* bridge) { return static_cast<ProcContext*>(bridge->result->user->userData); }

// The objective at x and, when gradient is given, its gradient (n values),
// both as the log posterior (not yet negated): the log likelihood, the
// baseline prior's term, and the g-prior's -Tau beta'A beta / 2 with Tau's
// gamma term on t = log Tau. Work: the run's workVector (J values).
double log_posterior_at(ProcContext* ctx, const double* x, double* gradient) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    const ModeLayout m = layout_of(ctx);
    const ZellnerPrior* z = b->zellnerPrior;
    double ll = 0.0;
    if (gradient != nullptr) std::fill(gradient, gradient + m.n(), 0.0);
    ctx->likelihood.likelihoodFn(ctx, x, &ll, gradient, nullptr);
    const double* beta = x + m.J;
    const double* A = run.zellnerMatrix;  // of order q while the search runs
    double tau = run.zellnerTau;
    if (m.T != 0) {
        const double t = x[m.J + m.q];
        tau = std::exp(t);
        ll += (z->shape + 0.5 * m.q) * t - z->inverseScale * tau;
    }
    const double Q = packed_quadratic_form(A, beta, m.q);
    ll -= 0.5 * tau * Q;
    if (run.hazardPrior != nullptr && m.J > 0) ll -= hazard_prior_term(run.hazardPrior, x, m.J, run.workVector);
    if (gradient != nullptr) {
        std::vector<double> prior(static_cast<std::size_t>(m.J), 0.0);
        add_hazard_prior_gradient(run.hazardPrior, x, m.J, run.workVector, prior.data());
        for (std::int32_t j = 0; j < m.J; ++j) gradient[j] -= prior[static_cast<std::size_t>(j)];
        for (std::int32_t a = 0; a < m.q; ++a) {
            double w = 0.0;
            for (std::int32_t c = 0; c < m.q; ++c) w += A[packed_index_sym(a, c)] * beta[c];
            gradient[m.J + a] -= tau * w;
        }
        if (m.T != 0) gradient[m.J + m.q] = (z->shape + 0.5 * m.q) - (z->inverseScale + 0.5 * Q) * tau;
    }
    return ll;
}

// The q x q block of A over the estimated coefficients (group pool).
double* reduced_matrix(ProcContext* ctx, const double* A) {
    const BayesRun& run = bayes_run(ctx);
    const std::int32_t q = run.fitRank;
    auto* r = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(packed_size(q), 1));
    for (std::int32_t a = 0; a < q; ++a)
        for (std::int32_t c = 0; c <= a; ++c) r[packed_index(a, c)] = A[packed_index_sym(run.estimatedIndex[a], run.estimatedIndex[c])];
    return r;
}

// The run's new start arrays (centre, spread, status; group pool), K of
// each, zero with status '0'.
struct StartArrays {
    double* centre;
    double* spread;
    char* status;
};

StartArrays new_start_arrays(ProcContext* ctx, std::int32_t K) {
    HostPool* pool = ctx->host.groupPool;
    StartArrays s{pool_new<double>(pool, std::max(K, 1)), pool_new<double>(pool, std::max(K, 1)), pool_new<char>(pool, K + 1)};
    std::fill_n(s.centre, K, 0.0);
    std::fill_n(s.spread, K, 0.0);
    std::fill_n(s.status, K, '0');
    return s;
}

void install(BayesRun& run, const StartArrays& s) {
    run.centre = s.centre;
    run.centreStdErr = s.spread;
    run.parameterStatus = s.status;
}

// A hazard and its spread to the log scale: s / lambda, log lambda.
void to_log_hazard(double* centre, double* spread) {
    *spread = *spread / *centre;
    *centre = std::log(*centre);
}

// The maximum-likelihood start: the baseline and the estimated
// coefficients as fitted; Tau at the mean (a + q/2) / (b + Q/2) of its full
// conditional at those coefficients, its spread that distribution's SD.
void fallback_start(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    const ModeLayout m = layout_of(ctx);
    const StartArrays s = new_start_arrays(ctx, m.K());
    for (std::int32_t j = 0; j < m.J; ++j) {
        s.centre[j] = run.centre[j];
        s.spread[j] = run.centreStdErr[j];
        s.status[j] = run.parameterStatus[j];
        if (hazard_scale(b)) to_log_hazard(&s.centre[j], &s.spread[j]);
    }
    for (std::int32_t k = 0; k < m.q; ++k) {
        const std::int32_t i = m.J + run.estimatedIndex[k];
        s.centre[i] = run.centre[i];
        s.spread[i] = run.centreStdErr[i];
        s.status[i] = '1';
    }
    if (m.T != 0) {
        const ZellnerPrior* z = b->zellnerPrior;
        const double Q = packed_quadratic_form(run.zellnerMatrix, s.centre + m.J, m.p);
        const double shape = z->shape + 0.5 * m.q, rate = z->inverseScale + 0.5 * Q;
        s.centre[m.K() - 1] = shape / rate;
        s.spread[m.K() - 1] = std::sqrt(shape) / rate;
        s.status[m.K() - 1] = '1';
        run.zellnerTau = s.centre[m.K() - 1];
    }
    install(run, s);
}

// The solution x and its standard errors se (n each) placed in the start
// arrays: the baseline on the log scale, each estimated coefficient at its
// own position, Tau = e^t with se multiplied by Tau. A standard error the
// optimizer could not give keeps the maximum-likelihood one (Tau: its
// value), so that every sampled position has a spread.
void place_solution(ProcContext* ctx, const double* x, const double* se) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    const ModeLayout m = layout_of(ctx);
    const StartArrays s = new_start_arrays(ctx, m.K());
    auto spread = [](double e, double fallback) { return is_missing(e) || !(e > 0) ? fallback : e; };
    for (std::int32_t j = 0; j < m.J; ++j) {
        s.centre[j] = x[j];
        s.spread[j] = spread(se[j], run.centreStdErr[j]);
        s.status[j] = run.parameterStatus[j];
        if (hazard_scale(b)) to_log_hazard(&s.centre[j], &s.spread[j]);
    }
    for (std::int32_t k = 0; k < m.q; ++k) {
        const std::int32_t i = m.J + run.estimatedIndex[k];
        s.centre[i] = x[m.J + k];
        s.spread[i] = spread(se[m.J + k], run.centreStdErr[i]);
        s.status[i] = '1';
    }
    if (m.T != 0) {
        const double tau = std::exp(x[m.n() - 1]);
        s.centre[m.K() - 1] = tau;
        s.spread[m.K() - 1] = spread(se[m.n() - 1], 1.0) * tau;
        s.status[m.K() - 1] = '1';
    }
    install(run, s);
}

template <typename Fn>
Fn method(const OptimizerBridge* bridge, int slot) {
    return reinterpret_cast<Fn>(bridge_slot(bridge->methodTable, slot));
}

// Failures of a solve, after which its point is not taken.
bool solve_failed(std::int32_t status) {
    switch (status) {
    case kOptimizerMaxIterations:
    case kOptimizerMaxFunctions:
    case kOptimizerStartNotEvaluable:
    case kOptimizerNoProgress:
    case kOptimizerInfeasible:
    case kOptimizerNotSetUp:
    case kOptimizerEvaluationFailed:
    case kOptimizerUnbounded:
    case kOptimizerNonFiniteDerivatives: return true;
    default: return false;
    }
}

// Runs the search from x (n values, replaced by the solution) with the
// bounds when given; the solve's status, or kOptimizerNotSetUp when the
// module is absent or refuses the problem. se receives the standard errors.
std::int32_t search(ProcContext* ctx, std::vector<double>& x, std::vector<double>& lower, std::vector<double>& upper,
                    std::vector<double>& se) {
    OptimizerBridge* bridge = ctx->host.optimizerBridge;
    const ModeLayout m = layout_of(ctx);
    if (bridge == nullptr || bridge->methodTable == nullptr || ctx->likelihood.likelihoodFn == nullptr) return kOptimizerNotSetUp;
    begin_optimizer_problem(ctx);
    OptimizerCallbacks* cb = bridge->callbacks;
    cb->function = &ZellnerNloFunction;
    // The gradient is analytic for the baseline too: differences on the
    // log hazards and Tau's scale stall the search far from the mode.
    cb->gradient = &ZellnerNloGradientAndFunction;
    OptimizerProblem* problem = bridge->problem;
    problem->setting1 = problem->setting2 = 1;
    problem->userData = ctx;
    problem->start = x.data();
    problem->tolerance = kModeTolerance;
    if (problem->technique == OptimizerTechnique::Default) problem->technique = OptimizerTechnique::QuasiNewton;
    if (!lower.empty()) {
        problem->boundsGiven = true;
        problem->lower = lower.data();
        problem->upper = upper.data();
    }
    const auto setUp = method<OptimizerSetUpFn>(bridge, kOptimizerSetUpSlot);
    if (setUp == nullptr || setUp(bridge, m.n()) != 0) return kOptimizerNotSetUp;
    const std::int32_t status = method<OptimizerSolveFn>(bridge, kOptimizerSolveSlot)(bridge);
    if (solve_failed(status)) return status;
    OptimizerRunState* run = bridge->result;
    std::copy(run->iteration->current, run->iteration->current + m.n(), x.begin());
    run->requestCode = ResultRequest::Covariance;
    method<OptimizerResultsFn>(bridge, kOptimizerResultsSlot)(bridge);
    std::copy(run->stdErrors->stdErrors, run->stdErrors->stdErrors + m.n(), se.begin());
    return status;
}

// The callbacks' common work: minus the log posterior at the module's
// point, with minus its gradient when asked.
void evaluate(OptimizerBridge* bridge, bool gradient) {
    ProcContext* ctx = context_of(bridge);
    OptimizerRunState* run = bridge->result;
    const double lp = log_posterior_at(ctx, run->iteration->current, gradient ? run->user->gradient : nullptr);
    run->user->objective = -lp;
    ++run->iteration->functionCalls;
    if (!gradient) return;
    for (std::int32_t i = 0; i < run->user->n; ++i) run->user->gradient[i] = -run->user->gradient[i];
    ++run->iteration->gradientCalls;
}

}  // namespace

std::int32_t ZellnerNloFunction(OptimizerBridge* bridge) {
    evaluate(bridge, false);
    return 0;
}

std::int32_t ZellnerNloGradientAndFunction(OptimizerBridge* bridge) {
    evaluate(bridge, true);
    return 0;
}

std::int32_t tvgzell(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    const ModeLayout m = layout_of(ctx);
    ParameterMap* map = ctx->likelihood.parameterMap;
    if (map != nullptr) {
        map->count = m.q;
        map->positions = run.estimatedIndex;
    }
    // Counting-process input with a baseline is not searched.
    if (map == nullptr || (m.J > 0 && ctx->model.responseForm != ResponseForm::Time)) {
        fallback_start(ctx);
        return 0;
    }
    std::vector<double> x(static_cast<std::size_t>(m.n()), 0.0), se(static_cast<std::size_t>(m.n()), missing_value());
    for (std::int32_t j = 0; j < m.J; ++j) x[static_cast<std::size_t>(j)] = hazard_scale(b) ? kHazardStart : kLogHazardStart;
    std::vector<double> lower, upper;
    if (m.T != 0 || hazard_scale(b)) {
        lower.assign(x.size(), -std::numeric_limits<double>::max());
        upper.assign(x.size(), std::numeric_limits<double>::max());
        if (hazard_scale(b)) std::fill_n(lower.begin(), m.J, kSmallestHazard);
        if (m.T != 0) upper.back() = kLargestLogTau;
    }
    double* full = run.zellnerMatrix;
    if (m.q < m.p) run.zellnerMatrix = reduced_matrix(ctx, full);
    const std::int32_t status = search(ctx, x, lower, upper, se);
    run.zellnerMatrix = full;
    if (solve_failed(status)) {
        xpmlog(msg::kZellnerModeNotFound, {MsgArg(status)});
        fallback_start(ctx);
        return 0;
    }
    place_solution(ctx, x.data(), se.data());
    if (m.T != 0) run.zellnerTau = run.centre[m.K() - 1];
    return status;
}

}  // namespace tavro
