// The optimizer module through its method table: quadratic problems under
// linear equality and inequality constraints against their KKT solutions,
// standard test functions with and without bounds, the same optimum from
// every technique, and the failures (settings out of range, a singular
// Hessian, an objective missing at the start).
#include <gtest/gtest.h>

#include <cmath>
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
        if (item["name"] == "OptimizerHistory") {
            ++seen;
            EXPECT_EQ(item["template"], "Stat.Tavro.OptimizerHistory");
            EXPECT_GT(item["rows"].size(), 5u);
        }
        if (item["name"] == "OptimizerSummary") ++seen;
    }
    EXPECT_EQ(seen, 2) << doc.dump();
}

}  // namespace
}  // namespace tavro
