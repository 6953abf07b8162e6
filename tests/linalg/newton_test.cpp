#include "linalg/dense/newton.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "host/packed.h"
#include "linalg/lapack.h"
#include "linalg/linalg_fixture.h"

namespace tavro {
namespace {

using testing::unpack;

constexpr double kGradientTolerance = 1e-8;

// A problem with its arrays; the callbacks see it as their user record.
struct Harness {
    NewtonProblem problem;
    NewtonWork work;
    std::vector<double> area, hessian, gradient, scratch, base, trial, rows, rhs, lower, upper;
    // Quadratic objective 0.5 x'Hx - b'x (H packed) unless a custom one is set.
    std::vector<double> H, b;
    double (*custom)(const double* x, double* g, double* hess) = nullptr;
    int objectiveCalls = 0, convergedCalls = 0;
    int releaseAfter = -1;  // converged: release nothing before this many calls

    Harness(int n, bool bounds, int nEq = 0, int nIneq = 0) {
        problem.n = n;
        problem.boundsMode = bounds ? 1 : 0;
        problem.nEquality = nEq;
        problem.nInequality = nIneq;
        problem.useDefaults = 1;
        hessian.assign(packed_size(n), 0.0);
        gradient.assign(n, 0.0);
        scratch.assign(n, 0.0);
        base.assign(n, 0.0);
        trial.assign(n, 0.0);
        rows.assign((nEq + nIneq) * n, 0.0);
        rhs.assign(nEq + nIneq, 0.0);
        lower.assign(n, -DBL_MAX);
        upper.assign(n, DBL_MAX);
        area.assign(newton_area_size(problem), 0.0);
        H.assign(packed_size(n), 0.0);
        b.assign(n, 0.0);
    }

    void bind() {
        work.area = area.data();
        work.hessian = hessian.data();
        work.gradient = gradient.data();
        work.scratch = scratch.data();
        work.base = base.data();
        work.trial = trial.data();
        work.rows = rows.data();
        work.rhs = rhs.data();
        work.lower = lower.data();
        work.upper = upper.data();
        work.order = nullptr;
    }

    double evaluate(bool derivatives) {
        const int n = static_cast<int>(problem.n);
        const double* x = trial.data();
        if (custom != nullptr) return custom(x, derivatives ? gradient.data() : nullptr, derivatives ? hessian.data() : nullptr);
        double f = 0;
        for (int i = 0; i < n; ++i) {
            double hx = 0;
            for (int j = 0; j < n; ++j) hx += H[packed_index_sym(i, j)] * x[j];
            f += 0.5 * x[i] * hx - b[i] * x[i];
            if (derivatives) gradient[i] = hx - b[i];
        }
        if (derivatives) hessian = H;
        return f;
    }

    static double objective(void* user) {
        auto* h = static_cast<Harness*>(user);
        ++h->objectiveCalls;
        return h->evaluate(false);
    }
    static void derivatives(void* user) { static_cast<Harness*>(user)->evaluate(true); }

    // Stops when the projected gradient vanishes; in bounds mode releases a
    // fixed parameter whose gradient points into the feasible side.
    static std::int32_t converged(void* user) {
        auto* h = static_cast<Harness*>(user);
        ++h->convergedCalls;
        const auto n = h->problem.n;
        const auto na = h->problem.nActive;
        if (h->problem.boundsMode != 0) {
            for (std::int64_t i = 0; i < n; ++i) {
                const double g = h->gradient[i];
                if (h->work.freeOrRow[i] != 0.0) {
                    if (std::fabs(g) > kGradientTolerance) return 1;
                } else if ((h->trial[i] <= h->lower[i] && g < -1e-9) || (h->trial[i] >= h->upper[i] && g > 1e-9)) {
                    return -static_cast<std::int32_t>(i) - 1;
                }
            }
            return 0;
        }
        std::vector<double> v = h->gradient;
        for (std::int64_t j = 0; j < na; ++j) zhh2(v.data(), h->work.householder, j, 1, n, h->work.beta[j]);
        for (std::int64_t j = na; j < n; ++j)
            if (std::fabs(v[j]) > kGradientTolerance) return 1;
        return 0;
    }

