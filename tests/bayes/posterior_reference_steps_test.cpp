// The Bayesian Cox model's samplers against exact posteriors
// (tests/reference/bayes/posterior_quadrature.R): on lung (age) and
// veteran (karno, trt), under each TIES= method, the partial likelihood
// times a flat, NORMAL(VAR=), NORMAL(RELVAR=) or Zellner g-prior (G=, or
// Tau sampled with a gamma prior) integrated on a grid gives each
// coefficient's (and Tau's) posterior mean, SD and quantiles; the Gibbs and
// random-walk Metropolis samples must agree within 4 Monte Carlo standard
// errors. On nwtco's 4028 children (tests/reference/bayes/flat_prior_coxph.R)
// the flat-prior posterior is close to the normal about coxph's estimate:
// means within 0.1 SE + 4 MCSE, SDs within 5% of the SEs. Under normal
// priors far narrower than the estimates' standard errors, both samplers
// against tests/reference/bayes/informative_prior_posteriors.R.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bayes/bayes_sample.h"
#include "support/reference_csv.h"

namespace tavro::testing {
namespace {

struct PosteriorCase {
    const char* model;  // lung or veteran
    const char* ties;
    const char* prior;  // uniform, normal_var, normal_relvar, zellner_g or zellner_gamma
    const char* sampler;
    std::int64_t seed;
    std::int64_t nmc;
};

const char* effects(const std::string& model) { return model == "lung" ? "age" : "karno trt"; }

// The BAYES options of a reference row's prior.
std::string prior_options(const testing_support::CsvRow& row) {
    const std::string prior = row.at("prior");
    if (prior == "normal_var") return " coeffprior=normal(var=" + row.at("var") + ")";
    if (prior == "normal_relvar") return " coeffprior=normal(relvar=" + row.at("relvar") + ")";
    if (prior == "zellner_g") return " coeffprior=zellner(g=" + row.at("g") + ")";
    if (prior == "zellner_gamma")
        return " coeffprior=zellner(gamma(shape=" + row.at("shape") + " iscale=" + row.at("iscale") + "))";
    return "";
}

void expect_within(const Estimate& e, double reference, const std::string& what) {
    EXPECT_NEAR(e.value, reference, 4.0 * e.mcse) << what << " (MCSE " << e.mcse << ")";
}

class Posterior : public ::testing::TestWithParam<PosteriorCase> {};

TEST_P(Posterior, AgreesWithQuadrature) {
    const PosteriorCase& c = GetParam();
    bool ran = false;
    SampleRun run;
    for (const auto& row : testing_support::read_reference_csv("bayes", "quadrature_summaries.csv")) {
        if (row.at("model") != c.model || row.at("ties") != c.ties || row.at("prior") != c.prior) continue;
        const std::string parameter = row.at("parameter");
        if (parameter.rfind("HR ", 0) == 0) continue;  // the hazard ratios are the posterior output's
        if (!ran) {
            const std::string program = std::string("proc tavro data=") + c.model + " noprint;\n  model time*status(0) = " +
                                        effects(c.model) + " / ties=" + c.ties + ";\n  bayes seed=" + std::to_string(c.seed) +
                                         " nbi=1000 nmc=" + std::to_string(c.nmc) + (std::string(c.sampler) == "rwm" ? " sampling=rwm" : "") +
                                        prior_options(row) + " outpost=\"post.csv\";\nrun;\n";
            run = run_sample(std::string(c.model) + "_" + c.ties, program);
            ASSERT_EQ(run.command.status, 0) << run.command.err;
            ran = true;
        }
        ASSERT_TRUE(run.columns.count(parameter)) << parameter;
        const std::vector<double>& x = run.columns.at(parameter);
        expect_within(sample_mean(x), std::stod(row.at("mean")), parameter + " mean");
        expect_within(sample_sd(x), std::stod(row.at("sd")), parameter + " SD");
        for (const auto& [column, level] : {std::pair{"p2_5", 0.025}, {"p50", 0.5}, {"p97_5", 0.975}})
            expect_within(sample_cdf(x, std::stod(row.at(column))), level, parameter + " share below " + column);
    }
    EXPECT_TRUE(ran) << "no reference rows";
}

// Every TIES= method, prior form and sampler, on one or the other model
// (the exact ties, whose likelihood is the slowest, by random walk).
INSTANTIATE_TEST_SUITE_P(Cox, Posterior,
                         ::testing::Values(PosteriorCase{"lung", "breslow", "normal_var", "gibbs", 1, 6000},
                                           PosteriorCase{"lung", "breslow", "normal_var", "rwm", 12, 12000},
                                           PosteriorCase{"lung", "breslow", "uniform", "gibbs", 13, 6000},
                                           PosteriorCase{"lung", "efron", "normal_relvar", "gibbs", 16, 6000},
                                           PosteriorCase{"lung", "discrete", "normal_var", "rwm", 17, 12000},
                                           PosteriorCase{"veteran", "breslow", "normal_var", "gibbs", 14, 6000},
                                           PosteriorCase{"veteran", "breslow", "normal_var", "rwm", 15, 12000},
                                           PosteriorCase{"veteran", "efron", "uniform", "rwm", 23, 12000},
                                           PosteriorCase{"veteran", "exact", "normal_relvar", "rwm", 20, 6000},
                                           PosteriorCase{"lung", "breslow", "zellner_gamma", "gibbs", 31, 6000},
                                           PosteriorCase{"veteran", "efron", "zellner_g", "gibbs", 32, 6000},
                                           PosteriorCase{"veteran", "breslow", "zellner_gamma", "gibbs", 33, 6000}),
                         [](const auto& info) {
                             return std::string(info.param.model) + "_" + info.param.ties + "_" + info.param.prior + "_" +
                                    info.param.sampler;
                         });

// A NORMAL(VAR=) coefficient prior far narrower than the estimate's
// standard error, holding the posterior 45 (middle.csv, x) and 6 (veteran,
// karno) prior SDs from the estimate (tests/reference/bayes/
// informative_prior_posteriors.R, the Breslow partial likelihood times the
// prior by quadrature): both samplers must draw it, the random walk from
// the posterior mode at the posterior's curvature rather than from the
// estimate at its standard error.
TEST(InformativeCoefficientPrior, SamplersDrawTheExactPosterior) {
    struct Case {
        const char* data;
        const char* model;
        const char* coefficient;
        const char* var;
        const char* reference;
    };
    const auto rows = testing_support::read_reference_csv("bayes", "informative_prior_posteriors.csv");
    for (const Case& c : {Case{"middle", "t*s(0) = x", "x", "1e-4", "cox_middle_1e-4"},
                          Case{"veteran", "time*status(0) = karno", "karno", "1e-6", "cox_veteran_1e-6"}}) {
        const auto ref = testing_support::case_values(rows, c.reference);
        for (const char* sampler : {" sampling=rwm", ""}) {
            SCOPED_TRACE(std::string(c.reference) + sampler);
            const SampleRun run = run_sample(c.reference, std::string("proc tavro data=") + c.data + " noprint;\n  model " + c.model +
                                                              ";\n  bayes seed=9 nbi=1000 nmc=10000 coeffprior=normal(var=" + c.var +
                                                              ")" + sampler + " outpost=\"post.csv\";\nrun;\n");
            ASSERT_EQ(run.command.status, 0) << run.command.err;
            ASSERT_TRUE(run.columns.count(c.coefficient)) << run.command.err;
            const std::vector<double>& x = run.columns.at(c.coefficient);
            expect_within(sample_mean(x), ref.at("x_mean0"), "mean");
            expect_within(sample_sd(x), ref.at("x_sd0"), "SD");
        }
    }
}

// Flat prior, n = 4028 with a CLASS effect: the posterior's mean and SD
// are coxph's estimate and standard error to within the normal
// approximation. One TIES= method a test, so that each stays short.
class PosteriorLargeSample : public ::testing::TestWithParam<const char*> {};

TEST_P(PosteriorLargeSample, FlatPriorMatchesCoxph) {
    const std::string ties = GetParam();
    const std::string program = std::string("proc tavro data=nwtco noprint;\n  class stage;\n") +
                                "  model time*status(0) = histol instit age study stage / ties=" + ties +
                                ";\n  bayes seed=21 nbi=200 nmc=2000 outpost=\"post.csv\";\nrun;\n";
    const SampleRun run = run_sample("nwtco_flat", program);
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    for (const auto& row : testing_support::read_reference_csv("bayes", "flat_prior_coxph.csv")) {
        if (row.at("ties") != ties) continue;
        std::string parameter = row.at("parameter");
        parameter.erase(std::remove(parameter.begin(), parameter.end(), ' '), parameter.end());
        ASSERT_TRUE(run.columns.count(parameter)) << parameter;
        const double estimate = std::stod(row.at("estimate")), se = std::stod(row.at("stderr"));
        const Estimate mean = sample_mean(run.columns.at(parameter));
        EXPECT_NEAR(mean.value, estimate, 0.1 * se + 4.0 * mean.mcse) << parameter;
        EXPECT_NEAR(sample_sd(run.columns.at(parameter)).value, se, 0.05 * se) << parameter;
    }
}

INSTANTIATE_TEST_SUITE_P(Ties, PosteriorLargeSample, ::testing::Values("breslow", "efron"));

}  // namespace
}  // namespace tavro::testing
