// A Cox partial likelihood handed to the optimizer through its callbacks,
// with one coefficient held at zero by a linear equality constraint, equals
// R's coxph without that covariate (tests/reference/modules/optimizer_cox.R,
// the ovarian data of R's survival package, Breslow ties).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "host/packed.h"
#include "modules/optimizer_fixture.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

using testing_support::OptimizerTest;
using testing_support::TestProblem;
using testing_support::Vec;

struct Subject {
    double time;
    int event;
    double x[3];  // age, ecog.ps, rx
};

struct Reference {
    std::vector<Subject> rows;
    double beta[2] = {0, 0};
    double se[2] = {0, 0};
    double logLik = 0;
};

Reference read_reference() {
    Reference r;
    std::ifstream in(std::string(TAVRO_TEST_DATA_DIR) + "/modules/optimizer_cox.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "row") {
            Subject u{};
            s >> u.time >> u.event >> u.x[0] >> u.x[1] >> u.x[2];
            r.rows.push_back(u);
        } else if (tag == "beta") {
            s >> r.beta[0] >> r.beta[1];
        } else if (tag == "se") {
            s >> r.se[0] >> r.se[1];
        } else if (tag == "loglik") {
            s >> r.logLik;
        }
    }
    return r;
}

// Minus the Breslow log partial likelihood, its gradient and the information
// matrix (the Hessian of the objective). The data have no tied event times.
void cox(const std::vector<Subject>& d, const double* beta, double* f, double* g, double* h) {
    constexpr int p = 3;
    double loglik = 0.0, score[p] = {0, 0, 0}, info[6] = {0, 0, 0, 0, 0, 0};
    for (const Subject& i : d) {
        if (i.event == 0) continue;
        double s0 = 0.0, s1[p] = {0, 0, 0}, s2[p][p] = {};
        for (const Subject& j : d) {
            if (j.time < i.time) continue;
            const double w = std::exp(beta[0] * j.x[0] + beta[1] * j.x[1] + beta[2] * j.x[2]);
            s0 += w;
            for (int a = 0; a < p; ++a) {
                s1[a] += w * j.x[a];
                for (int b = 0; b < p; ++b) s2[a][b] += w * j.x[a] * j.x[b];
            }
        }
        loglik += beta[0] * i.x[0] + beta[1] * i.x[1] + beta[2] * i.x[2] - std::log(s0);
        for (int a = 0; a < p; ++a) {
            score[a] += i.x[a] - s1[a] / s0;
            for (int b = 0; b <= a; ++b) info[packed_index(a, b)] += s2[a][b] / s0 - s1[a] * s1[b] / (s0 * s0);
        }
    }
    *f = -loglik;
    if (g != nullptr)
        for (int a = 0; a < p; ++a) g[a] = -score[a];
    if (h != nullptr)
        for (int k = 0; k < 6; ++k) h[k] = info[k];
}

TEST_F(OptimizerTest, ConstrainedCoxFitEqualsTheFitWithoutTheCovariate) {
    ASSERT_TRUE(loaded);
    const Reference ref = read_reference();
    ASSERT_EQ(ref.rows.size(), 26u);
    TestProblem p;
    p.f = [&](const double* b) {
        double f = 0.0;
        cox(ref.rows, b, &f, nullptr, nullptr);
        return f;
    };
    p.gradient = [&](const double* b, double* g) {
        double f = 0.0;
        cox(ref.rows, b, &f, g, nullptr);
    };
    p.hessian = [&](const double* b, double* h) {
        double f = 0.0;
        cox(ref.rows, b, &f, nullptr, h);
    };
    p.rows = {{0.0, 0.0, 1.0}};  // beta_rx = 0
    p.rhs = {0.0};
    p.equalities = 1;
    struct Case {
        OptimizerTechnique technique;
        double tolerance;  // on the coefficients, relative to their standard errors
    };
    // With the default criteria the Newton techniques stop at ABSGCONV =
    // 1e-5 after a quadratically convergent step: the coefficients within
    // 1e-6 standard errors of the optimum. The quasi-Newton family stops at
    // GCONV = 1e-8, g'H^-1 g <= 1e-8 |f| with |f| about 28: about 3e-4 of a
    // standard error; the simplex on the spread of the objective, again
    // about 1e-3. The log likelihood is then within (g'H^-1 g)/2.
    for (const Case& c : {Case{OptimizerTechnique::NewtonRidge, 1e-6}, Case{OptimizerTechnique::NewtonRaphson, 1e-6},
                          Case{OptimizerTechnique::TrustRegion, 1e-6}, Case{OptimizerTechnique::QuasiNewton, 1e-3},
                          Case{OptimizerTechnique::DoubleDogleg, 1e-3},
                          Case{OptimizerTechnique::ConjugateGradient, 1e-3},
                          Case{OptimizerTechnique::NelderMead, 2e-3}}) {
        Vec beta = {0.0, 0.0, 0.0};
        ASSERT_EQ(solve(p, beta, c.technique), kOptimizerConverged) << static_cast<int>(c.technique);
        EXPECT_EQ(beta[2], 0.0);
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(beta[k], ref.beta[k], c.tolerance * ref.se[k]) << static_cast<int>(c.technique) << " " << k;
        EXPECT_NEAR(-objective(), ref.logLik, std::fmax(1e-10, c.tolerance * 1e-3)) << static_cast<int>(c.technique);
        EXPECT_EQ(bridge.result->iteration->current[0], beta[0]);
        if (c.technique != OptimizerTechnique::NewtonRidge) continue;
        // The covariance on the free directions: R's standard errors, and none
        // for the coefficient held at zero.
        bridge.result->requestCode = ResultRequest::Covariance;
        ASSERT_EQ(slot<OptimizerResultsFn>(kOptimizerResultsSlot)(&bridge), 0);
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(bridge.result->stdErrors->stdErrors[k], ref.se[k], 1e-6 * ref.se[k]);
        EXPECT_EQ(bridge.result->hessian->packed[packed_index(2, 2)], 0.0);
    }
}

}  // namespace
}  // namespace tavro