    std::int32_t run(double* ridge) {
        bind();
        return znewrap(this, &work, &problem, ridge, &objective, &derivatives, &converged);
    }
};

// Solves the full system S x = r (row-major).
std::vector<double> solve(std::vector<double> S, std::vector<double> r, int m) {
    std::vector<int> piv(m);
    int info = 0, one = 1;
    dgesv_(&m, &one, S.data(), &m, piv.data(), r.data(), &m, &info);
    EXPECT_EQ(info, 0);
    return r;
}

void set_quadratic(Harness& h) {
    const int n = static_cast<int>(h.problem.n);
    h.H = testing::random_spd(n, 5u + n);
    for (int i = 0; i < n; ++i) h.b[i] = std::sin(1.0 + 2.0 * i);
}

TEST(Newton, ConvexQuadraticInOneFullStep) {
    Harness h(3, false);
    set_quadratic(h);
    h.trial = {1.0, -2.0, 0.5};
    double ridge = -1;
    EXPECT_EQ(h.run(&ridge), kNewtonConverged);
    EXPECT_EQ(ridge, 0.0);
    EXPECT_EQ(h.convergedCalls, 1);
    EXPECT_EQ(h.objectiveCalls, 2);  // the start and the full step
    const auto x = solve(unpack(h.H, 3), h.b, 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(h.trial[i], x[i], 1e-10);
}

TEST(Newton, EqualityConstrainedQuadraticMatchesTheKktSolution) {
    const int n = 4, m = 2;
    Harness h(n, false, m, 0);
    set_quadratic(h);
    h.rows = {1, 1, 1, 1, 1, -1, 0, 2};
    const std::vector<double> x0 = {0.5, 1.0, -1.0, 2.0};
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) h.rhs[i] += h.rows[i * n + j] * x0[j];
    h.trial = x0;
    double ridge = 0;
    EXPECT_EQ(h.run(&ridge), kNewtonConverged);
    EXPECT_EQ(h.problem.nActive, 2);
    // [H A'; A 0] [x; -l] = [b; c].
    const int k = n + m;
    std::vector<double> K(k * k, 0.0), r(k, 0.0);
    const auto S = unpack(h.H, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) K[i * k + j] = S[i * n + j];
        r[i] = h.b[i];
    }
    for (int c = 0; c < m; ++c) {
        for (int j = 0; j < n; ++j) K[(n + c) * k + j] = K[j * k + n + c] = h.rows[c * n + j];
        r[n + c] = h.rhs[c];
    }
    const auto sol = solve(K, r, k);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(h.trial[i], sol[i], 1e-9);
}

TEST(Newton, InequalityBlocksTheStepAndBecomesActive) {
    // min |x - p|^2 subject to a.x >= c with p on the infeasible side: the
    // projection of p on the half-space.
    for (double start : {3.0, 1.0 + 1e-6}) {
        SCOPED_TRACE(start);
        const int n = 3;
        Harness h(n, false, 0, 1);
        for (int i = 0; i < n; ++i) h.H[packed_index(i, i)] = 2.0;
        const std::vector<double> p = {-1.0, 0.5, 2.0}, a = {1.0, 2.0, -1.0};
        for (int i = 0; i < n; ++i) h.b[i] = 2.0 * p[i];
        h.rows = a;
        h.rhs = {1.0};
        // A feasible start with a.x = start.
        h.trial = {start, 0.0, 0.0};
        double ridge = 0;
        EXPECT_EQ(h.run(&ridge), kNewtonConverged);
        EXPECT_EQ(h.problem.nActive, 1);
        double ap = 0, aa = 0;
        for (int i = 0; i < n; ++i) {
            ap += a[i] * p[i];
            aa += a[i] * a[i];
        }
        for (int i = 0; i < n; ++i) EXPECT_NEAR(h.trial[i], p[i] + (1.0 - ap) / aa * a[i], 1e-9);
    }
}

TEST(Newton, BoundsReachTheClampedSolution) {
    // A diagonal quadratic with bounds: the solution clamps the free minimum.
    const int n = 4;
    Harness h(n, true);
    const std::vector<double> diag = {1.0, 2.0, 4.0, 0.5}, target = {3.0, -2.0, 0.25, 0.7};
    for (int i = 0; i < n; ++i) {
        h.H[packed_index(i, i)] = diag[i];
        h.b[i] = diag[i] * target[i];
    }
    h.lower = {-1.0, -1.0, -1.0, -DBL_MAX};
    h.upper = {1.0, 1.0, DBL_MAX, 0.5};
    h.trial = {0.0, 0.0, 0.0, 0.0};
    double ridge = 0;
    EXPECT_EQ(h.run(&ridge), kNewtonConverged);
    const std::vector<double> want = {1.0, -1.0, 0.25, 0.5};
    for (int i = 0; i < n; ++i) EXPECT_NEAR(h.trial[i], want[i], 1e-9);
    EXPECT_EQ(h.problem.nActive, 3);
}

TEST(Newton, BoundsWithCouplingSatisfyKkt) {
    const int n = 5;
    Harness h(n, true);
    set_quadratic(h);
    for (int i = 0; i < n; ++i) h.b[i] *= 3.0;
    h.lower.assign(n, -0.3);
    h.upper.assign(n, 0.4);
    double ridge = 0;
    EXPECT_EQ(h.run(&ridge), kNewtonConverged);
    // KKT: zero gradient inside, pointing outward at an active bound.
    const auto S = unpack(h.H, n);
    int atBound = 0;
    for (int i = 0; i < n; ++i) {
        double g = -h.b[i];
        for (int j = 0; j < n; ++j) g += S[i * n + j] * h.trial[j];
        const double x = h.trial[i];
        EXPECT_GE(x, -0.3 - 1e-12);
        EXPECT_LE(x, 0.4 + 1e-12);
        if (std::fabs(x + 0.3) < 1e-9) {
            EXPECT_GE(g, -1e-8);
            ++atBound;
        } else if (std::fabs(x - 0.4) < 1e-9) {
            EXPECT_LE(g, 1e-8);
            ++atBound;
        } else {
            EXPECT_NEAR(g, 0.0, 1e-8);
        }
    }
    EXPECT_GT(atBound, 0);
}

double rosenbrock(const double* x, double* g, double* hess) {
    const double a = x[1] - x[0] * x[0], c = 1.0 - x[0];
    if (g != nullptr) {
        g[0] = -400.0 * x[0] * a - 2.0 * c;
        g[1] = 200.0 * a;
        hess[0] = 1200.0 * x[0] * x[0] - 400.0 * x[1] + 2.0;
        hess[1] = -400.0 * x[0];
        hess[2] = 200.0;
    }
    return 100.0 * a * a + c * c;
}

TEST(Newton, RosenbrockFromTheClassicStart) {
    for (std::int32_t noExtension : {1, 0}) {
        SCOPED_TRACE(noExtension);
        Harness h(2, false);
        h.custom = &rosenbrock;
        h.trial = {-1.2, 1.0};
        h.problem.useDefaults = 0;
        h.problem.maxIterations = 200;
        h.problem.noExtension = noExtension;
        double ridge = 0;
        EXPECT_EQ(h.run(&ridge), kNewtonConverged);
        EXPECT_NEAR(h.trial[0], 1.0, 1e-8);
        EXPECT_NEAR(h.trial[1], 1.0, 1e-8);
    }
}

double saddle(const double* x, double* g, double* hess) {
    // x^4 - x^2 + y^2: indefinite near x = 0, minimum at x = 1/sqrt(2).
    if (g != nullptr) {
        g[0] = 4 * x[0] * x[0] * x[0] - 2 * x[0];
        g[1] = 2 * x[1];
        hess[0] = 12 * x[0] * x[0] - 2;
        hess[1] = 0;
        hess[2] = 2;
    }
    return x[0] * x[0] * x[0] * x[0] - x[0] * x[0] + x[1] * x[1];
}

TEST(Newton, RidgeCarriesAnIndefiniteStartAndResultCodes) {
    {  // The program's controls: ridged steps until the Hessian turns.
        Harness h(2, false);
        h.custom = &saddle;
        h.trial = {0.1, 1.0};
        h.problem.useDefaults = 0;
        h.problem.maxIterations = 50;
        h.problem.noExtension = 1;
        h.problem.tolerance = 1e-6;
        h.problem.ridgeMax = 4096.0;
        h.problem.ridgeStart = 0.0625;
        h.problem.ridgeGrowth = 16.0;
        double ridge = 0;
        EXPECT_EQ(h.run(&ridge), kNewtonConverged);
        EXPECT_NEAR(h.trial[0], std::sqrt(0.5), 1e-8);
        EXPECT_NEAR(h.trial[1], 0.0, 1e-8);
        EXPECT_EQ(ridge, 0.0);
    }
    {  // Converged at once while ridged, the full Hessian indefinite: 4.
        Harness h(2, false);
        h.custom = &saddle;
        h.trial = {0.1, 1.0};
        h.bind();
        double ridge = 0;
        auto stop = [](void*) -> std::int32_t { return 0; };
        EXPECT_EQ(znewrap(&h, &h.work, &h.problem, &ridge, &Harness::objective, &Harness::derivatives, stop),
                  kNewtonNotPositiveDefinite);
        EXPECT_GT(ridge, 0.0);
    }
    {  // A dominant negative eigenvalue defeats every ridge up to ridgeMax: 3,
       // with the trial point back at the base.
        const int n = 50;
        Harness h(n, false);
        for (int i = 0; i < n; ++i) h.H[packed_index(i, i)] = i == 0 ? -1.0 : 0.01;
        h.trial.assign(n, 0.5);
        double ridge = 0;
        EXPECT_EQ(h.run(&ridge), kNewtonRidgeExhausted);
        EXPECT_EQ(h.trial, std::vector<double>(n, 0.5));
    }
}

TEST(Newton, InfeasibleStartsGiveFive) {
    double ridge = 0;
    {
        Harness h(2, true);
        h.lower = {0.0, 0.0};
        h.upper = {1.0, 1.0};
        h.trial = {0.5, 1.5};
        EXPECT_EQ(h.run(&ridge), kNewtonInfeasibleStart);
    }
    for (double violation : {0.0, 1e-13, 1e-11}) {
        Harness h(2, false, 1, 0);
        h.rows = {1.0, 1.0};
        h.rhs = {1.0 + violation};
        h.trial = {0.25, 0.75};
        EXPECT_EQ(h.run(&ridge) == kNewtonInfeasibleStart, violation > 1e-12) << violation;
    }
    for (double below : {0.0, 1e-11}) {
        Harness h(2, false, 0, 1);
        h.rows = {0.5, 0.0};
        h.rhs = {0.5};
        h.trial = {1.0 - 2 * below, 0.0};  // a.x = 0.5 - below
        EXPECT_EQ(h.run(&ridge) == kNewtonInfeasibleStart, below > 0) << below;
    }
}

TEST(NewtonActiveSet, HouseholderReflection) {
    std::vector<double> x = {3.0, 4.0}, V(3, 0.0), beta(2, 0.0);
    EXPECT_EQ(zhh1(x.data(), V.data(), beta.data(), 0, 1, 2), 0);
    EXPECT_EQ(V[0], 2.0);
    EXPECT_EQ(V[1], 1.0);
    EXPECT_EQ(beta[0], 2.5);
    EXPECT_EQ(x, (std::vector<double>{-5.0, 0.0}));
    std::vector<double> y = {3.0, 4.0};
    EXPECT_EQ(zhh2(y.data(), V.data(), 0, 1, 2, beta[0]), 0);
    EXPECT_NEAR(y[0], -5.0, 1e-15);
    EXPECT_NEAR(y[1], 0.0, 1e-15);
    EXPECT_EQ(zhh2(y.data(), V.data(), 0, 1, 2, 0.0), 1);
    std::vector<double> zero = {1.0, 0.0, 0.0};  // strided: components 0 and 2
    EXPECT_EQ(zhh1(zero.data(), V.data(), beta.data(), 1, 2, 2), 1);
    EXPECT_EQ(beta[1], 0.0);
}

TEST(NewtonActiveSet, AddingAndReleasingRestoresTheOtherReflections) {
    const int n = 4;
    Harness h(n, false, 0, 3);
    h.rows = {1, 2, 0, -1, 0, 1, 1, 1, 2, 0, -1, 3};
    h.bind();
    double* d = nullptr;
    double* v = nullptr;
    newton_carve(&h.problem, &h.work, &d, &v);
    double ridge = 1.0;
    ASSERT_EQ(zcinit(&h.problem, &h.work, &ridge), 0);
    zconadd(&h.problem, &h.work, 0, &ridge);
    EXPECT_EQ(ridge, 0.0);
    zconadd(&h.problem, &h.work, 2, &ridge);
    const std::vector<double> V(h.work.householder, h.work.householder + 3 * n);
    const std::vector<double> B(h.work.beta, h.work.beta + 2);
    zconadd(&h.problem, &h.work, 2, &ridge);  // row 1, now at position 2
    EXPECT_EQ(h.problem.nActive, 3);
    EXPECT_EQ(h.work.order[2], 1);
    zcondrp(&h.problem, &h.work, 2, &ridge);
    EXPECT_EQ(h.problem.nActive, 2);
    for (int t = 0; t < 2 * n - 1; ++t) EXPECT_NEAR(h.work.householder[t], V[t], 1e-14);
    for (int t = 0; t < 2; ++t) EXPECT_NEAR(h.work.beta[t], B[t], 1e-14);
    // Releasing the first active row moves the last one into its place.
    zcondrp(&h.problem, &h.work, 0, &ridge);
    EXPECT_EQ(h.problem.nActive, 1);
    EXPECT_EQ(h.work.order[0], 2);
}

TEST(NewtonActiveSet, AllBoundsFixedGivesAnEmptySystem) {
    const int n = 3;
    Harness h(n, true);
    h.lower.assign(n, 0.0);
    h.upper.assign(n, 1.0);
    h.bind();
    double* d = nullptr;
    double* v = nullptr;
    newton_carve(&h.problem, &h.work, &d, &v);
    double ridge = 0;
    ASSERT_EQ(zbinit(&h.problem, &h.work), 0);
    for (int i = 0; i < n; ++i) zconadd(&h.problem, &h.work, i, &ridge);
    EXPECT_EQ(std::vector<std::int32_t>(h.work.order, h.work.order + n), (std::vector<std::int32_t>{0, 1, 2}));
    h.gradient = {1.0, -2.0, 3.0};
    h.work.projected[0] = 99.0;
    zhproj(&h.problem, &h.work);
    EXPECT_EQ(h.work.projected[0], 99.0);  // nothing written
    zgproj(&h.problem, &h.work, d, v);
    EXPECT_EQ(std::vector<double>(d, d + n), std::vector<double>(n, 0.0));
    zcondrp(&h.problem, &h.work, 1, &ridge);
    EXPECT_EQ(std::vector<std::int32_t>(h.work.order, h.work.order + n), (std::vector<std::int32_t>{0, 2, -1}));
    EXPECT_EQ(h.work.freeOrRow[1], 1.0);
}

}  // namespace
}  // namespace tavro
