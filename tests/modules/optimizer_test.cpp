// The optimizer module through its method table: quadratic problems under
// linear equality and inequality constraints against their KKT solutions,
// standard test functions with and without bounds, the same optimum from
// every technique, and the failures (settings out of range, a singular
// Hessian, an objective missing at the start).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "host/missing.h"
#include "host/packed.h"
#include "modules/optimizer_fixture.h"

namespace tavro {
namespace {

using testing_support::OptimizerTest;
using testing_support::TestProblem;
using testing_support::Vec;

struct TechniqueCase {
    OptimizerTechnique technique;
    OptimizerUpdate update;
    const char* name;
};

const TechniqueCase kGradientTechniques[] = {
    {OptimizerTechnique::NewtonRidge, OptimizerUpdate::Default, "NRRIDG"},
    {OptimizerTechnique::NewtonRaphson, OptimizerUpdate::Default, "NEWRAP"},
    {OptimizerTechnique::TrustRegion, OptimizerUpdate::Default, "TRUREG"},
    {OptimizerTechnique::QuasiNewton, OptimizerUpdate::Bfgs, "QUANEW BFGS"},
    {OptimizerTechnique::QuasiNewton, OptimizerUpdate::Dfp, "QUANEW DFP"},
    {OptimizerTechnique::DoubleDogleg, OptimizerUpdate::DoubleBfgs, "DBLDOG DBFGS"},
    {OptimizerTechnique::DoubleDogleg, OptimizerUpdate::DoubleDfp, "DBLDOG DDFP"},
    {OptimizerTechnique::ConjugateGradient, OptimizerUpdate::PolakRibiere, "CONGRA PR"},
    {OptimizerTechnique::ConjugateGradient, OptimizerUpdate::FletcherReeves, "CONGRA FR"},
    {OptimizerTechnique::ConjugateGradient, OptimizerUpdate::PowellBeale, "CONGRA PB"},
    {OptimizerTechnique::ConjugateGradient, OptimizerUpdate::ConjugateDescent, "CONGRA CD"},
};

// The techniques that take Newton steps on the Hessian.
bool uses_hessian(OptimizerTechnique t) {
    return t == OptimizerTechnique::NewtonRidge || t == OptimizerTechnique::NewtonRaphson ||
           t == OptimizerTechnique::TrustRegion;
}

// Tight criteria for the comparisons: the gradient test alone.
NloptionsSettings tight() {
    NloptionsSettings s;
    s.absgconvGiven = s.gconvGiven = s.fconvGiven = true;
    s.absgconv = 1e-9;
    s.gconv = 0.0;
    s.fconv = 0.0;
    s.maxIterGiven = s.maxFuncGiven = true;
    s.maxIter = 5000;
    s.maxFunc = 100000;
    return s;
}

// Solves the dense system M y = r (order m) by elimination with pivoting.
Vec solve_dense(std::vector<Vec> m, Vec r) {
    const std::size_t n = r.size();
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t p = c;
        for (std::size_t i = c + 1; i < n; ++i)
            if (std::fabs(m[i][c]) > std::fabs(m[p][c])) p = i;
        std::swap(m[c], m[p]);
        std::swap(r[c], r[p]);
        for (std::size_t i = c + 1; i < n; ++i) {
            const double f = m[i][c] / m[c][c];
            for (std::size_t j = c; j < n; ++j) m[i][j] -= f * m[c][j];
            r[i] -= f * r[c];
        }
    }
    for (std::size_t c = n; c-- > 0;) {
        for (std::size_t j = c + 1; j < n; ++j) r[c] -= m[c][j] * r[j];
        r[c] /= m[c][c];
    }
    return r;
}

// min 1/2 x'Qx - c'x.
TestProblem quadratic(const std::vector<Vec>& q, const Vec& c) {
    TestProblem p;
    const std::size_t n = c.size();
    p.f = [q, c, n](const double* x) {
        double f = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            f -= c[i] * x[i];
            for (std::size_t j = 0; j < n; ++j) f += 0.5 * x[i] * q[i][j] * x[j];
        }
        return f;
    };
    p.gradient = [q, c, n](const double* x, double* g) {
        for (std::size_t i = 0; i < n; ++i) {
            g[i] = -c[i];
            for (std::size_t j = 0; j < n; ++j) g[i] += q[i][j] * x[j];
        }
    };
    p.hessian = [q, n](const double*, double* h) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= i; ++j) h[packed_index(i, j)] = q[i][j];
    };
    return p;
}

