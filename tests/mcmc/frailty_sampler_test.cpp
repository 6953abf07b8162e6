// The frailty sampler kit against exact answers. Without data (l = 0) the
// log posterior is the frailty term F(u, theta) plus the dispersion prior
// G(theta), and F is the frailties' whole log density: theta's marginal is
// its prior and u_k | theta follows the frailty law. So
//   lognormal frailties: E[theta] = prior mean, E[u_k^2] = E[theta];
//   gamma frailties:     E[theta] = prior mean, E[(e^u_k - 1)^2] = E[theta];
// with the prior IG(a, b) (mean b/(a-1)) or Gamma(a, rate b) (mean a/b).
// The kit is told which coordinates are frailties, so each sweep ends with
// the joint scale move of theta and the frailties: these checks cover its
// acceptance ratio (a Jacobian off by q e / 2, or without its e, moves
// theta's mean by 40-70 MCSE).
// Both ways of moving the frailties are checked: one at a time, and
// together by No-U-Turn transitions given theta, with a diagonal metric
// and with one less a rank-one term (event counts given).
// Each sampled mean is checked within 4 Monte-Carlo standard errors,
// the errors from batch means (the chain's draws are correlated).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bayes/frailty/frailty_densities.h"
#include "host/missing.h"
#include "mcmc/frailty_sampler.h"
#include "batch_means.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using mcmc_test::batch_mean;
using mcmc_test::KitRun;
using Estimate = mcmc_test::BatchEstimate;

void no_data(ProcContext*, const double*, double* logLik, double*, double*) { *logLik = 0.0; }

constexpr std::int32_t kFrailties = 3;
constexpr std::int64_t kDraws = 40000;
constexpr std::int64_t kBatches = 40;

struct Case {
    const char* name;
    FrailtyDistribution distribution;
    DispersionPrior prior;
    DispersionUpdate update;
    double priorMean;
};


// The chain's length: burn-in, draws and thinning.
struct Length {
    std::int64_t burnIn = 500;
    std::int64_t draws = kDraws;
    std::int32_t thin = 1;
};

// Where the chain starts: Theta (the frailties start at 0), and Theta's
// upper bound.
struct Start {
    double theta = 1.0;
    double thetaUpper = 1e15;
};

class FrailtySamplerTest : public testing_support::ModuleTest {
protected:
    // q frailties from 0 and Theta from 1, no coefficients.
    KitRun run(const Case& c, std::int64_t seed = 17, std::int32_t q = kFrailties, Length length = {},
                             Start start = {}) {
        FrailtyDensityModel m;
        m.frailtyCount = q;
        m.distribution = c.distribution;
        m.dispersionPrior = c.prior;
        m.logLikelihood = &no_data;
        m.work = work;
        const std::int32_t w = q + 1;
        std::vector<double> state(static_cast<std::size_t>(w) + 1, 0.0), spreads(static_cast<std::size_t>(q), 1.0);
        std::vector<double> lower(static_cast<std::size_t>(w), -1e15), upper(static_cast<std::size_t>(w), 1e15);
        state[static_cast<std::size_t>(q)] = start.theta;
        lower[static_cast<std::size_t>(q)] = 1e-8;
        upper[static_cast<std::size_t>(q)] = start.thetaUpper;
        FrailtySamplerRequest r;
        r.seed = seed;
        r.updated = q;
        r.dispersion = c.update;
        r.burnIn = length.burnIn;
        r.draws = length.draws;
        r.thin = length.thin;
        r.state = state.data();
        r.spreads = spreads.data();
        r.frailtyCount = q;
        r.lower = lower.data();
        r.upper = upper.data();
        bind_frailty_densities(r, m, gradient);
        if (gradient && !events.empty()) r.frailtyEvents = events.data();
        if (rebind) rebind(r);
        r.progressNotes = false;
        KitRun out;
        r.posterior = &out.draws;
        inStep([&] { out.result = run_frailty_sampler(r); });
        return out;
    }
    double work[1] = {};
    bool gradient = false;  // the No-U-Turn transitions in place of the per-coordinate draws
    std::vector<double> events;  // the clusters' event counts that the metric takes
    std::function<void(FrailtySamplerRequest&)> rebind;  // changes the kit's callbacks
};

