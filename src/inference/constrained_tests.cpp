// Refits under linear equality constraints through the optimizer module, and
// the likelihood-ratio and score statistics derived from them.
#include "inference/constrained_tests.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/derivative_block.h"
#include "common/optimizer_bridge.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "design/contrast_rows.h"
#include "optimizer/optimizer_module.h"
#include "host/missing.h"
#include "host/packed.h"
#include "likelihood/selectors.h"
#include "linalg/dense/sweep.h"
#include "prob/gamma.h"

namespace tavro {

namespace {

constexpr double kRefitGconv = 1e-12;
constexpr double kDependentRow = 1e-10;

ProcContext* context_of(OptimizerBridge* bridge) { return static_cast<ProcContext*>(bridge->result->user->userData); }

// Evaluates minus the log likelihood at the module's current point, with the
// gradient and the Hessian when asked for (the module's buffers, cleared
// first: the likelihood routine adds into them).
void evaluate(OptimizerBridge* bridge, bool gradient, bool hessian) {
    ProcContext* ctx = context_of(bridge);
    OptimizerRunState* run = bridge->result;
    const std::int32_t m = ctx->likelihood.parameterMap->count;
    std::vector<double> gradientWork;
    double* g = nullptr;
    if (gradient) {
        gradientWork.assign(static_cast<std::size_t>(m), 0.0);
        g = gradientWork.data();
    }
    double* h = nullptr;
    if (hessian) {
        h = run->hessian->packed;
        std::fill(h, h + packed_size(m), 0.0);
    }
    double logLik = 0.0;
    ctx->likelihood.likelihoodFn(ctx, run->iteration->current, &logLik, g, h);
    run->user->objective = -logLik;
    ++run->iteration->functionCalls;
    if (gradient) {
        for (std::int32_t i = 0; i < m; ++i) run->user->gradient[i] = -g[i];
        ++run->iteration->gradientCalls;
    }
    if (hessian) ++run->iteration->hessianCalls;
}

// The entries of a row of L (p of them) at the free parameters of the map.
std::vector<double> free_part(const ParameterMap& map, const double* row) {
    std::vector<double> v(static_cast<std::size_t>(map.count));
    for (std::int32_t j = 0; j < map.count; ++j) v[static_cast<std::size_t>(j)] = row[map.positions[j]];
    return v;
}

double length_of(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

// Inputs: the map's free parameters, L (k x p by rows). Output: the rows of
// L (whole, in their order) that add a direction over the free parameters.
// Each row restricted to them is orthogonalised (twice) against the
// orthonormal basis of the rows kept so far; it is kept when what remains
// exceeds kDependentRow times its length, so that a row that vanishes on the
// free parameters or repeats a combination of earlier rows is left out: the
// module needs equality constraints of full rank.
std::vector<double> independent_rows(const ParameterMap& map, const double* L, std::int32_t k, std::int32_t p) {
    std::vector<double> kept;
    std::vector<std::vector<double>> basis;
    for (std::int32_t i = 0; i < k; ++i) {
        const double* row = L + static_cast<std::ptrdiff_t>(i) * p;
        std::vector<double> v = free_part(map, row);
        const double size = length_of(v);
        for (int pass = 0; pass < 2; ++pass)
            for (const std::vector<double>& b : basis) {
                double d = 0.0;
                for (std::size_t j = 0; j < v.size(); ++j) d += v[j] * b[j];
                for (std::size_t j = 0; j < v.size(); ++j) v[j] -= d * b[j];
            }
        const double left = length_of(v);
        if (!(size > 0.0) || !(left > kDependentRow * size)) continue;
        for (double& x : v) x /= left;
        basis.push_back(std::move(v));
        kept.insert(kept.end(), row, row + p);
    }
    return kept;
}

// (chi-square, p-value, DF d); the p-value missing when d is 0. A statistic
// that rounding leaves just below 0 has p-value 1.
TestTriple chi_square_triple(double chi, std::int32_t d) {
    return TestTriple{chi, d > 0 ? zpgx2(std::max(chi, 0.0), d) : missing_value(), static_cast<double>(d)};
}

}  // namespace

std::int32_t NloFunction(OptimizerBridge* bridge) {
    evaluate(bridge, false, false);
    return 0;
}

std::int32_t NloGradientAndFunction(OptimizerBridge* bridge) {
    evaluate(bridge, true, false);
    return 0;
}

std::int32_t NloHessianGradientAndFunction(OptimizerBridge* bridge) {
    evaluate(bridge, true, true);
    return 0;
}

std::int32_t SendOneRowOfMyLinearConstraints(OptimizerBridge* bridge, std::int64_t e, double* out, double* rhs) {
    const ProcContext* ctx = context_of(bridge);
    const ParameterMap* map = ctx->likelihood.parameterMap;
    const double* row = static_cast<const double*>(map->constraints) + e * ctx->design.parameterCount;
    for (std::int32_t j = 0; j < map->count; ++j) out[j] = row[map->positions[j]];
    *rhs = 0.0;
    return 0;
}

std::int32_t constrained_refit(ProcContext* ctx, const double* L, std::int32_t k, double* freeValues,
                               double* objective) {
    OptimizerBridge* bridge = ctx->host.optimizerBridge;
    ParameterMap* map = ctx->likelihood.parameterMap;
    *objective = missing_value();
    if (bridge == nullptr || bridge->problem == nullptr || bridge->callbacks == nullptr || map == nullptr)
        return kRefitRefused;
    const std::int32_t m = map->count;
    map->constraints = const_cast<double*>(L);
    begin_optimizer_problem(ctx);
    OptimizerCallbacks* cb = bridge->callbacks;
    cb->function = &NloFunction;
    cb->gradient = &NloGradientAndFunction;
    cb->hessian = &NloHessianGradientAndFunction;
    OptimizerProblem* problem = bridge->problem;
    if (k > 0) {
        cb->constraintRow = &SendOneRowOfMyLinearConstraints;
        problem->linearConstraints = true;
        problem->equalityCount = k;
        problem->inequalityCount = 0;
    }
    problem->setting1 = problem->setting2 = 1;
    // The statistics rest on the refit's optimum: its relative gradient
    // criterion is tightened from the techniques' default (NLOPTIONS GCONV=
    // still rules); the Newton steps reach it in an iteration or two more.
    problem->tolerance = kRefitGconv;
    problem->userData = ctx;
    std::fill(freeValues, freeValues + m, 0.0);
    problem->start = freeValues;
    auto setUp = reinterpret_cast<OptimizerSetUpFn>(bridge_slot(bridge->methodTable, kOptimizerSetUpSlot));
    auto solve = reinterpret_cast<OptimizerSolveFn>(bridge_slot(bridge->methodTable, kOptimizerSolveSlot));
    if (setUp == nullptr || solve == nullptr || setUp(bridge, m) != 0) return kRefitRefused;
    const std::int32_t status = solve(bridge);
    const OptimizerRunState* run = bridge->result;
    std::copy(run->iteration->current, run->iteration->current + m, freeValues);
    *objective = run->user->objective;
    return status;
}

double score_at(ProcContext* ctx, const double* freeValues) {
    const std::int32_t p = ctx->design.parameterCount;
    const ParameterMap* map = ctx->likelihood.parameterMap;
    std::vector<double> point(static_cast<std::size_t>(p), 0.0);
    for (std::int32_t j = 0; j < map->count; ++j) point[static_cast<std::size_t>(map->positions[j])] = freeValues[j];
    const FitLikelihoodFn fit = fit_routine(fit_member(selector_inputs(ctx)));
    if (fit == nullptr) return missing_value();
    std::vector<double> block(static_cast<std::size_t>(DerivativeLayout{p}.totalDoubles()));
    LikelihoodResult at{.derivatives = block.data()};
    fit(ctx, point.data(), at);
    // Pivots of the estimated parameters are to be swept ('0'), the others
    // count as done ('1'); the border is a row like the estimated ones.
    std::vector<char> pivots(static_cast<std::size_t>(p) + 1, '0');
    for (std::int32_t j = 0; j < p; ++j) pivots[static_cast<std::size_t>(j)] = ctx->likelihood.paramStatus[j] == '1' ? '0' : '1';
    std::vector<double> diagonal(static_cast<std::size_t>(p) + 1), work(static_cast<std::size_t>(p) + 1);
    if (p > 0)
        zsweepr(block.data(), 0, p - 1, p + 1, pivots.data(), diagonal.data(), ctx->model.singular, work.data(), nullptr,
                "d", nullptr, -1);
    return -block[static_cast<std::size_t>(DerivativeLayout{p}.cornerOffset())];
}

void refit_tests(ProcContext* ctx, const CoxFit& fit, double objective, const double* freeValues, std::int32_t d,
                 TestTriple* lr, TestTriple* sc) {
    if (lr != nullptr) *lr = chi_square_triple(2.0 * (fit.logLik + objective), d);
    if (sc != nullptr) *sc = chi_square_triple(score_at(ctx, freeValues), d);
}

std::int32_t tvglrsc(ProcContext* ctx, const CoxFit& fit, const ContrastRows* rows, const std::int32_t* df, TestTriple* lr, TestTriple* sc) {
    const std::int32_t p = ctx->design.parameterCount;
    const std::int32_t d = df != nullptr ? *df : rows->rowCount;
    for (TestTriple* t : {lr, sc})
        if (t != nullptr) *t = TestTriple{missing_value(), missing_value(), missing_value()};
    ParameterMap* map = ctx->likelihood.parameterMap;
    map->count = fit.estimableCount;
    map->positions = fit.estimableList;
    const std::vector<double> L = independent_rows(*map, rows->rows, rows->rowCount, p);
    const auto k = static_cast<std::int32_t>(p > 0 ? L.size() / static_cast<std::size_t>(p) : 0);
    std::vector<double> optimum(static_cast<std::size_t>(std::max(map->count, 1)));
    double objective = 0.0;
    const std::int32_t status = constrained_refit(ctx, k > 0 ? L.data() : nullptr, k, optimum.data(), &objective);
    if (status == kRefitRefused) return status;
    refit_tests(ctx, fit, objective, optimum.data(), d, lr, sc);
    return status;
}

}  // namespace tavro