// The KKT point of the quadratic with the given rows active: Q x - A'l = c,
// A x = b; x then l.
Vec kkt(const std::vector<Vec>& q, const Vec& c, const std::vector<Vec>& a, const Vec& b) {
    const std::size_t n = c.size(), m = b.size();
    std::vector<Vec> k(n + m, Vec(n + m, 0.0));
    Vec r(n + m);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) k[i][j] = q[i][j];
        for (std::size_t e = 0; e < m; ++e) k[i][n + e] = -a[e][i];
        r[i] = c[i];
    }
    for (std::size_t e = 0; e < m; ++e) {
        for (std::size_t j = 0; j < n; ++j) k[n + e][j] = a[e][j];
        r[n + e] = b[e];
    }
    return solve_dense(k, r);
}

TEST_F(OptimizerTest, QuadraticsUnderLinearConstraintsMeetTheirKktPoints) {
    ASSERT_TRUE(loaded);
    const std::vector<Vec> q = {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}};
    const Vec c = {1, 2, 3};
    // x1 + x2 + x3 = 1; x1 - x2 >= 0.5 (binding); x3 <= 2 (slack, -x3 >= -2).
    const std::vector<Vec> rows = {{1, 1, 1}, {1, -1, 0}, {0, 0, -1}};
    const Vec rhs = {1, 0.5, -2};
    const Vec solution = kkt(q, c, {rows[0], rows[1]}, {rhs[0], rhs[1]});
    ASSERT_GT(solution[4], 0.0) << "the inequality's multiplier";
    ASSERT_GT(-solution[2], -2.0) << "x3 <= 2 is slack";
    // Without the inequality the equality alone: its own KKT point.
    const Vec equalityOnly = kkt(q, c, {rows[0]}, {rhs[0]});

    for (const TechniqueCase& t : kGradientTechniques) {
        TestProblem p = quadratic(q, c);
        p.rows = rows;
        p.rhs = rhs;
        p.equalities = 1;
        Vec x = {2.0, -1.0, 0.0};  // feasible: 3 >= 0.5, 0 <= 2
        ASSERT_EQ(solve(p, x, t.technique, t.update, tight()), kOptimizerConverged) << t.name;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], solution[i], 1e-7) << t.name << " x" << i;

        TestProblem e = quadratic(q, c);
        e.rows = {rows[0]};
        e.rhs = {rhs[0]};
        e.equalities = 1;
        Vec y = {0.0, 0.0, 0.0};  // the module first projects onto the equality
        ASSERT_EQ(solve(e, y, t.technique, t.update, tight()), kOptimizerConverged) << t.name;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(y[i], equalityOnly[i], 1e-7) << t.name << " x" << i;
    }
    // The simplex method, within its own precision.
    TestProblem p = quadratic(q, c);
    p.rows = rows;
    p.rhs = rhs;
    p.equalities = 1;
    Vec x = {2.0, -1.0, 0.0};
    ASSERT_EQ(solve(p, x, OptimizerTechnique::NelderMead), kOptimizerConverged);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], solution[i], 1e-3);
}

// A start on an inequality's bound is feasible, and inequalities parallel to
// every step, slack or at their bound from the start, never block a step:
// every technique takes the same path as without them (the same iterations,
// function calls and solution). An inequality at its bound that the first
// step would cross blocks it at once and holds at the solution.
TEST_F(OptimizerTest, InequalitiesParallelToTheStepsDoNotBlockThem) {
    ASSERT_TRUE(loaded);
    // On the plane x3 = 0 the gradient has no x3 part: from a start there,
    // every step keeps x3 = 0.
    const std::vector<Vec> q = {{4, 1, 0}, {1, 3, 0}, {0, 0, 2}};
    const Vec c = {1, 2, 0};
    struct Rows {
        const char* name;
        std::vector<Vec> rows;
        Vec rhs;
    };
    const Rows parallel[] = {
        {"slack", {{0, 0, 1}}, {-1}},         // x3 >= -1
        {"at its bound", {{0, 0, -1}}, {0}},  // x3 <= 0
        {"both", {{0, 0, 1}, {0, 0, -1}}, {-1, 0}},
    };
    // With c3 = 3 the free minimum has x3 = 1.5; x3 <= 0 binds.
    const Vec pulled = {1, 2, 3};
    const Vec bound = kkt(q, pulled, {{0, 0, -1}}, {0});
    ASSERT_GT(bound[3], 0.0) << "the inequality's multiplier";
    for (const TechniqueCase& t : kGradientTechniques) {
        TestProblem free = quadratic(q, c);
        Vec unconstrained = {2.0, -1.0, 0.0};
        ASSERT_EQ(solve(free, unconstrained, t.technique, t.update, tight()), kOptimizerConverged) << t.name;
        const double iterations = bridge.result->iteration->iterations;
        const std::int64_t calls = bridge.result->iteration->functionCalls;
        for (const Rows& r : parallel) {
            TestProblem p = quadratic(q, c);
            p.rows = r.rows;
            p.rhs = r.rhs;
            Vec x = {2.0, -1.0, 0.0};
            ASSERT_EQ(solve(p, x, t.technique, t.update, tight()), kOptimizerConverged) << t.name << ", " << r.name;
            EXPECT_EQ(bridge.result->iteration->iterations, iterations) << t.name << ", " << r.name;
            EXPECT_EQ(bridge.result->iteration->functionCalls, calls) << t.name << ", " << r.name;
            EXPECT_EQ(x, unconstrained) << t.name << ", " << r.name;
        }
        TestProblem p = quadratic(q, pulled);
        p.rows = {{0, 0, -1}};
        p.rhs = {0};
        Vec x = {2.0, -1.0, 0.0};
        EXPECT_EQ(solve(p, x, t.technique, t.update, tight()), kOptimizerConverged) << t.name << ", binding";
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], bound[i], 1e-7) << t.name << " x" << i;
    }
}

