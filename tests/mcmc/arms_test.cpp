#include "mcmc/arms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "bayes/gibbs_sampling.h"
#include "prob/normal.h"
#include "rng/random_stream.h"
#include "sampler_support.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using mcmc_test::ks_bound;
using mcmc_test::ks_distance;

// A log density with its distribution function, for the checks.
struct Target {
    const char* name;
    double lower, upper;
    std::vector<double> start;
    std::function<double(double)> logDensity;
    std::function<double(double)> cdf;
    double mean, variance;
};

double call(void* data, double x) { return (*static_cast<std::function<double(double)>*>(data))(x); }
// The batch form, counting its calls.
int batchCalls = 0;
void call_many(void* data, const double* xs, std::int32_t count, double* ys) {
    ++batchCalls;
    for (std::int32_t i = 0; i < count; ++i) ys[i] = call(data, xs[i]);
}

double mixture_cdf(double x) { return 0.3 * zprbnrm((x + 2.0) / 0.6) + 0.7 * zprbnrm((x - 1.5) / 0.8); }
double mixture_log(double x) {
    const double a = (x + 2.0) / 0.6, b = (x - 1.5) / 0.8;
    return std::log(0.3 / 0.6 * std::exp(-0.5 * a * a) + 0.7 / 0.8 * std::exp(-0.5 * b * b));
}

const Target kNormal{"normal", -30.0, 30.0, {-1.0, 0.5, 2.0},
                     [](double x) { return -0.5 * (x - 0.5) * (x - 0.5) / 4.0; },
                     [](double x) { return zprbnrm((x - 0.5) / 2.0); }, 0.5, 4.0};
const Target kGamma{"gamma", 0.0, 60.0, {0.5, 2.0, 6.0},
                    [](double x) { return 2.0 * std::log(x) - x; },
                    [](double x) { return 1.0 - std::exp(-x) * (1.0 + x + 0.5 * x * x); }, 3.0, 3.0};
const Target kBeta{"beta", 0.0, 1.0, {0.1, 0.3, 0.8},
                   [](double x) { return std::log(x) + 4.0 * std::log1p(-x); },
                   [](double x) { return 1.0 - std::pow(1.0 - x, 5.0) * (1.0 + 5.0 * x); }, 2.0 / 7.0,
                   10.0 / (49.0 * 8.0)};
// The normal and the gamma within limits that cut them.
Target within(Target t, double lower, double upper) {
    t.lower = lower;
    t.upper = upper;
    return t;
}
const Target kNarrowNormal = within(kNormal, -1.5, 2.5);
const Target kNarrowGamma = within(kGamma, 0.3, 8.0);
const Target kMixture{"bimodal mixture", -10.0, 10.0, {-3.0, -1.0, 1.0, 2.5}, mixture_log, mixture_cdf,
                      0.3 * -2.0 + 0.7 * 1.5, 0.3 * (0.36 + 4.0) + 0.7 * (0.64 + 2.25) - 0.45 * 0.45};

class ArmsTest : public testing_support::ModuleTest {
protected:
    // One call of zarms for count draws; the status in *status.
    std::vector<double> draw(const Target& t, std::int32_t count, std::int32_t metropolis, double previous,
                             RandomStream* stream, std::int32_t* status, std::int32_t capacity = 50,
                             std::int32_t trialFactor = 100, std::vector<double>* percents = nullptr,
                             std::vector<double>* centiles = nullptr) {
        std::vector<double> samples(count), start = t.start;
        std::vector<ArmsPoint> store(capacity);
        std::function<double(double)> f = t.logDensity;
        ArmsRequest r;
        r.initialPoints = start.data();
        r.initialCount = static_cast<std::int32_t>(start.size());
        r.lowerLimit = t.lower;
        r.upperLimit = t.upper;
        r.logDensity = &call;
        if (batched) r.logDensities = &call_many;
        r.densityData = &f;
        r.convexity = 1.0;
        r.maxPoints = capacity;
        r.metropolis = metropolis;
        r.previous = previous;
        r.samples = samples.data();
        r.drawsPerCall = count;
        r.stream = stream;
        r.points = store.data();
        r.trialFactor = trialFactor;
        r.rangeDrop = rangeDrop;
        r.lowerFloor = lowerFloor;
        if (percents != nullptr) {
            centiles->assign(percents->size(), 0.0);
            r.centilePercents = percents->data();
            r.centiles = centiles->data();
            r.centileCount = static_cast<std::int32_t>(percents->size());
        }
        *status = zarms(&r);
        evaluations = r.evaluations;
        limits[0] = r.lowerLimit;
        limits[1] = r.upperLimit;
        return samples;
    }

