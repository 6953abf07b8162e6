#include "mcmc/metropolis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/output_objects.h"
#include "prob/normal.h"
#include "rng/random_stream.h"
#include "sampler_support.h"
#include "support/module_fixture.h"
#include "support/numbered_name.h"

namespace tavro {
namespace {

using mcmc_test::ks_bound;
using mcmc_test::ks_distance;

using Density = std::function<double(const double* x)>;

// The log density routine: the caller's function, and beside it a log
// likelihood that exceeds it by logLikShift (a constant prior term).
struct Target {
    Density f;
    std::int32_t p;
    int calls = 0;
    double logLikShift = 0.0;
};

LogDensityValue log_density(const double* x, void* data) {
    auto* t = static_cast<Target*>(data);
    ++t->calls;
    const double v = t->f(x);
    return {v, v + t->logLikShift};
}

class MetropolisTest : public testing_support::ModuleTest {
protected:
    // A request over the target with names x1.. and the given start.
    MetropolisRequest request(Target* t, std::vector<double>* point) {
        names.clear();
        labels.clear();
        for (std::int32_t k = 0; k < t->p; ++k) labels.push_back(testing_support::numbered("x", k + 1));
        for (const std::string& l : labels) names.push_back(ParameterName{0, static_cast<std::int64_t>(l.size()), l.c_str()});
        point->resize(t->p + 1);
        MetropolisRequest r;
        r.parameterCount = t->p;
        r.currentValues = point->data();
        r.parameterNames = names.data();
        r.logDensity = &log_density;
        r.logDensityData = t;
        r.minTuningPhases = r.maxTuningPhases = r.burnIn = r.tuningLength = -1;
        r.draws = &draws;
        return r;
    }

    // The kept draws: value k of every row (0 Iteration, then the
    // parameters, LogLike, LogPost).
    static std::vector<double> column(const MetropolisRequest& r, std::size_t k) {
        std::vector<double> out;
        for (std::int64_t i = 0; i < draw_count(*r.draws); ++i) out.push_back(draw_row(*r.draws, i)[k]);
        return out;
    }