// The quasi-Newton updates on quadratics 1 + x'Qx / 2 multiplied by powers
// of two (exact in floating point, so that no rounding tells the scales
// apart). The first update scales the identity it starts from by the
// curvature seen on the first step (s'y / y'y for the inverse, y'y / s'y for
// the Hessian), which makes the method invariant under the scale of the
// objective: the scaled problem takes the steps of the unscaled one, with
// the same iterations and function calls. (The first step itself is kept
// within a radius of the size of the point, which the scales here all
// reach.) Unscaled or inverted, the first update takes other steps at other
// scales, at several times the function calls.
TEST_F(OptimizerTest, QuasiNewtonUpdatesFollowTheScaleOfTheObjective) {
    ASSERT_TRUE(loaded);
    NloptionsSettings relative;  // GCONV alone, which does not depend on the scale
    relative.absgconvGiven = relative.gconvGiven = relative.fconvGiven = true;
    relative.absgconv = relative.fconv = 0.0;
    relative.gconv = 1e-14;
    const std::vector<std::vector<Vec>> problems = {
        {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}},
        {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}},
        {{1, 0, 0, 0}, {0, 10, 0, 0}, {0, 0, 100, 0}, {0, 0, 0, 1000}},
    };
    const TechniqueCase updates[] = {
        {OptimizerTechnique::QuasiNewton, OptimizerUpdate::Bfgs, "QUANEW BFGS"},
        {OptimizerTechnique::QuasiNewton, OptimizerUpdate::Dfp, "QUANEW DFP"},
        {OptimizerTechnique::DoubleDogleg, OptimizerUpdate::DoubleBfgs, "DBLDOG DBFGS"},
        {OptimizerTechnique::DoubleDogleg, OptimizerUpdate::DoubleDfp, "DBLDOG DDFP"},
    };
    for (const TechniqueCase& t : updates) {
        for (const std::vector<Vec>& q : problems) {
            const std::size_t n = q.size();
            double iterations = 0.0;
            std::int64_t calls = 0;
            for (const double scale : {1.0, std::ldexp(1.0, 13), std::ldexp(1.0, 27)}) {
                SCOPED_TRACE(std::string(t.name) + " n=" + std::to_string(n) + " scale " + std::to_string(scale));
                std::vector<Vec> scaled = q;
                for (Vec& row : scaled)
                    for (double& v : row) v *= scale;
                TestProblem p = quadratic(scaled, Vec(n, 0.0));
                const auto f = p.f;
                p.f = [f, scale](const double* x) { return f(x) + scale; };
                Vec x(n, 1.0);
                ASSERT_EQ(solve(p, x, t.technique, t.update, relative), kOptimizerConverged);
                for (double v : x) EXPECT_NEAR(v, 0.0, 1e-6);
                if (scale == 1.0) {
                    iterations = bridge.result->iteration->iterations;
                    calls = bridge.result->iteration->functionCalls;
                } else {
                    EXPECT_EQ(bridge.result->iteration->iterations, iterations);
                    EXPECT_EQ(bridge.result->iteration->functionCalls, calls);
                }
            }
        }
    }
}