TEST_F(FrailtySamplerTest, DrawsFollowTheExactPosteriorWithoutData) {
    const double a = 5, b = 4;  // IG mean 1, Gamma(5, rate 4) mean 1.25
    const Case cases[] = {
        {"lognormal, IG, log density", FrailtyDistribution::LogNormal, {DispersionPriorKind::InverseGamma, a, b},
         DispersionUpdate::LogDensity, b / (a - 1)},
        {"lognormal, IG, direct", FrailtyDistribution::LogNormal, {DispersionPriorKind::InverseGamma, a, b},
         DispersionUpdate::Direct, b / (a - 1)},
        {"lognormal, gamma prior", FrailtyDistribution::LogNormal, {DispersionPriorKind::Gamma, a, b},
         DispersionUpdate::LogDensity, a / b},
        {"gamma, IG", FrailtyDistribution::Gamma, {DispersionPriorKind::InverseGamma, a, b}, DispersionUpdate::LogDensity,
         b / (a - 1)},
    };
    // Event counts that no data stand behind: the metric (its diagonal and
    // rank-one part) then fits the target badly, but the draws must not care.
    const std::vector<double> eventCounts[] = {{}, {}, {3, 1, 2}};
    for (int way = 0; way < 3; ++way) for (const Case& c : cases) {
        const bool withGradient = way > 0;
        SCOPED_TRACE(withGradient ? (way == 2 ? "no-U-turn, rank-one metric" : "no-U-turn") : "per coordinate");
        gradient = withGradient;
        events = eventCounts[way];
        const KitRun kit = run(c);
        const FrailtySamplerResult& r = kit.result;
        ASSERT_EQ(r.status, FrailtySamplerStatus::Done) << c.name << ": coordinate " << r.failedCoordinate << ", status " << r.armsStatus;
        ASSERT_EQ(draw_count(kit.draws), kDraws) << c.name;
        ASSERT_EQ(kit.draws.width, kFrailties + 4);
        const Estimate theta = batch_mean(kit.draws, [](const double* x) { return x[kFrailties]; }, kBatches);
        EXPECT_NEAR(theta.mean, c.priorMean, 4 * theta.mcse) << c.name << " theta, mcse " << theta.mcse;
        for (std::int32_t k = 0; k < kFrailties; ++k) {
            const bool gamma = c.distribution == FrailtyDistribution::Gamma;
            const Estimate spread = batch_mean(kit.draws, [&](const double* x) {
                const double v = gamma ? std::exp(x[k]) - 1 : x[k];
                return v * v;
            }, kBatches);
            EXPECT_NEAR(spread.mean, c.priorMean, 4 * spread.mcse) << c.name << " frailty " << k << ", mcse " << spread.mcse;
        }
    }
}

TEST_F(FrailtySamplerTest, SameSeedSameDrawsAndStatisticsFromTheRows) {
    const Case c{"lognormal", FrailtyDistribution::LogNormal, {DispersionPriorKind::InverseGamma, 3, 2},
                 DispersionUpdate::LogDensity, 1.0};
    const KitRun one = run(c, 5), two = run(c, 5), other = run(c, 6);
    EXPECT_EQ(one.draws.values, two.draws.values);
    EXPECT_NE(one.draws.values, other.draws.values);
    // One chain of the iterations after the burn-in; LogLike is F (l = 0)
    // and LogPost F + G; the DIC inputs are the mean LogLike and LogLike at
    // the mean draw.
    const PosteriorDraws& d = one.draws;
    ASSERT_EQ(d.chainEnds, std::vector<std::int64_t>{kDraws});
    EXPECT_EQ(d.keptCount, kDraws);
    double meanLogLik = 0;
    std::vector<double> mean(kFrailties + 1, 0.0);
    for (std::int64_t i = 0; i < draw_count(d); ++i) {
        const double* row = draw_row(d, i);
        EXPECT_EQ(row[0], static_cast<double>(500 + i + 1));
        const double theta = row[1 + kFrailties];
        EXPECT_NEAR(row[draw_log_like(d)] - row[draw_log_post(d)], 4 * std::log(theta) + 2 / theta, 1e-9);
        meanLogLik += row[draw_log_like(d)];
        for (std::int32_t j = 0; j <= kFrailties; ++j) mean[static_cast<std::size_t>(j)] += row[1 + j];
    }
    meanLogLik /= static_cast<double>(kDraws);
    EXPECT_NEAR(d.meanLogLik, meanLogLik, 1e-9 * std::fabs(meanLogLik));
    double sumSquares = 0;
    for (std::int32_t k = 0; k < kFrailties; ++k) sumSquares += std::pow(mean[static_cast<std::size_t>(k)] / kDraws, 2);
    const double thetaMean = mean[kFrailties] / kDraws;
    EXPECT_NEAR(d.logLikAtMean, -0.5 * (kFrailties * std::log(thetaMean) + sumSquares / thetaMean), 1e-9);
}