    // A chain of single draws with the Metropolis step, as a Gibbs sampler
    // draws one coordinate per iteration.
    std::vector<double> chain(const Target& t, int n, RandomStream* stream) {
        std::vector<double> x;
        double previous = t.start[1];
        for (int i = 0; i < n; ++i) {
            std::int32_t status = 0;
            previous = draw(t, 1, 1, previous, stream, &status)[0];
            EXPECT_EQ(status, 0);
            x.push_back(previous);
        }
        return x;
    }

    std::int32_t evaluations = 0;
    bool batched = false;  // the starting points through the batch form
    // The range check's setting and the limits the last call used.
    double rangeDrop = 0.0;
    double lowerFloor = -std::numeric_limits<double>::infinity();
    double limits[2] = {0.0, 0.0};
};

// Without the Metropolis step the draws of one call are independent draws
// from a log-concave target: Kolmogorov-Smirnov at the 0.1% level and the
// mean within 4 standard errors, at fixed seeds.
TEST_F(ArmsTest, LogConcaveTargetsPassKolmogorovSmirnov) {
    inStep([&] {
        for (const Target* t : {&kNormal, &kGamma, &kBeta}) {
            RandomStream* s = zrndalo(20261213);
            std::int32_t status = -1;
            const std::vector<double> x = draw(*t, 4000, 0, 0.0, s, &status);
            ASSERT_EQ(status, 0) << t->name;
            EXPECT_LT(ks_distance(x, t->cdf), ks_bound(x.size())) << t->name;
            EXPECT_NEAR(mcmc_test::sample_mean(x), t->mean, 4.0 * std::sqrt(t->variance / 4000.0)) << t->name;
            EXPECT_NEAR(mcmc_test::sample_variance(x), t->variance, 0.1 * t->variance) << t->name;
            zrndfre(s);
        }
    });
}

// The bimodal mixture is not log-concave: without the Metropolis step the
// envelope finds a convexity violation; with it, a chain of single draws
// has the mixture as its stationary distribution (checked on every 5th
// draw, whose autocorrelation is negligible).
TEST_F(ArmsTest, NonLogConcaveTargetNeedsTheMetropolisStep) {
    inStep([&] {
        RandomStream* s = zrndalo(7);
        std::int32_t status = 0;
        draw(kMixture, 100, 0, 0.0, s, &status);
        EXPECT_EQ(status, kArmsNotConcave);
        const std::vector<double> x = mcmc_test::thinned(chain(kMixture, 10000, s), 5);
        EXPECT_LT(ks_distance(x, mixture_cdf), ks_bound(x.size()));
        EXPECT_NEAR(mcmc_test::sample_mean(x), kMixture.mean, 0.1);
        zrndfre(s);
    });
}

TEST_F(ArmsTest, SameSeedSameDraws) {
    inStep([&] {
        std::vector<double> a, b;
        for (std::vector<double>* out : {&a, &b}) {
            RandomStream* s = zrndalo(99);
            std::int32_t status = 0;
            *out = draw(kGamma, 50, 0, 0.0, s, &status);
            const std::vector<double> c = chain(kMixture, 50, s);
            out->insert(out->end(), c.begin(), c.end());
            zrndfre(s);
        }
        EXPECT_EQ(a, b);
    });
}

// The starting points evaluated through the batch form (20 of them: two
// batch calls) give the same draws and evaluation counts as one at a time,
// with the Metropolis step and without.
TEST_F(ArmsTest, BatchFormDrawsTheSame) {
    Target wide = kNormal;
    wide.start.clear();
    for (int i = 0; i < 20; ++i) wide.start.push_back(-6.0 + 0.6 * i);
    inStep([&] {
        std::vector<double> draws[2];
        std::int32_t counts[2] = {0, 0};
        for (int b = 0; b < 2; ++b) {
            batched = b == 1;
            batchCalls = 0;
            RandomStream* s = zrndalo(41);
            for (std::int32_t metropolis : {0, 1}) {
                std::int32_t status = -1;
                const std::vector<double> x = draw(wide, 30, metropolis, 0.3, s, &status, 80);
                ASSERT_EQ(status, 0);
                draws[b].insert(draws[b].end(), x.begin(), x.end());
                counts[b] += evaluations;
            }
            zrndfre(s);
            EXPECT_EQ(batchCalls, batched ? 4 : 0);
        }
        batched = false;
        EXPECT_EQ(draws[1], draws[0]);
        EXPECT_EQ(counts[1], counts[0]);
    });
}