TestProblem rosenbrock() {
    TestProblem p;
    p.f = [](const double* x) { return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2); };
    p.gradient = [](const double* x, double* g) {
        g[0] = -400.0 * x[0] * (x[1] - x[0] * x[0]) - 2.0 * (1.0 - x[0]);
        g[1] = 200.0 * (x[1] - x[0] * x[0]);
    };
    p.hessian = [](const double* x, double* h) {
        h[0] = 1200.0 * x[0] * x[0] - 400.0 * x[1] + 2.0;
        h[1] = -400.0 * x[0];
        h[2] = 200.0;
    };
    return p;
}

// Beale's function: minimum 0 at (3, 0.5); derivatives by the module.
TestProblem beale() {
    TestProblem p;
    p.f = [](const double* x) {
        const double a = 1.5 - x[0] + x[0] * x[1], b = 2.25 - x[0] + x[0] * x[1] * x[1],
                     c = 2.625 - x[0] + x[0] * x[1] * x[1] * x[1];
        return a * a + b * b + c * c;
    };
    return p;
}

// Parameters in other units: g(y) = f(D y) for diagonal factors D far
// apart (a covariate in seconds beside one in years), not powers of two.
// The Newton techniques reach D^-1 x* of the unscaled problem (NRRIDG and
// NEWRAP a quadratic in as many steps as unscaled) and its covariance
// D^-1 V D^-1, not a singular matrix: their pivot tolerance and ridge are relative to each parameter's
// own curvature, not to the largest. GCONV alone, which does not depend on
// the units, ends the solves.
TEST_F(OptimizerTest, NewtonTechniquesFollowTheParametersUnits) {
    ASSERT_TRUE(loaded);
    NloptionsSettings relative;
    relative.absgconvGiven = relative.gconvGiven = relative.fconvGiven = true;
    relative.absgconv = relative.fconv = 0.0;
    relative.gconv = 1e-20;
    const std::vector<Vec> q = {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}};
    const Vec c = {1, 2, 3};
    const std::vector<Vec> units = {{1e-8, 1.0, 1e8}, {31557600.0, 1.0, 1e-6}};
    for (const TechniqueCase& t : kGradientTechniques) {
        if (!uses_hessian(t.technique)) continue;
        TestProblem plain = quadratic(q, c);
        Vec x0(3, 0.0);
        ASSERT_EQ(solve(plain, x0, t.technique, t.update, relative), kOptimizerConverged) << t.name;
        const double iterations = bridge.result->iteration->iterations;
        bridge.result->requestCode = ResultRequest::Covariance;
        ASSERT_EQ(slot<OptimizerResultsFn>(kOptimizerResultsSlot)(&bridge), 0) << t.name;
        const Vec v0(bridge.result->hessian->packed, bridge.result->hessian->packed + 6);
        for (const Vec& d : units) {
            SCOPED_TRACE(std::string(t.name) + " units " + std::to_string(d[0]) + ", " + std::to_string(d[2]));
            std::vector<Vec> qd = q;
            Vec cd = c;
            for (std::size_t i = 0; i < 3; ++i) {
                cd[i] *= d[i];
                for (std::size_t j = 0; j < 3; ++j) qd[i][j] *= d[i] * d[j];
            }
            TestProblem p = quadratic(qd, cd);
            Vec y(3, 0.0);
            ASSERT_EQ(solve(p, y, t.technique, t.update, relative), kOptimizerConverged);
            for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(y[i] * d[i], x0[i], 1e-12 * std::fabs(x0[i])) << i;
            // The trust region's radius is a length in the parameters' own
            // units: TRUREG reaches the same point in more iterations.
            if (t.technique != OptimizerTechnique::TrustRegion) {
                EXPECT_EQ(bridge.result->iteration->iterations, iterations);
            }
            bridge.result->requestCode = ResultRequest::Covariance;
            beginCall();
            EXPECT_EQ(slot<OptimizerResultsFn>(kOptimizerResultsSlot)(&bridge), 0) << callLog();
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t j = 0; j <= i; ++j) {
                    const double v = bridge.result->hessian->packed[packed_index(i, j)] * d[i] * d[j];
                    EXPECT_NEAR(v, v0[packed_index(i, j)], 1e-12 * std::fabs(v0[packed_index(i, i)])) << i << "," << j;
                }

            // Rosenbrock's valley, whose Hessian is indefinite on the way: the
            // ridge is needed, and the solution is the same.
            const double a = d[0], b = d[2];
            TestProblem r;
            r.f = [a, b](const double* z) { return 100.0 * std::pow(b * z[1] - a * a * z[0] * z[0], 2) + std::pow(1.0 - a * z[0], 2); };
            r.gradient = [a, b](const double* z, double* g) {
                const double x = a * z[0], w = b * z[1] - x * x;
                g[0] = a * (-400.0 * x * w - 2.0 * (1.0 - x));
                g[1] = b * 200.0 * w;
            };
            r.hessian = [a, b](const double* z, double* h) {
                const double x = a * z[0], w = b * z[1];
                h[0] = a * a * (1200.0 * x * x - 400.0 * w + 2.0);
                h[1] = a * b * -400.0 * x;
                h[2] = b * b * 200.0;
            };
            Vec z = {-1.2 / a, 1.0 / b};
            ASSERT_EQ(solve(r, z, t.technique, t.update, relative), kOptimizerConverged);
            EXPECT_NEAR(z[0] * a, 1.0, 1e-8);
            EXPECT_NEAR(z[1] * b, 1.0, 1e-8);
        }
    }
}

