// The No-U-Turn transitions of the frailty sampler kit against exact
// answers, through the kit's interface with a gradient callback and no
// frailties (theta held at 1 by its direct draw):
//   x0, x1 bivariate normal, means (1, -2), SDs (1, 2), correlation 0.9;
//   x2 standard normal truncated to x2 > 0 by the coordinate's lower bound
//   (mean sqrt(2/pi), variance 1 - 2/pi): steps beyond the bound end the
//   trajectory as divergences, which must leave the target invariant.
// The metric comes from the caller's spreads (0.5, 1.5, 1: off the
// target's scales, which the step size then has to take up). Means, variances and
// the covariance within 4 Monte-Carlo standard errors (batch means), with
// the step size tuned over a burn-in and with no burn-in at all.
// With the Hamiltonian's kinetic term dropped, or the metric applied the
// wrong way in the position step (q += eps M r), these checks fail.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "host/missing.h"
#include "mcmc/frailty_sampler.h"
#include "batch_means.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using mcmc_test::batch_mean;
using mcmc_test::KitRun;
using Estimate = mcmc_test::BatchEstimate;

constexpr double kMean0 = 1.0, kMean1 = -2.0, kSd0 = 1.0, kSd1 = 2.0, kCorrelation = 0.9;
constexpr std::int32_t kCoordinates = 3;
constexpr std::int64_t kDraws = 20000;
constexpr std::int64_t kBatches = 40;

// The log density and its gradient; x[3] is theta.
LogDensityValue log_density(const double* x, double* gradient, void*) {
    const double z0 = (x[0] - kMean0) / kSd0, z1 = (x[1] - kMean1) / kSd1;
    const double c = 1.0 / (1.0 - kCorrelation * kCorrelation);
    const double value = -0.5 * c * (z0 * z0 - 2 * kCorrelation * z0 * z1 + z1 * z1) - 0.5 * x[2] * x[2];
    if (gradient != nullptr) {
        gradient[0] = -c * (z0 - kCorrelation * z1) / kSd0;
        gradient[1] = -c * (z1 - kCorrelation * z0) / kSd1;
        gradient[2] = -x[2];
    }
    return {value, value};
}
LogDensityValue log_post(const double* x, void* data) { return log_density(x, nullptr, data); }
double log_disp(const double*, void*) { return 0.0; }
bool theta_one(const double*, RandomStream*, void*, double* theta) {
    *theta = 1.0;
    return true;
}


class NutsKitTest : public testing_support::ModuleTest {
protected:
    KitRun run(std::int64_t burnIn, std::int64_t seed) {
        std::vector<double> state{0.0, 0.0, 0.5, 1.0, 0.0}, spreads{0.5, 1.5, 1.0};
        std::vector<double> lower{-1e15, -1e15, 0.0, 1e-8}, upper(kCoordinates + 1, 1e15);
        FrailtySamplerRequest r;
        r.seed = seed;
        r.updated = kCoordinates;
        r.dispersion = DispersionUpdate::Direct;
        r.burnIn = burnIn;
        r.sampleCount = kDraws;
        r.state = state.data();
        r.spreads = spreads.data();
        r.lower = lower.data();
        r.upper = upper.data();
        r.logPost = &log_post;
        r.logDisp = &log_disp;
        r.dispDirect = &theta_one;
        r.gradient = &log_density;
        r.progressNotes = false;
        KitRun out;
        r.posterior = &out.draws;
        inStep([&] { out.result = run_frailty_sampler(r); });
        return out;
    }
};

TEST_F(NutsKitTest, DrawsFollowACorrelatedNormalAndATruncatedOne) {
    const double halfMean = std::sqrt(2.0 / std::numbers::pi);
    struct Moment {
        const char* name;
        std::function<double(const double*)> f;
        double exact;
    };
    const Moment moments[] = {
        {"mean x0", [](const double* x) { return x[0]; }, kMean0},
        {"mean x1", [](const double* x) { return x[1]; }, kMean1},
        {"variance x0", [](const double* x) { return (x[0] - kMean0) * (x[0] - kMean0); }, kSd0 * kSd0},
        {"variance x1", [](const double* x) { return (x[1] - kMean1) * (x[1] - kMean1); }, kSd1 * kSd1},
        {"covariance", [](const double* x) { return (x[0] - kMean0) * (x[1] - kMean1); }, kCorrelation * kSd0 * kSd1},
        {"mean x2", [](const double* x) { return x[2]; }, halfMean},
        {"second moment x2", [](const double* x) { return x[2] * x[2]; }, 1.0},
    };
    for (const std::int64_t burnIn : {500, 0}) {
        SCOPED_TRACE("burn-in " + std::to_string(burnIn));
        const KitRun run31 = run(burnIn, 31);
        const FrailtySamplerResult& r = run31.result;
        ASSERT_EQ(r.status, FrailtySamplerStatus::Done);
        ASSERT_EQ(draw_count(run31.draws), kDraws);
        EXPECT_GT(r.stepSize, 0.0);
        // The bound at 0 turns trajectories back as divergences.
        EXPECT_GT(r.divergences, 0);
        for (const Moment& m : moments) {
            const Estimate e = batch_mean(run31.draws, m.f, kBatches);
            EXPECT_NEAR(e.mean, m.exact, 4 * e.mcse) << m.name << ", mcse " << e.mcse;
        }
    }
}

TEST_F(NutsKitTest, SameSeedSameDraws) {
    const KitRun one = run(100, 7), two = run(100, 7), other = run(100, 8);
    EXPECT_EQ(one.draws.values, two.draws.values);
    EXPECT_NE(one.draws.values, other.draws.values);
}

}  // namespace
}  // namespace tavro