// A constant log density gives flat pieces: the draws are uniform.
TEST_F(ArmsTest, ConstantDensityIsUniform) {
    const Target flat{"flat", -1.0, 3.0, {0.0, 1.0, 2.0}, [](double) { return 0.25; },
                      [](double x) { return (x + 1.0) / 4.0; }, 1.0, 16.0 / 12.0};
    inStep([&] {
        RandomStream* s = zrndalo(3);
        std::int32_t status = 0;
        const std::vector<double> x = draw(flat, 3000, 0, 0.0, s, &status);
        ASSERT_EQ(status, 0);
        EXPECT_LT(ks_distance(x, flat.cdf), ks_bound(x.size()));
        zrndfre(s);
    });
}

// Evaluations: the initial points, the previous value (Metropolis step on)
// and one per trial the squeeze does not decide (plus moved points). With
// a store of 2n + 1 points the envelope is never refined.
TEST_F(ArmsTest, EvaluationsAndAFullStore) {
    inStep([&] {
        RandomStream* s = zrndalo(11);
        std::int32_t status = 0;
        draw(kNormal, 1, 1, 0.3, s, &status, 7);
        EXPECT_EQ(status, 0);
        EXPECT_GE(evaluations, 3 + 1 + 1);
        const std::vector<double> x = draw(kNormal, 2000, 0, 0.0, s, &status, 7, 1000);
        ASSERT_EQ(status, 0);
        EXPECT_LT(ks_distance(x, kNormal.cdf), ks_bound(x.size()));
        zrndfre(s);
    });
}

// A starting abscissa at a limit makes a piece of zero length, which has
// no area and is never drawn from.
TEST_F(ArmsTest, StartAtALimit) {
    Target atLimit = kNormal;
    atLimit.start = {-30.0, 0.5, 2.0};
    inStep([&] {
        RandomStream* s = zrndalo(21);
        std::int32_t status = 0;
        const std::vector<double> x = draw(atLimit, 2000, 0, 0.0, s, &status);
        ASSERT_EQ(status, 0);
        for (double v : x) EXPECT_GT(v, -30.0);
        EXPECT_LT(ks_distance(x, kNormal.cdf), ks_bound(x.size()));
        zrndfre(s);
    });
}

// The intersection of the chords about a point off the density, from
// points on it at xs (the limits beyond them): meet on the middle one.
ArmsPoint middle_intersection(const std::vector<double>& xs, const std::function<double(double)>& f) {
    std::vector<ArmsPoint> p(2 * xs.size() + 1);
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i].left = i > 0 ? &p[i - 1] : nullptr;
        p[i].right = i + 1 < p.size() ? &p[i + 1] : nullptr;
    }
    for (std::size_t i = 0; i < xs.size(); ++i) p[2 * i + 1] = ArmsPoint{xs[i], f(xs[i]), 0.0, 0.0, true, p[2 * i + 1].left, p[2 * i + 1].right};
    ArmsEnvelope env;
    env.convexity = 1.0;
    ArmsMetropolis met;
    ArmsPoint& q = p[xs.size()];
    EXPECT_EQ(meet(&q, &env, &met), 0);
    return q;
}