TEST_F(OptimizerTest, StandardFunctionsWithAndWithoutBoundsFromEveryTechnique) {
    ASSERT_TRUE(loaded);
    for (const TechniqueCase& t : kGradientTechniques) {
        TestProblem p = rosenbrock();
        Vec x = {-1.2, 1.0};
        ASSERT_EQ(solve(p, x, t.technique, t.update, tight()), kOptimizerConverged) << t.name;
        EXPECT_NEAR(x[0], 1.0, 1e-6) << t.name;
        EXPECT_NEAR(x[1], 1.0, 1e-6) << t.name;
        EXPECT_NEAR(objective(), 0.0, 1e-12) << t.name;

        // x1 <= 0.5 binds: the optimum is (0.5, 0.25), where df/dx1 = -1.
        TestProblem b = rosenbrock();
        b.lower = {-HUGE_VAL, -HUGE_VAL};
        b.upper = {0.5, HUGE_VAL};
        Vec y = {-1.2, 1.0};
        ASSERT_EQ(solve(b, y, t.technique, t.update, tight()), kOptimizerConverged) << t.name;
        EXPECT_NEAR(y[0], 0.5, 1e-9) << t.name;
        EXPECT_NEAR(y[1], 0.25, 1e-6) << t.name;

        TestProblem f = beale();
        Vec z = {1.0, 1.0};
        ASSERT_EQ(solve(f, z, t.technique, t.update, tight()), kOptimizerConverged) << t.name;
        EXPECT_NEAR(z[0], 3.0, 1e-4) << t.name;
        EXPECT_NEAR(z[1], 0.5, 1e-4) << t.name;
    }
    TestProblem p = rosenbrock();
    Vec x = {-1.2, 1.0};
    ASSERT_EQ(solve(p, x, OptimizerTechnique::NelderMead), kOptimizerConverged);
    EXPECT_NEAR(x[0], 1.0, 1e-4);
    EXPECT_NEAR(x[1], 1.0, 1e-4);
}

TEST_F(OptimizerTest, DefaultTechniqueFollowsTheProblemSize) {
    ASSERT_TRUE(loaded);
    for (std::size_t n : {std::size_t{40}, std::size_t{41}}) {
        // sum (x_i - i)^2: any technique finds it; the history tells which ran.
        TestProblem p;
        p.f = [n](const double* x) {
            double f = 0.0;
            for (std::size_t i = 0; i < n; ++i) f += std::pow(x[i] - static_cast<double>(i), 2);
            return f;
        };
        p.gradient = [n](const double* x, double* g) {
            for (std::size_t i = 0; i < n; ++i) g[i] = 2.0 * (x[i] - static_cast<double>(i));
        };
        Vec x(n, 0.0);
        ASSERT_EQ(solve(p, x, OptimizerTechnique::Default), kOptimizerConverged);
        EXPECT_NEAR(x[n - 1], static_cast<double>(n - 1), 1e-6);
        // Newton steps need the Hessian, which the module then differences
        // from the gradients (2 n gradient calls per Hessian).
        EXPECT_EQ(bridge.result->iteration->gradientCalls > static_cast<std::int64_t>(2 * n), n <= 40) << n;
    }
}