// At Theta = 1e-6 a frailty's conditional has width about 1e-3: started a
// spread of 1 away, the envelope sits where the density underflows and
// the draw failed. Under 1/Theta with no data, Theta bounded by 0.01,
// Theta wanders on its log scale between 1e-8 and 0.01: the chain must
// draw the frailties however small it gets.
TEST_F(FrailtySamplerTest, DrawsTheFrailtiesAtASmallTheta) {
    const DispersionPrior improper{DispersionPriorKind::Improper, 0, 0};
    const Case cases[] = {
        {"gamma", FrailtyDistribution::Gamma, improper, DispersionUpdate::LogDensity, 0},
        {"lognormal", FrailtyDistribution::LogNormal, improper, DispersionUpdate::LogDensity, 0},
    };
    for (const bool withGradient : {false, true}) for (const Case& c : cases) {
        SCOPED_TRACE(withGradient ? "no-U-turn" : "per coordinate");
        gradient = withGradient;
        const KitRun kit = run(c, 9, kFrailties, Length{0, 200, 1}, Start{1e-6, 1e-2});
        const FrailtySamplerResult& r = kit.result;
        ASSERT_EQ(r.status, FrailtySamplerStatus::Done) << c.name << ": coordinate " << r.failedCoordinate << ", status " << r.armsStatus;
        ASSERT_EQ(draw_count(kit.draws), 200) << c.name;
        double smallest = 1.0;
        for (std::int64_t i = 0; i < 200; ++i) smallest = std::min(smallest, draw_row(kit.draws, i)[1 + kFrailties]);
        EXPECT_LT(smallest, 1e-3) << c.name;
        const double* last = draw_row(kit.draws, 199) + 1;
        for (std::int32_t k = 0; k < kFrailties; ++k) EXPECT_NE(last[k], 0.0) << c.name << " frailty " << k;
    }
}

// The kit's conditional behind the counted one below (the tests run one at
// a time), and the count of its evaluations: those of the draws one
// coordinate at a time.
FrailtyLogPostFn kit_conditional = nullptr;
std::int64_t conditional_calls = 0;

LogDensityValue counted_conditional(const double* x, void* data) {
    ++conditional_calls;
    return kit_conditional(x, data);
}

// The first sweep of a chain of No-U-Turn transitions, from every frailty
// at 0 (NBI=0, NMC=1, seeds 1 to 20), leaves the start, and draws the
// coordinates one at a time, through the conditional, only when its
// transition stayed at the start (as it does for most seeds here: the step
// size found by single steps from the start is too long). A chain whose
// first transition moves is one of transitions alone from its first
// iteration: it does not pay for a sweep one coordinate at a time (some
// twenty likelihood passes a coordinate: 20,000 at 1,000 clusters), and
// its draws are those of the transitions.
TEST_F(FrailtySamplerTest, TheFirstSweepDrawsOneAtATimeOnlyWhenItsTransitionStayed) {
    const Case c{"lognormal", FrailtyDistribution::LogNormal, {DispersionPriorKind::InverseGamma, 3, 2},
                 DispersionUpdate::Direct, 1.0};
    gradient = true;
    rebind = [](FrailtySamplerRequest& r) {
        kit_conditional = r.conditional;
        conditional_calls = 0;
        r.conditional = &counted_conditional;
    };
    int moved = 0;
    for (std::int64_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const KitRun kit = run(c, seed, kFrailties, Length{0, 1, 1});
        ASSERT_EQ(kit.result.status, FrailtySamplerStatus::Done);
        ASSERT_EQ(draw_count(kit.draws), 1);
        for (std::int32_t k = 0; k < kFrailties; ++k) EXPECT_NE(draw_row(kit.draws, 0)[1 + k], 0.0) << "frailty " << k;
        if (conditional_calls == 0) ++moved;
    }
    EXPECT_GE(moved, 3) << "of 20 first sweeps drew nothing one coordinate at a time";
}

TEST_F(FrailtySamplerTest, ThinningKeepsEveryThinthDraw) {
    const Case c{"lognormal", FrailtyDistribution::LogNormal, {DispersionPriorKind::InverseGamma, 3, 2},
                 DispersionUpdate::Direct, 1.0};
    const KitRun kit = run(c, 3, 1, Length{2, 10, 3});
    ASSERT_EQ(draw_count(kit.draws), 4);
    EXPECT_EQ(kit.draws.keptCount, 4);
    for (std::int64_t i = 0; i < 4; ++i) EXPECT_EQ(draw_row(kit.draws, i)[kDrawIteration], 2.0 + 1 + 3 * i);
}

}  // namespace
}  // namespace tavro