    std::vector<std::string> labels;
    std::vector<ParameterName> names;
    PosteriorDraws draws;
};

double normal_log(const double* x) { return -0.5 * (x[0] - 1.0) * (x[0] - 1.0) / 0.25; }

// Known targets at fixed seeds: the kept draws, thinned so that they are
// nearly independent, pass Kolmogorov-Smirnov at the 0.1% level.
TEST_F(MetropolisTest, KnownTargetsPassKolmogorovSmirnov) {
    struct Case {
        const char* name;
        Density f;
        std::function<double(double)> cdf;
        double start;
    };
    const Case cases[] = {
        {"normal", normal_log, [](double x) { return zprbnrm((x - 1.0) / 0.5); }, 0.0},
        {"gamma", [](const double* x) { return x[0] <= 0.0 ? kRejectPoint : 2.0 * std::log(x[0]) - x[0]; },
         [](double x) { return 1.0 - std::exp(-x) * (1.0 + x + 0.5 * x * x); }, 1.0},
        {"beta", [](const double* x) { return x[0] <= 0.0 || x[0] >= 1.0 ? kRejectPoint : std::log(x[0]) + 4.0 * std::log1p(-x[0]); },
         [](double x) { return 1.0 - std::pow(1.0 - x, 5.0) * (1.0 + 5.0 * x); }, 0.5},
        {"bimodal mixture",
         [](const double* x) {
             const double a = (x[0] + 1.0) / 0.7, b = (x[0] - 1.5) / 0.7;
             return std::log(0.4 * std::exp(-0.5 * a * a) + 0.6 * std::exp(-0.5 * b * b));
         },
         [](double x) { return 0.4 * zprbnrm((x + 1.0) / 0.7) + 0.6 * zprbnrm((x - 1.5) / 0.7); }, 0.0},
    };
    inStep([&] {
        for (const Case& c : cases) {
            Target t{c.f, 1};
            std::vector<double> point;
            MetropolisRequest r = request(&t, &point);
            point[0] = c.start;
            r.stream = zrndalo(424242);
            r.sampleCount = 40000;
            r.thin = 10;
            ASSERT_EQ(zmcmmet(&r), 0) << c.name;
            const std::vector<double> x = column(r, 1);
            ASSERT_EQ(x.size(), 4000u);
            EXPECT_LT(ks_distance(x, c.cdf), ks_bound(x.size())) << c.name;
            zrndfre(r.stream);
        }
    });
}

// A correlated bivariate normal: tuning learns the covariance; the kept
// draws' means, variances and correlation match the target.
TEST_F(MetropolisTest, CorrelatedNormalMoments) {
    const double rho = 0.8;
    Target t{[&](const double* x) {
                 const double a = x[0] - 2.0, b = (x[1] + 1.0) / 3.0;
                 return -0.5 * (a * a - 2.0 * rho * a * b + b * b) / (1.0 - rho * rho);
             },
             2};
    inStep([&] {
        std::vector<double> point;
        MetropolisRequest r = request(&t, &point);
        r.stream = zrndalo(1234);
        r.sampleCount = 50000;
        ASSERT_EQ(zmcmmet(&r), 0);
        const std::vector<double> a = column(r, 1), b = column(r, 2);
        EXPECT_NEAR(mcmc_test::sample_mean(a), 2.0, 0.05);
        EXPECT_NEAR(mcmc_test::sample_mean(b), -1.0, 0.15);
        EXPECT_NEAR(mcmc_test::sample_variance(a), 1.0, 0.08);
        EXPECT_NEAR(mcmc_test::sample_variance(b), 9.0, 0.7);
        double cov = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) cov += (a[i] - 2.0) * (b[i] + 1.0);
        EXPECT_NEAR(cov / a.size() / 3.0, rho, 0.04);
        EXPECT_EQ(r.targetAcceptance, 0.35);
        zrndfre(r.stream);
    });
}

TEST_F(MetropolisTest, SameSeedSameDraws) {
    inStep([&] {
        std::vector<std::vector<double>> runs;
        for (int run = 0; run < 2; ++run) {
            Target t{normal_log, 1};
            std::vector<double> point;
            MetropolisRequest r = request(&t, &point);
            r.stream = zrndalo(77);
            r.sampleCount = 500;
            ASSERT_EQ(zmcmmet(&r), 0);
            runs.push_back(column(r, 1));
            zrndfre(r.stream);
        }
        EXPECT_EQ(runs[0], runs[1]);
    });
}

TEST_F(MetropolisTest, TargetAcceptanceDefaultsAndRange) {
    inStep([&] {
        for (const auto& [p, want] : std::vector<std::pair<int, double>>{{1, 0.45}, {4, 0.35}, {5, 0.234}}) {
            Target t{[](const double*) { return 0.0; }, p};
            std::vector<double> point;
            MetropolisRequest r = request(&t, &point);
            r.stream = zrndalo(1);
            r.maxTuningPhases = 0;
            r.burnIn = 0;
            r.sampleCount = 1;
            EXPECT_EQ(zmcmmet(&r), 0);
            EXPECT_EQ(r.targetAcceptance, want) << p;
            zrndfre(r.stream);
        }
        Target t{normal_log, 1};
        std::vector<double> point;
        MetropolisRequest r = request(&t, &point);
        r.targetAcceptance = 0.995;
        EXPECT_EQ(zmcmmet(&r), 3000);
    });
    EXPECT_NE(log().find("The target acceptance rate must lie between 0.01 and 0.99."), std::string::npos) << log();
}

// One tuning phase: every proposal accepted scales by ln t / ln 0.8, none
// accepted by ln t / ln 0.002.
TEST_F(MetropolisTest, TuningScaleRules) {
    inStep([&] {
        Target flat{[](const double*) { return 0.0; }, 1};
        Target stuck{[](const double* x) { return x[0] == 0.25 ? 0.0 : kRejectPoint; }, 1};
        for (Target* t : {&flat, &stuck}) {
            std::vector<double> point;
            MetropolisRequest r = request(t, &point);
            point[0] = 0.25;
            r.stream = zrndalo(3);
            r.maxTuningPhases = 1;
            r.tuningLength = 50;
            r.burnIn = 0;
            r.sampleCount = 10;
            r.scale = 2.0;
            ASSERT_EQ(zmcmmet(&r), 0);
            const double want = t == &flat ? 2.0 * std::log(0.45) / std::log(0.8) : 2.0 * std::log(0.45) / std::log(0.002);
            EXPECT_NEAR(r.scale, want, 1e-14);
            zrndfre(r.stream);
        }
    });
}

// A target the tuning cannot reach (no proposal is ever accepted): all six
// phases run, each shrinking the scale by ln t / ln 0.002, and sampling
// goes on from the same point.
TEST_F(MetropolisTest, TuningThatCannotReachItsTarget) {
    inStep([&] {
        Target stuck{[](const double* x) { return x[0] == 0.25 ? 0.0 : kRejectPoint; }, 1};
        std::vector<double> point;
        MetropolisRequest r = request(&stuck, &point);
        point[0] = 0.25;
        r.stream = zrndalo(3);
        r.tuningLength = 20;
        r.burnIn = 10;
        r.sampleCount = 10;
        r.printHistory = 1;
        ASSERT_EQ(zmcmmet(&r), 0);
        EXPECT_NEAR(r.scale, 2.38 * std::pow(std::log(0.45) / std::log(0.002), 6), 1e-15);
        EXPECT_EQ(static_cast<const platform::PlatformObject*>(r.tuningTable)->rows.size(), 6u);
        EXPECT_EQ(static_cast<const platform::PlatformObject*>(r.samplingTable)->rows.at(0).at(2).number, 0.0);
        for (double v : column(r, 1)) EXPECT_EQ(v, 0.25);
        zrndfre(r.stream);
    });
}

// The step of p >= 2 parameters is (scale / sqrt(p)) L z, L the Cholesky
// factor of the proposal covariance S: on a flat target every proposal is
// taken, so the increments of the kept draws are the steps themselves,
// independent N(0, scale^2 S / p). Their mean cross products (the mean is
// known to be 0) against that covariance within 4 standard errors,
// sqrt((V_jj V_kk + V_jk^2) / n); without the square root, or with the
// identity in place of L, they are off by a factor p or by the
// correlations.
TEST_F(MetropolisTest, StepIsTheScaleOverRootDimensionTimesTheCovarianceFactor) {
    constexpr double kScale = 2.0;
    constexpr std::int32_t kSteps = 20000;
    for (const std::int32_t p : {2, 5}) {
        SCOPED_TRACE(p);
        // S_jk = s_j s_k 0.6^|j-k|, s_j = 1 + j / 2.
        std::vector<double> S;
        for (std::int32_t j = 0; j < p; ++j)
            for (std::int32_t k = 0; k <= j; ++k) S.push_back((1.0 + 0.5 * j) * (1.0 + 0.5 * k) * std::pow(0.6, j - k));
        Target flat{[](const double*) { return 0.0; }, p};
        inStep([&] {
            std::vector<double> point;
            MetropolisRequest r = request(&flat, &point);
            r.stream = zrndalo(2024);
            r.maxTuningPhases = 0;
            r.burnIn = 0;
            r.sampleCount = kSteps + 1;
            r.scale = kScale;
            r.initialCovariance = S.data();
            ASSERT_EQ(zmcmmet(&r), 0);
            std::vector<std::vector<double>> x;
            for (std::int32_t j = 0; j < p; ++j) x.push_back(column(r, 1 + static_cast<std::size_t>(j)));
            ASSERT_EQ(x[0].size(), static_cast<std::size_t>(kSteps + 1));
            std::size_t at = 0;
            for (std::int32_t j = 0; j < p; ++j)
                for (std::int32_t k = 0; k <= j; ++k, ++at) {
                    double sum = 0.0;
                    for (std::int32_t i = 0; i < kSteps; ++i)
                        sum += (x[j][i + 1] - x[j][i]) * (x[k][i + 1] - x[k][i]);
                    const double want = kScale * kScale / p * S[at];
                    const double jj = kScale * kScale / p * S[static_cast<std::size_t>(j * (j + 3) / 2)];
                    const double kk = kScale * kScale / p * S[static_cast<std::size_t>(k * (k + 3) / 2)];
                    EXPECT_NEAR(sum / kSteps, want, 4.0 * std::sqrt((jj * kk + want * want) / kSteps)) << j << " " << k;
                }
            zrndfre(r.stream);
        });
    }
}

// A covariance update whose factor fails the pivot tolerance (here a
// tolerance of 0.9 of the diagonal against correlated draws): the previous
// covariance is kept, a warning is written and the run ends with 4.
TEST_F(MetropolisTest, CovarianceUpdateNotPositiveDefinite) {
    Target t{[](const double* x) {
                 const double a = x[0], b = x[1];
                 return -0.5 * (a * a - 1.8 * a * b + b * b) / (1.0 - 0.81);
             },
             2};
    inStep([&] {
        std::vector<double> point;
        MetropolisRequest r = request(&t, &point);
        r.stream = zrndalo(8);
        r.singularTolerance = 0.9;
        r.sampleCount = 100;
        EXPECT_EQ(zmcmmet(&r), 4);
        zrndfre(r.stream);
    });
    EXPECT_NE(log().find("The updated proposal covariance is not positive definite"), std::string::npos) << log();
}

// The covariance update of a tuning phase: the phase's cross products about
// the phase mean divided by (n - 1) w, plus (1 - w) times the covariance
// before. The draws are veteran's first eight (karno, age), whose sample
// covariance (R's cov, divisor n - 1) is the reference: with w = 1 the
// update is that covariance, with w = 1/2 twice it plus half the identity
// that the phase started from.
TEST(ProposalCovariance, CrossProductsOverNMinusOneTimesTheWeight) {
    const std::vector<double> draws = {60, 69, 70, 64, 60, 38, 60, 63, 70, 65, 20, 49, 40, 69, 80, 68};
    const double sample[3] = {364.285714285714278, 74.642857142857139, 125.410714285714292};  // packed
    const double identity[3] = {1, 0, 1};
    for (const double w : {1.0, 0.5}) {
        SCOPED_TRACE(w);
        std::vector<double> covariance(identity, identity + 3), previous(3), factor(3), diagonal(2), cross(3, 0.0);
        std::vector<double> mean = {57.5, 60.625}, tuning = draws;
        ProposalRecord q;
        q.parameterCount = 2;
        q.tuningLength = 8;
        q.covariance = covariance.data();
        q.previousCovariance = previous.data();
        q.factor = factor.data();
        q.diagonal = diagonal.data();
        q.tuningMean = mean.data();
        q.crossProducts = cross.data();
        q.tuningDraws = tuning.data();
        q.weight = w;
        q.singularTolerance = 1e-12;
        ASSERT_EQ(zmcmucv(&q), 0);
        for (int k = 0; k < 3; ++k) {
            const double want = sample[k] / w + (1.0 - w) * identity[k];
            EXPECT_NEAR(covariance[k], want, 1e-13 * want) << k;
            EXPECT_EQ(previous[k], identity[k]) << k;
        }
        EXPECT_EQ(diagonal[0], covariance[0]);
        EXPECT_EQ(diagonal[1], covariance[2]);
    }
}

// An acceptable rate in phase 1 ends tuning only when minTuningPhases
// allows it; the tuning history shows the phases.
TEST_F(MetropolisTest, MinimumTuningPhases) {
    inStep([&] {
        for (int minimum : {0, 2}) {
            Target t{normal_log, 1};
            std::vector<double> point;
            MetropolisRequest r = request(&t, &point);
            r.stream = zrndalo(5);
            r.minTuningPhases = minimum;
            r.scale = 2.0 * 0.5 * 2.38;  // about the right scale for the target
            r.targetAcceptance = 0.45;
            r.acceptTolerance = 0.3;     // any reasonable rate is acceptable
            r.printHistory = 1;
            r.sampleCount = 10;
            r.burnIn = 0;
            ASSERT_EQ(zmcmmet(&r), 0);
            const auto* table = static_cast<const platform::PlatformObject*>(r.tuningTable);
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(table->rows.size(), minimum == 0 ? 1u : 2u);
            zrndfre(r.stream);
        }
    });
}

TEST_F(MetropolisTest, ThinningKeepsEveryThirdIteration) {
    inStep([&] {
        Target t{normal_log, 1};
        std::vector<double> point;
        MetropolisRequest r = request(&t, &point);
        r.stream = zrndalo(9);
        r.maxTuningPhases = 0;
        r.burnIn = 5;
        r.sampleCount = 10;
        r.thin = 3;
        DicRecord dic;
        r.fitStatistics = &dic;
        ASSERT_EQ(zmcmmet(&r), 0);
        EXPECT_EQ(column(r, 0), (std::vector<double>{6, 9, 12, 15}));
        EXPECT_EQ(dic.keptDraws, 4);
        // The posterior mean of the kept draws is left in currentValues.
        EXPECT_DOUBLE_EQ(point[0], mcmc_test::sample_mean(column(r, 1)));
        zrndfre(r.stream);
    });
}

// The deviance information criterion of a normal target whose log
// likelihood is its log density plus 3 (a constant prior term): D-bar =
// -2 mean(log L), D(theta-bar) at the mean; the kept rows' LogLike is the
// likelihood the density returned beside its value (LogPost), and the
// draws keep the criterion's inputs.
TEST_F(MetropolisTest, DevianceInformationCriterion) {
    inStep([&] {
        Target t{normal_log, 1};
        t.logLikShift = 3.0;
        std::vector<double> point;
        MetropolisRequest r = request(&t, &point);
        r.stream = zrndalo(11);
        r.sampleCount = 20000;
        DicRecord dic;
        r.fitStatistics = &dic;
        ASSERT_EQ(zmcmmet(&r), 0);
        const std::vector<double> ll = column(r, 2), x = column(r, 1), lp = column(r, 3);
        for (std::size_t i = 0; i < ll.size(); ++i) ASSERT_EQ(ll[i], lp[i] + 3.0) << i;
        EXPECT_NEAR(dic.meanDeviance, -2.0 * mcmc_test::sample_mean(ll), 1e-9);
        const double m = mcmc_test::sample_mean(x);
        EXPECT_NEAR(dic.devianceAtMean, (m - 1.0) * (m - 1.0) / 0.25 - 6.0, 1e-12);
        EXPECT_NEAR(dic.effectiveParameters, 1.0, 0.1);  // one parameter
        EXPECT_DOUBLE_EQ(dic.dic, dic.meanDeviance + dic.effectiveParameters);
        EXPECT_EQ(draws.meanLogLik, -0.5 * dic.meanDeviance);
        EXPECT_EQ(draws.logLikAtMean, -0.5 * dic.devianceAtMean);
        zrndfre(r.stream);
    });
}

TEST_F(MetropolisTest, ExtraChainsSumTheirDraws) {
    inStep([&] {
        Target t{normal_log, 1};
        std::vector<double> point, starts = {-3.0, 5.0}, sums(2), squares(2);
        MetropolisRequest r = request(&t, &point);
        r.stream = zrndalo(13);
        r.sampleCount = 5000;
        ExtraChains e;
        e.chainCount = 2;
        e.chainStarts = starts.data();
        e.chainSums = sums.data();
        e.chainSquares = squares.data();
        r.extraChains = &e;
        ASSERT_EQ(zmcmmet(&r), 0);
        EXPECT_EQ(e.drawsPerChain, 5000);
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(sums[c] / 5000, 1.0, 0.15) << c;
            EXPECT_NEAR(squares[c] / 5000 - (sums[c] / 5000) * (sums[c] / 5000), 0.25, 0.1) << c;
        }
        // The draws hold each chain's sums, then its sums of squares.
        ASSERT_EQ(gelman_chain_count(draws), 2);
        EXPECT_EQ(draws.gelmanLength, 5000);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(gelman_chain_sums(draws, c)[0], sums[c]);
            EXPECT_EQ(gelman_chain_sums(draws, c)[1], squares[c]);
        }
        zrndfre(r.stream);
    });
}