TEST_F(OptimizerTest, SettingsOutOfRangeAreRefusedWithAMessage) {
    ASSERT_TRUE(loaded);
    struct Case {
        const char* option;
        void (*set)(NloptionsSettings&);
    };
    const Case cases[] = {
        {"MAXITER", [](NloptionsSettings& s) { s.maxIterGiven = true, s.maxIter = -1; }},
        {"MAXITER", [](NloptionsSettings& s) { s.maxIterGiven = true, s.maxIter = 2.5; }},
        {"MAXFUNC", [](NloptionsSettings& s) { s.maxFuncGiven = true, s.maxFunc = 0; }},
        {"GCONV", [](NloptionsSettings& s) { s.gconvGiven = true, s.gconv = -1e-8; }},
        {"ABSGCONV", [](NloptionsSettings& s) { s.absgconvGiven = true, s.absgconv = -1; }},
        {"FCONV", [](NloptionsSettings& s) { s.fconvGiven = true, s.fconv = 1.0; }},
        {"XCONV", [](NloptionsSettings& s) { s.xconvGiven = true, s.xconv = -0.1; }},
        {"UPDATE", [](NloptionsSettings& s) {
             s.technique = OptimizerTechnique::TrustRegion;
             s.update = OptimizerUpdate::Bfgs;
         }},
    };
    for (const Case& c : cases) {
        NloptionsSettings s;
        c.set(s);
        beginCall();
        EXPECT_NE(options(s), 0) << c.option;
        EXPECT_NE(callLog().find("ERROR:"), std::string::npos) << callLog();
        EXPECT_NE(callLog().find(c.option), std::string::npos) << callLog();
    }
    NloptionsSettings good;
    good.technique = OptimizerTechnique::QuasiNewton;
    good.update = OptimizerUpdate::Dfp;
    good.maxIterGiven = true;
    good.maxIter = 0;
    EXPECT_EQ(options(good), 0);
    // The settings hold for the next problem.
    slot<OptimizerResetFn>(kOptimizerResetSlot)(&bridge, 0);
    EXPECT_EQ(bridge.problem->technique, OptimizerTechnique::QuasiNewton);
    bridge.callbacks->function = bridge.callbacks->gradient = nullptr;
    EXPECT_NE(slot<OptimizerSetUpFn>(kOptimizerSetUpSlot)(&bridge, 2), 0) << "no objective callback";
}

TEST_F(OptimizerTest, SingularHessianAndMissingStartFailCleanly) {
    ASSERT_TRUE(loaded);
    // f = (x1 + x2 - 1)^2: every point of the line is a minimum; the Hessian
    // is singular everywhere.
    TestProblem flat;
    flat.f = [](const double* x) { return std::pow(x[0] + x[1] - 1.0, 2); };
    flat.gradient = [](const double* x, double* g) { g[0] = g[1] = 2.0 * (x[0] + x[1] - 1.0); };
    flat.hessian = [](const double*, double* h) { h[0] = h[1] = h[2] = 2.0; };
    for (OptimizerTechnique t : {OptimizerTechnique::NewtonRidge, OptimizerTechnique::NewtonRaphson,
                                 OptimizerTechnique::TrustRegion}) {
        Vec x = {3.0, 1.0};
        ASSERT_EQ(solve(flat, x, t), kOptimizerConverged);
        EXPECT_NEAR(x[0] + x[1], 1.0, 1e-6);
        bridge.result->requestCode = ResultRequest::Covariance;
        beginCall();
        EXPECT_EQ(slot<OptimizerResultsFn>(kOptimizerResultsSlot)(&bridge), 1);
        EXPECT_NE(callLog().find("singular"), std::string::npos) << callLog();
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(bridge.result->hessian->packed[i]));
    }

    TestProblem missing = rosenbrock();
    missing.f = [](const double*) { return missing_value(); };
    for (const TechniqueCase& t : kGradientTechniques) {
        Vec x = {-1.2, 1.0};
        beginCall();
        EXPECT_EQ(solve(missing, x, t.technique, t.update), kOptimizerStartNotEvaluable) << t.name;
        EXPECT_NE(callLog().find("cannot be evaluated at the starting point"), std::string::npos) << callLog();
        EXPECT_EQ(x[0], -1.2);
    }
    Vec x = {-1.2, 1.0};
    EXPECT_EQ(solve(missing, x, OptimizerTechnique::NelderMead), kOptimizerStartNotEvaluable);
}

TEST_F(OptimizerTest, StepsToPointsWhereTheObjectiveFailsAreShortened) {
    ASSERT_TRUE(loaded);
    // f = x - log x, minimum at 1; from 5 the Newton step goes to -15, where
    // the objective is missing (first problem) or the callback refuses the
    // point (second).
    TestProblem nan;
    nan.f = [](const double* x) { return x[0] > 0.0 ? x[0] - std::log(x[0]) : missing_value(); };
    nan.gradient = [](const double* x, double* g) { g[0] = 1.0 - 1.0 / x[0]; };
    nan.hessian = [](const double* x, double* h) { h[0] = 1.0 / (x[0] * x[0]); };
    TestProblem refused = nan;
    refused.f = [](const double* x) { return x[0] - std::log(x[0]); };
    refused.defined = [](const double* x) { return x[0] > 0.0; };
    for (TestProblem* p : {&nan, &refused}) {
        for (const TechniqueCase& t : kGradientTechniques) {
            Vec x = {5.0};
            ASSERT_EQ(solve(*p, x, t.technique, t.update, tight()), kOptimizerConverged) << t.name;
            EXPECT_NEAR(x[0], 1.0, 1e-7) << t.name;
        }
        Vec x = {5.0};
        ASSERT_EQ(solve(*p, x, OptimizerTechnique::NelderMead), kOptimizerConverged);
        EXPECT_NEAR(x[0], 1.0, 1e-4);
    }
}

