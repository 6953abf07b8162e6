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
#include "linalg/dense/udu.h"
#include "prob/gamma.h"

namespace tavro {

namespace {

constexpr double kRefitGconv = 1e-12;
constexpr double kDependentRow = 1e-10;
constexpr double kUnitLeft = 1e-8;           // a unit vector's part outside the kept directions
constexpr double kNewtonPivot = 1e-12;       // negligible pivot of the reduced information
constexpr double kLogLikSlack = 1e-13;       // rounding of a log likelihood at the optimum

ProcContext* context_of(OptimizerBridge* bridge) { return static_cast<ProcContext*>(bridge->result->user->userData); }

// The refit's latest evaluation with the information: its point (the free
// values), the log likelihood, gradient and information there. The solve
// ends at a point it has evaluated so, and the Newton step after it takes
// that evaluation rather than making it again.
struct InformationAt {
    bool set = false;
    std::vector<double> x, gradient, information;
    double logLik = 0.0;

    bool at(const std::vector<double>& point) const {
        return set && point.size() == x.size() &&
               std::memcmp(point.data(), x.data(), sizeof(double) * point.size()) == 0;
    }
};
thread_local InformationAt t_latest;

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
    if (hessian) {
        const auto M = static_cast<std::size_t>(m);
        t_latest.set = true;
        t_latest.x.assign(run->iteration->current, run->iteration->current + M);
        t_latest.gradient = gradientWork;
        t_latest.information.assign(h, h + packed_size(m));
        t_latest.logLik = logLik;
    }
    run->user->objective = -logLik;
    ++run->iteration->functionCalls;
    if (gradient) {
        for (std::int32_t i = 0; i < m; ++i) run->user->gradient[i] = -g[i];
        ++run->iteration->gradientCalls;
    }
    if (hessian) ++run->iteration->hessianCalls;
}

using Vector = std::vector<double>;

// The entries of a row of L (p of them) at the free parameters of the map.
Vector free_part(const ParameterMap& map, const double* row) {
    Vector v(static_cast<std::size_t>(map.count));
    for (std::int32_t j = 0; j < map.count; ++j) v[static_cast<std::size_t>(j)] = row[map.positions[j]];
    return v;
}

double length_of(const Vector& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

// v minus its projections on the orthonormal vectors of basis (twice, for
// accuracy); returns the length of what remains.
double orthogonalise(Vector* v, const std::vector<Vector>& basis) {
    for (int pass = 0; pass < 2; ++pass)
        for (const Vector& b : basis) {
            double d = 0.0;
            for (std::size_t j = 0; j < v->size(); ++j) d += (*v)[j] * b[j];
            for (std::size_t j = 0; j < v->size(); ++j) (*v)[j] -= d * b[j];
        }
    return length_of(*v);
}

// The constraints of a refit over the map's free parameters: the rows of L
// that add a direction (whole, p entries each, in their order; count k), an
// orthonormal basis of their span over the free parameters (rowBasis) and
// one of its complement there (nullBasis, m - k vectors of m).
struct RefitConstraints {
    Vector rows;
    std::int32_t k = 0;
    std::vector<Vector> rowBasis, nullBasis;
};

// Inputs: the map's free parameters, L (count x p by rows). Each row
// restricted to the free parameters is orthogonalised against the rows kept
// so far; it is kept when what remains exceeds kDependentRow times its
// length, so that a row that vanishes on the free parameters or repeats a
// combination of earlier rows is left out: the module needs equality
// constraints of full rank. The unit vectors, orthogonalised in turn against
// all kept directions, give the complement.
RefitConstraints refit_constraints(const ParameterMap& map, const double* L, std::int32_t count, std::int32_t p) {
    RefitConstraints c;
    for (std::int32_t i = 0; i < count; ++i) {
        const double* row = L + static_cast<std::ptrdiff_t>(i) * p;
        Vector v = free_part(map, row);
        const double size = length_of(v);
        const double left = orthogonalise(&v, c.rowBasis);
        if (!(size > 0.0) || !(left > kDependentRow * size)) continue;
        for (double& x : v) x /= left;
        c.rowBasis.push_back(std::move(v));
        c.rows.insert(c.rows.end(), row, row + p);
        ++c.k;
    }
    std::vector<Vector> all = c.rowBasis;
    const auto m = static_cast<std::size_t>(map.count);
    for (std::size_t j = 0; j < m && all.size() < m; ++j) {
        Vector e(m, 0.0);
        e[j] = 1.0;
        const double left = orthogonalise(&e, all);
        if (!(left > kUnitLeft)) continue;
        for (double& x : e) x /= left;
        all.push_back(e);
        c.nullBasis.push_back(std::move(e));
    }
    return c;
}

// The log likelihood at x (free values) with its Newton step within the
// constraints: with Z the null-space basis, the step Z (Z'IZ)^-1 Z'g of the
// gradient g and information I, and the decrement g'Z (Z'IZ)^-1 Z'g that it
// removes. Not ok when the likelihood or the reduced information fails.
struct NewtonPoint {
    bool ok = false;
    double logLik = 0.0, decrement = 0.0;
    Vector step;
};

NewtonPoint newton_point(ProcContext* ctx, const std::vector<Vector>& Z, const Vector& x) {
    NewtonPoint at;
    const std::size_t m = x.size(), q = Z.size();
    Vector g(m, 0.0), info(m * (m + 1) / 2, 0.0);
    if (t_latest.at(x)) {
        g = t_latest.gradient;
        info = t_latest.information;
        at.logLik = t_latest.logLik;
    } else {
        ctx->likelihood.likelihoodFn(ctx, x.data(), &at.logLik, g.data(), info.data());
    }
    if (!std::isfinite(at.logLik)) return at;
    const auto I = [&](std::size_t i, std::size_t j) {
        return info[static_cast<std::size_t>(packed_index(static_cast<std::int64_t>(std::max(i, j)), static_cast<std::int64_t>(std::min(i, j))))];
    };
    Vector gz(q, 0.0), H(q * (q + 1) / 2, 0.0);
    std::vector<Vector> IZ(q, Vector(m, 0.0));
    for (std::size_t a = 0; a < q; ++a)
        for (std::size_t i = 0; i < m; ++i) {
            gz[a] += Z[a][i] * g[i];
            for (std::size_t j = 0; j < m; ++j) IZ[a][i] += I(i, j) * Z[a][j];
        }
    for (std::size_t a = 0; a < q; ++a)
        for (std::size_t b = 0; b <= a; ++b)
            for (std::size_t i = 0; i < m; ++i)
                H[static_cast<std::size_t>(packed_index(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)))] += Z[a][i] * IZ[b][i];
    std::vector<std::int64_t> pivots(q);
    if (q > 0 && zududec(static_cast<std::int64_t>(q), nullptr, H.data(), pivots.data(), kNewtonPivot) != 0) return at;
    Vector s = gz;
    if (q > 0) zudusol(static_cast<std::int64_t>(q), 1, 1, H.data(), s.data(), pivots.data());
    at.step.assign(m, 0.0);
    for (std::size_t a = 0; a < q; ++a) {
        at.decrement += gz[a] * s[a];
        for (std::size_t i = 0; i < m; ++i) at.step[i] += Z[a][i] * s[a];
    }
    at.ok = std::isfinite(at.decrement) && at.decrement >= 0.0;
    return at;
}

// The point of the Newton step from the optimizer's optimum x (m free
// values) within the constraints, and the log likelihood at x (not ok: no
// step). The module stops at its own criteria (a relative gradient, which
// loosens as the data grow) and the score statistic is first-order in the
// distance left; after a Newton step the distance is of second order.
struct NewtonTarget {
    bool ok = false;
    double logLik = 0.0;
    Vector point;
};

NewtonTarget newton_target(ProcContext* ctx, const std::vector<Vector>& Z, const Vector& x) {
    const NewtonPoint here = newton_point(ctx, Z, x);
    NewtonTarget t;
    if (!here.ok || !(here.decrement > 0.0)) return t;
    t.ok = true;
    t.logLik = here.logLik;
    t.point = x;
    for (std::size_t i = 0; i < x.size(); ++i) t.point[i] += here.step[i];
    return t;
}

// x minus its parts along the orthonormal vectors of basis, one after
// another.
void project_out(Vector& x, const std::vector<Vector>& basis) {
    for (const Vector& b : basis) {
        double d = 0.0;
        for (std::size_t j = 0; j < x.size(); ++j) d += x[j] * b[j];
        for (std::size_t j = 0; j < x.size(); ++j) x[j] -= d * b[j];
    }
}

// The refit's start when the fit's quadratic model is not to be trusted:
// the fit's estimates at the free parameters, projected on the null space
// of the kept rows (minus their parts along the rows' orthonormal basis),
// so that it meets the constraints; the refit's optimum is near it when
// the hypothesis is near the estimates.
Vector feasible_start(const ParameterMap& map, const CoxFit& fit, const RefitConstraints& c) {
    Vector x = free_part(map, fit.beta);
    project_out(x, c.rowBasis);
    return x;
}

// The fit's covariance at the estimates (the model-based one where a
// sandwich took its place), or null when the fit gives no start to trust:
// it did not converge, an estimate may be infinite, or the likelihood is
// penalised (FIRTH: the penalty's own curvature moves with the point).
const double* start_covariance(const ProcContext* ctx, const CoxFit& fit) {
    if (ctx->model.firth || fit.convergenceStatus != 0 || fit.divergentCount > 0 || fit.estimableList == nullptr)
        return nullptr;
    return fit.modelCovariance != nullptr ? fit.modelCovariance : fit.covariance;
}

// The refit's start from the fit's quadratic model of the log likelihood:
// with V the fit's covariance over its e estimable parameters (the inverse
// of their information at the estimates b) and C the refit's constraints
// over them (a unit row for each estimable parameter that the map leaves
// out, held at 0, and the kept rows of L), the point
//     x = b - V C' (C V C')^-1 C b
// that maximises that model under C x = 0, at the map's free parameters and
// projected as feasible_start projects. Newton's method from there meets
// the refit's criteria in about one information evaluation less than from
// the projected estimates, as the model's error is of third order in the
// distance from b. Empty when the covariance is not to be trusted or C V C'
// is not positive definite: the caller starts at the projected estimates.
Vector quadratic_start(const ProcContext* ctx, const CoxFit& fit, const RefitConstraints& c) {
    const ParameterMap& map = *ctx->likelihood.parameterMap;
    const std::int32_t p = ctx->design.parameterCount;
    const double* V = start_covariance(ctx, fit);
    if (V == nullptr) return {};
    const auto e = static_cast<std::size_t>(fit.estimableCount);
    const std::int32_t* E = fit.estimableList;
    // Where each parameter stands among the map's free ones (-1: held at 0).
    std::vector<std::int32_t> freeAt(static_cast<std::size_t>(p), -1);
    for (std::int32_t j = 0; j < map.count; ++j) freeAt[static_cast<std::size_t>(map.positions[j])] = j;
    std::vector<Vector> C;
    std::int32_t freeEstimable = 0;
    for (std::size_t a = 0; a < e; ++a) {
        if (freeAt[static_cast<std::size_t>(E[a])] >= 0) ++freeEstimable;
        else C.emplace_back(e, 0.0)[a] = 1.0;
    }
    // A free parameter that the fit did not estimate has no row in V.
    if (freeEstimable != map.count) return {};
    for (const Vector& b : c.rowBasis) {
        Vector row(e, 0.0);
        for (std::size_t a = 0; a < e; ++a) {
            const std::int32_t j = freeAt[static_cast<std::size_t>(E[a])];
            if (j >= 0) row[a] = b[static_cast<std::size_t>(j)];
        }
        C.push_back(std::move(row));
    }
    const auto Vat = [&](std::size_t a, std::size_t b) {
        return V[static_cast<std::size_t>(packed_index_sym(E[a], E[b]))];
    };
    Vector beta(e);
    for (std::size_t a = 0; a < e; ++a) beta[a] = fit.beta[E[a]];
    const std::size_t r = C.size();
    // W = V C' (e x r, by columns), S = C W packed, y = S^-1 C b.
    std::vector<Vector> W(r, Vector(e, 0.0));
    for (std::size_t k = 0; k < r; ++k)
        for (std::size_t a = 0; a < e; ++a) {
            double sum = 0.0;
            for (std::size_t b = 0; b < e; ++b) sum += Vat(a, b) * C[k][b];
            W[k][a] = sum;
        }
    Vector S(r * (r + 1) / 2), y(r, 0.0);
    for (std::size_t k = 0; k < r; ++k) {
        for (std::size_t l = 0; l <= k; ++l) {
            double sum = 0.0;
            for (std::size_t a = 0; a < e; ++a) sum += C[k][a] * W[l][a];
            S[static_cast<std::size_t>(packed_index(static_cast<std::int64_t>(k), static_cast<std::int64_t>(l)))] = sum;
        }
        for (std::size_t a = 0; a < e; ++a) y[k] += C[k][a] * beta[a];
    }
    if (r > 0) {
        double largest = 0.0;
        for (std::size_t k = 0; k < r; ++k)
            largest = std::max(largest, S[static_cast<std::size_t>(packed_index(static_cast<std::int64_t>(k), static_cast<std::int64_t>(k)))]);
        std::vector<std::int64_t> pivots(r);
        double stats[5] = {};
        if (!(largest > 0.0) ||
            zududec(static_cast<std::int64_t>(r), stats, S.data(), pivots.data(), kNewtonPivot * largest) != 0 ||
            stats[3] != 0.0)
            return {};
        zudusol(static_cast<std::int64_t>(r), 1, 1, S.data(), y.data(), pivots.data());
    }
    Vector x(static_cast<std::size_t>(map.count), 0.0);
    for (std::size_t a = 0; a < e; ++a) {
        const std::int32_t j = freeAt[static_cast<std::size_t>(E[a])];
        if (j < 0) continue;
        double v = beta[a];
        for (std::size_t k = 0; k < r; ++k) v -= W[k][a] * y[k];
        x[static_cast<std::size_t>(j)] = v;
    }
    for (double v : x)
        if (!std::isfinite(v)) return {};
    project_out(x, c.rowBasis);
    return x;
}

// The full point whose free parameters hold freeValues, the others 0.
std::vector<double> full_point(const ProcContext* ctx, const double* freeValues) {
    const ParameterMap* map = ctx->likelihood.parameterMap;
    std::vector<double> point(static_cast<std::size_t>(ctx->design.parameterCount), 0.0);
    for (std::int32_t j = 0; j < map->count; ++j) point[static_cast<std::size_t>(map->positions[j])] = freeValues[j];
    return point;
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
    t_latest = InformationAt{};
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

ScoreAt score_at(ProcContext* ctx, const double* freeValues) {
    const std::int32_t p = ctx->design.parameterCount;
    std::vector<double> point = full_point(ctx, freeValues);
    const FitLikelihoodFn fit = fit_routine(fit_member(selector_inputs(ctx)));
    if (fit == nullptr) return ScoreAt{missing_value(), missing_value()};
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
    return ScoreAt{at.logLik, -block[static_cast<std::size_t>(DerivativeLayout{p}.cornerOffset())]};
}

namespace {

// The log likelihood there as score_at gives it (the same number), by the
// fit routine's form without derivatives where it has one; the statistic
// missing.
ScoreAt log_likelihood_at(ProcContext* ctx, const double* freeValues) {
    const LogLikValueFn value = fit_log_likelihood_routine(fit_member(selector_inputs(ctx)), ctx->model.firth);
    if (value == nullptr) return ScoreAt{score_at(ctx, freeValues).logLik, missing_value()};
    const std::vector<double> point = full_point(ctx, freeValues);
    double logLik = 0.0;
    value(ctx, point.data(), &logLik);
    return ScoreAt{logLik, missing_value()};
}

}  // namespace

std::int32_t refit_tests(ProcContext* ctx, const CoxFit& fit, const ContrastRows* rows, std::int32_t d, TestTriple* lr,
                         TestTriple* sc) {
    const ParameterMap* map = ctx->likelihood.parameterMap;
    const RefitConstraints c = refit_constraints(*map, rows != nullptr ? rows->rows : nullptr, rows != nullptr ? rows->rowCount : 0,
                                                 ctx->design.parameterCount);
    Vector optimum;
    double objective = 0.0;
    const auto refit_from = [&](Vector start) {
        optimum = std::move(start);
        optimum.resize(static_cast<std::size_t>(std::max(map->count, 1)));
        return constrained_refit(ctx, c.k > 0 ? c.rows.data() : nullptr, c.k, optimum.data(), &objective);
    };
    // A refit that fails from the quadratic model's start is made again
    // from the projected estimates: where a failed refit stops depends on
    // its path, and that start's is the one its note describes.
    Vector start = quadratic_start(ctx, fit, c);
    const bool modelStart = !start.empty();
    std::int32_t status = refit_from(modelStart ? std::move(start) : feasible_start(*map, fit, c));
    if (modelStart && status < 0 && status != kRefitRefused) status = refit_from(feasible_start(*map, fit, c));
    if (status == kRefitRefused) return status;
    optimum.resize(static_cast<std::size_t>(map->count));
    // The Newton step is taken unless the log likelihood falls there by more
    // than its rounding; one evaluation of the fit routine gives the log
    // likelihood and the score statistic at the point kept (without the
    // score test, the log likelihood alone).
    double logLik = -objective;
    ScoreAt score{missing_value(), missing_value()};
    bool scored = false;
    if (status >= 0) {
        const NewtonTarget t = newton_target(ctx, c.nullBasis, optimum);
        if (t.ok) {
            const ScoreAt there = sc != nullptr ? score_at(ctx, t.point.data()) : log_likelihood_at(ctx, t.point.data());
            if (std::isfinite(there.logLik) && there.logLik >= t.logLik - kLogLikSlack * std::fabs(t.logLik)) {
                logLik = there.logLik;
                score = there;
                scored = true;
            }
        }
    }
    if (sc != nullptr && !scored) score = score_at(ctx, optimum.data());
    if (lr != nullptr) *lr = chi_square_triple(2.0 * (fit.logLik - logLik), d);
    if (sc != nullptr) *sc = chi_square_triple(score.chiSquare, d);
    return status;
}

std::int32_t tvglrsc(ProcContext* ctx, const CoxFit& fit, const ContrastRows* rows, const std::int32_t* df, TestTriple* lr, TestTriple* sc) {
    for (TestTriple* t : {lr, sc})
        if (t != nullptr) *t = TestTriple{missing_value(), missing_value(), missing_value()};
    ParameterMap* map = ctx->likelihood.parameterMap;
    map->count = fit.estimableCount;
    map->positions = fit.estimableList;
    return refit_tests(ctx, fit, rows, df != nullptr ? *df : rows->rowCount, lr, sc);
}

}  // namespace tavro