// Far from 0 the chords' intersections are placed as near 0: a normal of
// spread 1e76 seen from abscissae about 1e154, whose chords are steep there,
// puts the middle intersection where the same points scaled by 1e-150 put
// it (its products overflowed, and the envelope became inconsistent). An
// envelope that becomes inconsistent (a log density that is not a number
// at a starting point) ends the call with kArmsInconsistent, and the step
// goes on.
TEST_F(ArmsTest, FarAbscissaeAndInconsistentEnvelopes) {
    const std::vector<double> near{-1e4, -4e3, 6e3, 1.2e4};
    std::vector<double> far;
    for (double x : near) far.push_back(x * 1e150);
    const ArmsPoint q = middle_intersection(far, [](double x) { return -0.5 * (x / 1e76) * (x / 1e76); });
    const ArmsPoint scaled = middle_intersection(near, [](double x) { return -0.5 * x * x * 1e148; });
    ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y)) << q.x << " " << q.y;
    EXPECT_NEAR(q.x / 1e150, scaled.x, 1e-9 * std::fabs(scaled.x));
    EXPECT_NEAR(q.y, scaled.y, 1e-9 * std::fabs(scaled.y));
    EXPECT_GT(q.x, far[1]);
    EXPECT_LT(q.x, far[2]);

    Target broken = kNormal;
    broken.logDensity = [](double x) { return x > 1.0 ? std::numeric_limits<double>::quiet_NaN() : -0.5 * x * x; };
    std::int32_t status = 0;
    const int code = inStep([&] {
        RandomStream* s = zrndalo(3);
        draw(broken, 10, 1, 0.5, s, &status);
        zrndfre(s);
    });
    EXPECT_EQ(code, -1);  // the call returned: no step exit
    EXPECT_EQ(status, kArmsInconsistent);
}

TEST_F(ArmsTest, PreviousOutsideLimitsAndTrialsExhausted) {
    inStep([&] {
        RandomStream* s = zrndalo(5);
        std::int32_t status = 0;
        draw(kBeta, 1, 1, 1.5, s, &status);
        EXPECT_EQ(status, kArmsPreviousOutside);
        draw(kBeta, 1, 1, 1.0, s, &status);  // a limit is allowed
        EXPECT_EQ(status, 0);
        // One trial per draw cannot make 200 draws of a normal whose envelope
        // starts from three points.
        draw(kNormal, 200, 0, 0.0, s, &status, 9, 1);
        EXPECT_EQ(status, kArmsTrialsExhausted);
        zrndfre(s);
    });
}

// The range check: limits that cut the target move out until its log
// density has fallen 10 below the highest seen, and the draws follow the
// whole target, with and without the Metropolis step; a lower limit moves
// towards its floor and stays above it; limits that hold the target (5
// SDs of a normal) leave the draws as they were without the check, at the
// cost of evaluating the target at them at most. A normal of SD 1e150 (a
// coefficient that the data separate, under a normal prior of variance
// 1e300) moves limits of +-30 some 500 doublings out, its envelope's
// points rounding far beyond any fixed slack.
TEST_F(ArmsTest, RangeCheckMovesOnlyLimitsThatCut) {
    struct Case {
        Target target;
        double floor;
        double lowest, highest;  // where the log density is 10 below its top
    };
    const double top = 2.0 * std::log(2.0) - 2.0;  // the gamma's log density at its mode
    const double sd = 1e150;
    const Target wideNormal{"wide normal", -30.0, 30.0, {-1.0, 0.5, 2.0},
                            [sd](double x) { return -0.5 * (x / sd) * (x / sd); },
                            [sd](double x) { return zprbnrm(x / sd); }, 0.0, sd * sd};
    const Case cases[] = {{kNarrowNormal, -std::numeric_limits<double>::infinity(), 0.5 - 2.0 * std::sqrt(20.0),
                           0.5 + 2.0 * std::sqrt(20.0)},
                          {kNarrowGamma, 0.0, std::exp(0.5 * (top - 10.0)), 16.0},
                          {wideNormal, -std::numeric_limits<double>::infinity(), -sd * std::sqrt(20.0), sd * std::sqrt(20.0)}};
    inStep([&] {
        rangeDrop = 10.0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.target.name);
            lowerFloor = c.floor;
            RandomStream* s = zrndalo(17);
            std::int32_t status = -1;
            const std::vector<double> x = draw(c.target, 4000, 0, 0.0, s, &status);
            ASSERT_EQ(status, 0);
            EXPECT_LT(limits[0], c.lowest);
            EXPECT_GT(limits[0], c.floor);
            EXPECT_GT(limits[1], c.highest);
            EXPECT_LT(ks_distance(x, c.target.cdf), ks_bound(x.size()));
            std::vector<double> chained;
            double previous = c.target.start[1];
            for (int i = 0; i < 4000; ++i) {
                previous = draw(c.target, 1, 1, previous, s, &status)[0];
                ASSERT_EQ(status, 0);
                chained.push_back(previous);
            }
            const std::vector<double> thinned = mcmc_test::thinned(chained, 4);
            EXPECT_LT(ks_distance(thinned, c.target.cdf), ks_bound(thinned.size()));
            zrndfre(s);
        }
        lowerFloor = -std::numeric_limits<double>::infinity();
        // Limits 5 SDs out, where the normal's log density has fallen 12.5.
        Target fiveSds = kNormal;
        fiveSds.lower = 0.5 - 10.0;
        fiveSds.upper = 0.5 + 10.0;
        for (std::int32_t metropolis : {0, 1}) {
            std::vector<double> draws[2];
            std::int32_t counts[2] = {0, 0};
            for (int on = 0; on < 2; ++on) {
                rangeDrop = on == 1 ? 10.0 : 0.0;
                RandomStream* s = zrndalo(23);
                std::int32_t status = -1;
                draws[on] = draw(fiveSds, 200, metropolis, 0.3, s, &status);
                ASSERT_EQ(status, 0);
                counts[on] = evaluations;
                EXPECT_EQ(limits[0], fiveSds.lower);
                EXPECT_EQ(limits[1], fiveSds.upper);
                zrndfre(s);
            }
            EXPECT_EQ(draws[1], draws[0]) << metropolis;
            EXPECT_LE(counts[1], counts[0] + 2) << metropolis;
        }
        rangeDrop = 0.0;
    });
}