// Objectives of two parameters whose trouble lies in x1 (minimised over
// x2 by x2 = 0 where they have a minimum): f = g(x1) + x2^2.
TestProblem in_x1(std::function<double(double)> f, std::function<double(double)> df,
                  std::function<double(double)> d2f) {
    TestProblem p;
    p.f = [f](const double* x) { return f(x[0]) + x[1] * x[1]; };
    p.gradient = [df](const double* x, double* g) {
        g[0] = df(x[0]);
        g[1] = 2.0 * x[1];
    };
    p.hessian = [d2f](const double* x, double* h) {
        h[0] = d2f(x[0]);
        h[1] = 0.0;
        h[2] = 2.0;
    };
    return p;
}

TEST_F(OptimizerTest, UnboundedObjectivesAndNonFiniteDerivativesAreReportedAsSuch) {
    ASSERT_TRUE(loaded);
    const double nan = std::nan("");
    auto square = [](double v) { return (v - 3.0) * (v - 3.0); };
    auto slope = [](double v) { return 2.0 * (v - 3.0); };
    auto two = [](double) { return 2.0; };
    // Statuses by kind of technique: those that use the Hessian, the other
    // gradient techniques, and the simplex (no derivatives). Converged cases
    // must end at the minimum (3, 0).
    struct Case {
        const char* name;
        TestProblem problem;
        double start;  // x1; x2 starts at 1
        std::int32_t newton, gradient, simplex;
        const char* message;  // in the log of every failed solve
    };
    const Case cases[] = {
        {"linear", in_x1([](double v) { return v; }, [](double) { return 1.0; }, [](double) { return 0.0; }), 0.5,
         kOptimizerUnbounded, kOptimizerUnbounded, kOptimizerUnbounded, "unbounded below"},
        {"concave", in_x1([](double v) { return -v * v; }, [](double v) { return -2.0 * v; }, [](double) { return -2.0; }),
         0.5, kOptimizerUnbounded, kOptimizerUnbounded, kOptimizerUnbounded, "unbounded below"},
        {"-exp", in_x1([](double v) { return -std::exp(v); }, [](double v) { return -std::exp(v); },
                       [](double v) { return -std::exp(v); }),
         0.5, kOptimizerUnbounded, kOptimizerUnbounded, kOptimizerUnbounded, "unbounded below"},
        {"-infinity past 2", in_x1([&](double v) { return v > 2.0 ? -HUGE_VAL : square(v); }, slope, two), 0.5,
         kOptimizerUnbounded, kOptimizerUnbounded, kOptimizerUnbounded, "unbounded below: it reached -inf"},
        {"NaN gradient past 2", in_x1(square, [&](double v) { return v > 2.0 ? nan : slope(v); }, two), 0.5,
         kOptimizerNonFiniteDerivatives, kOptimizerNonFiniteDerivatives, kOptimizerConverged,
         "gradient of the objective function is not finite at a point tried in iteration"},
        {"infinite Hessian past 1", in_x1(square, slope, [](double v) { return v > 1.0 ? HUGE_VAL : 2.0; }), 0.5,
         kOptimizerNonFiniteDerivatives, kOptimizerConverged, kOptimizerConverged,
         "Hessian of the objective function is not finite at a point tried in iteration"},
        {"NaN gradient at the start", in_x1(square, [&](double v) { return v < 1.0 ? nan : slope(v); }, two), 0.5,
         kOptimizerNonFiniteDerivatives, kOptimizerNonFiniteDerivatives, kOptimizerConverged,
         "gradient of the objective function is not finite at the starting point"},
        {"infinite Hessian at the start", in_x1(square, slope, [](double v) { return v < 1.0 ? HUGE_VAL : 2.0; }), 0.5,
         kOptimizerNonFiniteDerivatives, kOptimizerConverged, kOptimizerConverged,
         "Hessian of the objective function is not finite at the starting point"},
    };
    std::vector<TechniqueCase> techniques(std::begin(kGradientTechniques), std::end(kGradientTechniques));
    techniques.push_back({OptimizerTechnique::NelderMead, OptimizerUpdate::Default, "NMSIMP"});
    for (const Case& c : cases) {
        for (const TechniqueCase& t : techniques) {
            const std::int32_t expected = t.technique == OptimizerTechnique::NelderMead ? c.simplex
                                          : uses_hessian(t.technique)                   ? c.newton
                                                                                        : c.gradient;
            TestProblem p = c.problem;
            Vec x = {c.start, 1.0};
            beginCall();
            EXPECT_EQ(solve(p, x, t.technique, t.update), expected) << c.name << ", " << t.name << "\n" << callLog();
            if (expected == kOptimizerConverged) {
                EXPECT_NEAR(x[0], 3.0, 1e-4) << c.name << ", " << t.name;
                EXPECT_NEAR(x[1], 0.0, 1e-4) << c.name << ", " << t.name;
            } else {
                EXPECT_NE(callLog().find(c.message), std::string::npos) << c.name << ", " << t.name << "\n" << callLog();
                EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(objective())) << c.name << ", " << t.name;
            }
        }
    }

    // With ABSCONV= the user's bound is a criterion: reaching it converges.
    NloptionsSettings absconv;
    absconv.absconvGiven = true;
    absconv.absconv = -100.0;
    for (const TechniqueCase& t : techniques) {
        TestProblem p = cases[0].problem;
        Vec x = {0.5, 1.0};
        EXPECT_EQ(solve(p, x, t.technique, t.update, absconv), kOptimizerConverged) << t.name;
        EXPECT_LE(objective(), -100.0) << t.name;
    }
}

