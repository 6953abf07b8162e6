// The Bayesian Cox model's samplers against exact posteriors
// (tests/reference/bayes/core_posteriors.R): on lung (age) and veteran
// (karno, trt) with normal and flat priors, the partial likelihood times
// the prior integrated on a grid gives each coefficient's posterior mean,
// SD and quantiles; the Gibbs and the random-walk Metropolis samples must
// agree within 4 Monte Carlo standard errors. On nwtco's 4028 children
// under a flat prior the posterior is close to the normal around coxph's
// estimate: means within 0.1 SE + 4 MCSE, SDs within 5% of the SEs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bayes/bayes_sample.h"
#include "support/reference_csv.h"

namespace tavro::testing {
namespace {

struct PosteriorCase {
    const char* name;
    const char* data;
    const char* model;   // the MODEL statement's response, effects and options
    const char* bayes;   // the BAYES statement's options
    const char* reference;
};

void expect_within(const Estimate& e, double reference, const std::string& what) {
    EXPECT_NEAR(e.value, reference, 4.0 * e.mcse) << what << " (MCSE " << e.mcse << ")";
}

class Posterior : public ::testing::TestWithParam<PosteriorCase> {};

TEST_P(Posterior, AgreesWithQuadrature) {
    const PosteriorCase& c = GetParam();
    const std::string program = std::string("proc tavro data=") + c.data + " noprint;\n  model " + c.model + ";\n  bayes " +
                                c.bayes + " outpost=\"post.csv\";\nrun;\n";
    const SampleRun run = run_sample(c.name, program);
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    for (const auto& row : testing_support::read_reference_csv("bayes", c.reference)) {
        const std::string parameter = row.at("parameter");
        ASSERT_TRUE(run.columns.count(parameter)) << parameter;
        const std::vector<double>& x = run.columns.at(parameter);
        expect_within(sample_mean(x), std::stod(row.at("mean")), parameter + " mean");
        expect_within(sample_sd(x), std::stod(row.at("sd")), parameter + " SD");
        for (const auto& [column, level] : {std::pair{"p2_5", 0.025}, {"p50", 0.5}, {"p97_5", 0.975}})
            expect_within(sample_cdf(x, std::stod(row.at(column))), level, parameter + " share below " + column);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cox, Posterior,
    ::testing::Values(
        PosteriorCase{"lung_normal_gibbs", "lung", "time*status(1) = age / ties=breslow",
                      "seed=1 nbi=500 nmc=6000 coeffprior=normal(var=1e-4)", "lung_normal.csv"},
        PosteriorCase{"lung_normal_rwm", "lung", "time*status(1) = age / ties=breslow",
                      "seed=12 nbi=500 nmc=10000 sampling=rwm coeffprior=normal(var=1e-4)", "lung_normal.csv"},
        PosteriorCase{"lung_flat_gibbs", "lung", "time*status(1) = age / ties=breslow", "seed=13 nbi=500 nmc=6000",
                      "lung_flat.csv"},
        PosteriorCase{"veteran_normal_gibbs", "veteran", "time*status(0) = karno trt / ties=breslow",
                      "seed=14 nbi=500 nmc=6000 coeffprior=normal(var=0.01)", "veteran_normal.csv"},
        PosteriorCase{"veteran_normal_rwm", "veteran", "time*status(0) = karno trt / ties=breslow",
                      "seed=15 nbi=1000 nmc=12000 sampling=rwm coeffprior=normal(var=0.01)", "veteran_normal.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

// Flat prior, n = 4028: the posterior's mean and SD are coxph's estimate
// and standard error to within the normal approximation.
TEST(PosteriorLargeSample, FlatPriorMatchesCoxph) {
    for (const char* sampler : {"", " sampling=rwm"}) {
        SCOPED_TRACE(sampler);
        const std::string program = std::string("proc tavro data=nwtco noprint;\n  model edrel*rel(0) = age histol / ties=breslow;\n") +
                                    "  bayes seed=21 nbi=300 nmc=4000" + sampler + " outpost=\"post.csv\";\nrun;\n";
        const SampleRun run = run_sample("nwtco_flat", program);
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        for (const auto& row : testing_support::read_reference_csv("bayes", "nwtco_coxph.csv")) {
            const std::string parameter = row.at("parameter");
            const double estimate = std::stod(row.at("estimate")), se = std::stod(row.at("se"));
            const Estimate mean = sample_mean(run.columns.at(parameter));
            EXPECT_NEAR(mean.value, estimate, 0.1 * se + 4.0 * mean.mcse) << parameter;
            EXPECT_NEAR(sample_sd(run.columns.at(parameter)).value, se, 0.05 * se) << parameter;
        }
    }
}

}  // namespace
}  // namespace tavro::testing