TEST_F(MetropolisTest, UnusableStarts) {
    inStep([&] {
        Target t{[](const double* x) { return x[0] > 0.0 ? 0.0 : std::nan(""); }, 1};
        std::vector<double> point;
        MetropolisRequest r = request(&t, &point);
        point[0] = -1.0;
        r.stream = zrndalo(1);
        EXPECT_EQ(zmcmmet(&r), 1001);
        // With tuning, a start that cannot be evaluated falls back to the
        // initial values.
        std::vector<double> initial = {2.0, 0.0};
        MetropolisRequest s = request(&t, &point);
        point[0] = -1.0;
        s.stream = r.stream;
        s.initialValues = initial.data();
        s.sampleCount = 10;
        EXPECT_EQ(zmcmmet(&s), 0);
        MetropolisRequest u = request(&t, &point);
        u.currentValues = nullptr;
        EXPECT_EQ(zmcmmet(&u), 1001);
        zrndfre(r.stream);
    });
    EXPECT_NE(log().find("The log density cannot be evaluated at the starting point."), std::string::npos) << log();
    EXPECT_NE(log().find("No starting point was given to the sampler."), std::string::npos);
}

// The remaining-time note picks the largest unit present; an interval of 1
// never gives a note ((int) t modulo 1 is never 1).
TEST_F(MetropolisTest, TimeNotes) {
    inStep([&] {
        zmcmert(0, 0, 1000, 0, 0.0, 100.0, 10.0);      // 9900 s left
        zmcmert(0, 0, 1000, 0, 0.0, 1.0, 10.0);        // 99 s left
        zmcmert(0, 0, 10000, 0, 0.0, 1000.0, 10.0);    // 999000 s left
        Target t{normal_log, 1};
        std::vector<double> point;
        MetropolisRequest r = request(&t, &point);
        r.stream = zrndalo(4);
        r.progressInterval = 1;
        r.sampleCount = 20;
        ASSERT_EQ(zmcmmet(&r), 0);
        zrndfre(r.stream);
    });
    EXPECT_NE(log().find("about 2 hours, 45 minutes and 0 seconds remain."), std::string::npos) << log();
    EXPECT_NE(log().find("about 1 minutes and 39 seconds remain."), std::string::npos);
    EXPECT_NE(log().find("about 11 days, 13 hours, 30 minutes and 0 seconds remain."), std::string::npos);
    EXPECT_NE(log().find("Sampling begins."), std::string::npos);
    EXPECT_NE(log().find("The sampler (1118) finished at"), std::string::npos);
    std::size_t notes = 0;
    for (std::size_t at = log().find("remain."); at != std::string::npos; at = log().find("remain.", at + 1)) ++notes;
    EXPECT_EQ(notes, 3u);
}

// The rejection value is rejected even when the current log density is
// lower than it.
TEST_F(MetropolisTest, RejectionValueIsAlwaysRejected) {
    inStep([&] {
        Target t{[](const double* x) { return x[0] == 0.5 ? -1e300 : kRejectPoint; }, 1};
        std::vector<double> point;
        MetropolisRequest r = request(&t, &point);
        point[0] = 0.5;
        r.stream = zrndalo(2);
        r.maxTuningPhases = 0;
        r.burnIn = 0;
        r.sampleCount = 100;
        ASSERT_EQ(zmcmmet(&r), 0);
        for (double v : column(r, 1)) EXPECT_EQ(v, 0.5);
        zrndfre(r.stream);
    });
}

}  // namespace
}  // namespace tavro