TEST_F(OptimizerTest, CovarianceAtTheSolutionIsTheInverseHessianOnTheFreeDirections) {
    ASSERT_TRUE(loaded);
    const std::vector<Vec> q = {{4, 1}, {1, 3}};
    TestProblem p = quadratic(q, {1, 2});
    Vec x = {0.0, 0.0};
    ASSERT_EQ(solve(p, x, OptimizerTechnique::NewtonRidge), kOptimizerConverged);
    bridge.result->requestCode = ResultRequest::Covariance;
    ASSERT_EQ(slot<OptimizerResultsFn>(kOptimizerResultsSlot)(&bridge), 0);
    const double* v = bridge.result->hessian->packed;
    EXPECT_NEAR(v[0], 3.0 / 11.0, 1e-12);
    EXPECT_NEAR(v[1], -1.0 / 11.0, 1e-12);
    EXPECT_NEAR(v[2], 4.0 / 11.0, 1e-12);
    EXPECT_NEAR(bridge.result->stdErrors->stdErrors[1], std::sqrt(4.0 / 11.0), 1e-12);

    // A problem without parameters (a submodel whose columns are all
    // aliased): the objective at the empty point, converged.
    TestProblem none;
    none.f = [](const double*) { return 7.5; };
    none.gradient = [](const double*, double*) {};
    Vec empty;
    EXPECT_EQ(solve(none, empty, OptimizerTechnique::Default), kOptimizerConverged);
    EXPECT_EQ(objective(), 7.5);
    EXPECT_EQ(bridge.result->criterion, OptimizerCriterion::NoParameters);
}

TEST_F(OptimizerTest, HistoryAndSummaryGoThroughTheOutputSystem) {
    ASSERT_TRUE(loaded);
    openOutputStep();
    BridgeIdentity& id = bridge.printRecord->identity;
    id.outputManager = ctx->report.outputManager;
    std::memcpy(id.area, "Stat", 4);
    id.areaLength = 4;
    std::memcpy(id.procedure, "Tavro", 5);
    id.procedureLength = 5;
    NloptionsSettings s;
    s.printLevel = kOptimizerPrintHistory;
    ASSERT_EQ(options(s), 0);
    TestProblem p = rosenbrock();
    Vec x = {-1.2, 1.0};
    ASSERT_EQ(solve(p, x, OptimizerTechnique::Default, OptimizerUpdate::Default, s), kOptimizerConverged);
    const nlohmann::json doc = json();
    int seen = 0;
    for (const auto& item : doc["items"]) {
        if (item.value("name", std::string()) == "OptimizerHistory") {
            ++seen;
            EXPECT_EQ(item["template"], "Stat.Tavro.OptimizerHistory");
            EXPECT_GT(item["rows"].size(), 5u);
        }
        if (item.value("name", std::string()) == "OptimizerSummary") ++seen;
    }
    EXPECT_EQ(seen, 2) << doc.dump();
}

}  // namespace
}  // namespace tavro
