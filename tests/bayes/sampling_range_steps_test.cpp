// The Gibbs sampler's range of each draw against exact posteriors whose
// scale is not the maximum-likelihood standard error
// (tests/reference/bayes/support_quadrature.R): a Cox model with one event
// under the flat prior (3.7% of the posterior lies more than 5 standard
// errors below the estimate), Zellner's g-prior with Tau sampled under its
// default gamma prior (40% of the posterior within 0.01 of 0, the rest
// spread about the likelihood's bulk; a range of 5 standard errors of the
// posterior mode about 0 held every draw within 0.009 of 0), and a
// one-interval piecewise baseline with one event on either scale (0.67%
// of the mass more than 5 standard errors below the log hazard's
// estimate). The sampled mean, SD and the shares of a tail and of an
// interval about the bulk must agree within 4 Monte Carlo standard errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bayes/bayes_sample.h"
#include "support/reference_csv.h"

namespace tavro::testing {
namespace {

struct RangeCase {
    const char* reference;  // the case of support_quadrature.csv
    const char* program;    // the step, writing post.csv
    const char* column;     // the sampled parameter
};

class SamplingRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SamplingRange, DrawsFollowTheExactPosterior) {
    const RangeCase& c = GetParam();
    const SampleRun run = run_sample(c.reference, c.program);
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.columns.count(c.column)) << run.command.err;
    const std::vector<double>& x = run.columns.at(c.column);
    for (const auto& row : testing_support::read_reference_csv("bayes", "support_quadrature.csv")) {
        if (row.at("case") != c.reference) continue;
        auto share = [&](const char* lower, const char* upper) {
            const double a = std::stod(row.at(lower)), b = std::stod(row.at(upper));
            return batch_mean(x, [a, b](double v) { return v > a && v <= b ? 1.0 : 0.0; });
        };
        const Estimate mean = sample_mean(x), sd = sample_sd(x), tail = share("tail_lower", "tail_upper"),
                       body = share("body_lower", "body_upper");
        EXPECT_NEAR(mean.value, std::stod(row.at("mean")), 4.0 * mean.mcse) << "mean";
        EXPECT_NEAR(sd.value, std::stod(row.at("sd")), 4.0 * sd.mcse) << "SD";
        // A share of 0 has no batch variation: its error is taken as at
        // least that of independent draws.
        const double p = std::stod(row.at("tail_p"));
        EXPECT_NEAR(tail.value, p, 4.0 * std::max(tail.mcse, std::sqrt(p * (1.0 - p) / static_cast<double>(x.size()))))
            << "tail share";
        EXPECT_NEAR(body.value, std::stod(row.at("body_p")), 4.0 * body.mcse) << "body share";
        return;
    }
    FAIL() << "no reference row";
}

INSTANTIATE_TEST_SUITE_P(
    Gibbs, SamplingRange,
    ::testing::Values(
        RangeCase{"one_event",
                  "proc tavro data=support_one_event noprint;\n  model time*status(0) = diagtime;\n"
                  "  bayes seed=5 nbi=500 nmc=20000 outpost=\"post.csv\";\nrun;\n",
                  "diagtime"},
        RangeCase{"zellner",
                  "proc tavro data=support_zellner noprint;\n  model time*status(0) = sex;\n"
                  "  bayes seed=7 nbi=1000 nmc=40000 coeffprior=zellner(gamma) outpost=\"post.csv\";\nrun;\n",
                  "sex"},
        RangeCase{"hazard",
                  "proc tavro data=support_one_event noprint;\n  model time*status(0) = ;\n"
                  "  bayes piecewise=hazard(n=1) seed=9 nbi=500 nmc=20000 outpost=\"post.csv\";\nrun;\n",
                  "Lambda1"},
        RangeCase{"loghazard",
                  "proc tavro data=support_one_event noprint;\n  model time*status(0) = ;\n"
                  "  bayes piecewise=loghazard(n=1) seed=11 nbi=500 nmc=20000 outpost=\"post.csv\";\nrun;\n",
                  "Alpha1"}),
    [](const auto& info) { return std::string(info.param.reference); });

// Priors that hold the posterior far from the scale of the estimates,
// sampled to the end: under Zellner's g-prior with Tau's gamma prior of
// shape and inverse scale 1e-300 Tau wanders over hundreds of orders of
// magnitude (its posterior is nearly log-uniform up to 1e300), and the
// coefficient's full conditional grows far narrower than its starting
// range; a gamma hazard prior of shape 1e-300 puts the hazard of an
// interval without events below the least double, where its draws are
// held.
TEST(SamplingRangeSteps, PriorsFarFromTheEstimatesAreSampled) {
    struct Case {
        const char* name;
        const char* program;
        const char* column;
        double least, most;  // the range the posterior allows its draws
    };
    const Case cases[] = {
        {"zellner_tiny_gamma",
         "proc tavro data=veteran noprint;\n  model time*status(0) = trt;\n"
         "  bayes seed=1 nmc=2000 coeffprior=zellner(gamma(shape=1e-300 iscale=1e-300)) outpost=\"post.csv\";\nrun;\n",
         "trt", -1.0, 1.0},
        {"hazard_tiny_shape",
         "proc tavro data=veteran_years noprint;\n  model time*status(0) = karno;\n"
         "  bayes seed=1 nmc=2000 outpost=\"post.csv\" piecewise=hazard(interval=(0.27515400410677618 1.0965092402464065 "
         "1.6440793976728268 2.4654346338124571) prior=gamma(shape=1e-300 iscale=1e-300));\nrun;\n",
         "Lambda4", 0.0, 1e-300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleRun run = run_sample(c.name, c.program);
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        ASSERT_TRUE(run.columns.count(c.column));
        const std::vector<double>& x = run.columns.at(c.column);
        ASSERT_EQ(x.size(), 2000u);
        for (double v : x) ASSERT_TRUE(v > c.least && v <= c.most) << v;
    }
}

}  // namespace
}  // namespace tavro::testing