// Where a widened limit stops: at the first of its moves (doublings of
// its distance from the outermost starting point, or squarings of its
// relative distance from a floor) where the target's log density lies 18
// below the highest value seen, twice the Gibbs sampler's range drop, so
// that the chain's next draws keep it. Checked against targets whose log
// density is known in closed form: the fall at the final limit is at
// least 18, at the limit before it less.
TEST_F(ArmsTest, WidenedLimitsStopWhereTheDensityHasFallen18) {
    struct Case {
        Target target;
        double floor;
        double top;  // the log density at the mode, a starting point
    };
    const Case cases[] = {{kNarrowNormal, -std::numeric_limits<double>::infinity(), 0.0},
                          {kNarrowGamma, 0.0, 2.0 * std::log(2.0) - 2.0}};
    constexpr double kFall = 18.0;
    inStep([&] {
        rangeDrop = kGibbsRangeDrop;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.target.name);
            lowerFloor = c.floor;
            RandomStream* s = zrndalo(31);
            std::int32_t status = -1;
            draw(c.target, 200, 0, 0.0, s, &status);
            ASSERT_EQ(status, 0);
            const double low = c.target.start.front(), high = c.target.start.back();
            // The limit each moved from: half as far from the outermost
            // starting point, or (above a floor) at the square root of its
            // relative distance from the floor.
            const double before[2] = {
                std::isfinite(c.floor) ? c.floor + (low - c.floor) * std::sqrt((limits[0] - c.floor) / (low - c.floor))
                                       : low - 0.5 * (low - limits[0]),
                high + 0.5 * (limits[1] - high)};
            for (int side = 0; side < 2; ++side) {
                SCOPED_TRACE(side);
                EXPECT_NE(limits[side], side == 0 ? c.target.lower : c.target.upper);
                EXPECT_GE(c.top - c.target.logDensity(limits[side]), kFall) << limits[side];
                EXPECT_LT(c.top - c.target.logDensity(before[side]), kFall) << before[side];
            }
            zrndfre(s);
        }
        lowerFloor = -std::numeric_limits<double>::infinity();
        rangeDrop = 0.0;
    });
}

TEST_F(ArmsTest, EnvelopeCentiles) {
    inStep([&] {
        RandomStream* s = zrndalo(5);
        std::vector<double> percents = {50.0, 50.0, 2.5, 97.5}, centiles;
        std::int32_t status = 0;
        draw(kNormal, 500, 0, 0.0, s, &status, 50, 100, &percents, &centiles);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(centiles[0], centiles[1]);
        // A refined envelope is close to the target: its median and 95%
        // range within a tenth of a standard deviation.
        EXPECT_NEAR(centiles[0], 0.5, 0.2);
        EXPECT_NEAR(centiles[2], 0.5 - 1.96 * 2.0, 0.2);
        EXPECT_NEAR(centiles[3], 0.5 + 1.96 * 2.0, 0.2);
        zrndfre(s);
    });
}

}  // namespace
}  // namespace tavro
